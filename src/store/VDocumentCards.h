#pragma once
// VDocumentCards: the rules a document card must pass before it is stored,
// the registration-number test behind them, and the writers of a card's
// DocumentInfo row (new and changed) with the caller's working directory.
//
// Every text goes into SQL as a bound value: a name or text with an
// apostrophe is stored and read back exactly as the client typed it (no
// quote is doubled anywhere on the way). A new card is inserted together
// with its placement row, and a changed card together with its working
// directory, each in one transaction: a failure leaves the document as it
// was.
//
// The rules apply to new and changed cards alike; for a changed card the
// registration-number test does not count the document's own row, so a card
// keeps its number when it is changed.
//
// Reports: refusals are returned as codes (the caller logs them in the
// session's language); database failures are reported to the caller's
// handler (type 5, number 1, the statement as detail). Thread rules: any
// thread at once; the objects given must outlive this one, which holds no
// state of its own (a command builds one for its run).
#include <cstdint>
#include <string>

#include <sqltypes.h>

#include "base/ErrorCodes.h"
#include "store/VStoreResult.h"
#include "wire/VDocumentHandle.h"
#include "wire/VFolderHandle.h"

class VDB;
class VDBConnection;
class VDBTransaction;
class VDocumentCache;
class VDocumentInfo;
class VFolderCaller;
class VFolderRecords;
class VSQLString;

class VDocumentCards {
 public:
  static constexpr size_t kMaxName = 230;
  static constexpr size_t kMaxText = 254;
  // Deepest folder chain the ancestor walk follows.
  static constexpr int kMaxDepth = 1000;

  VDocumentCards(VDB& db, VFolderRecords& folders, VDocumentCache& cache)
      : m_db(db), m_folders(folders), m_cache(cache) {}
  VDocumentCards(const VDocumentCards&) = delete;
  VDocumentCards& operator=(const VDocumentCards&) = delete;

  // A date between quotes in the database's form, or NULL when the stamp
  // is not valid.
  static void AppendDate(VSQLString& sql, const TIMESTAMP_STRUCT& date);
  // Trims white space at both ends of the card's texts (not the check-out
  // comment); quotes stay as typed.
  static void TrimTexts(VDocumentInfo& card);

  // 0 when the card may be stored (an author of 0 becomes `user`), else the
  // code of the first rule it breaks: 419 name, 107 name too long, 423
  // Created, 307 folder -1, 426 category, 424 registration number.
  int32_t CheckDocumentCard(VDocumentInfo& card, int32_t user, VFolderCaller& caller);
  // Whether a document other than `except` holds the number in the category
  // in `root` or a folder below it (`root` null: anywhere). A database
  // failure is reported and counts as taken.
  bool IsRegNumUsed(const std::string& number, int32_t category, const VFolderHandle* root,
                    const VDocumentHandle& except, VFolderCaller& caller);
  // Whether `ancestor` lies above `folder` (parents of record); a database
  // failure is reported and answers false.
  bool IsFolderUnder(const VFolderHandle& ancestor, const VFolderHandle& folder, VFolderCaller& caller);
  // The number of other documents of the card's name at home in the card's
  // folder (a changed card does not count itself); -1 after a reported
  // database failure.
  long CountNamed(const VDocumentInfo& card, VFolderCaller& caller);

  // The DocumentInfo row and the home placement of a new card (its handle
  // and folder already set), and the working directory, on `tx`. False,
  // with no placement written, when the folder has no row (any more): the
  // caller then rolls the transaction back. Throws MyDBException.
  bool InsertDocument(VDBTransaction& tx, const VDocumentInfo& card, int32_t user);
  // Rewrites the card's row (not Cost, not the folder) and, when the card
  // names one, the user's working directory, in one transaction; false after
  // a reported database failure (nothing changed).
  bool UpdateDocumentInfo(const VDocumentInfo& card, int32_t user, VFolderCaller& caller);
  // Gives the document a new name (the rules checked by the caller) and
  // drops its cached records; refused (402) when it has no row.
  VStoreResult RenameDocument(const VDocumentHandle& document, const std::string& name);
  // Sets (`on`) or clears the bits `bits` of the document's Type in one
  // statement, on the caller's connection (inside its transaction and key
  // lock); the caller invalidates the cached document after its commit.
  // Answers how many rows changed; throws MyDBException.
  static long WriteTypeBits(VDBConnection* connection, const VDocumentHandle& document, int32_t bits, bool on);

 private:
  void WriteWorkingDir(VDBTransaction& tx, const VDocumentHandle& document, int32_t user, const std::string& path);

  VDB& m_db;
  VFolderRecords& m_folders;
  VDocumentCache& m_cache;
};
