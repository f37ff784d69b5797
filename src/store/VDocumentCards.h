#pragma once
// VDocumentCards: the rules a document card must pass before it is stored,
// the registration-number test behind them, and the writers of a card's
// DocumentInfo row (new and changed, single texts, the type bits) with the
// caller's working directory.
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
// The statements on DocumentInfo rows are the placement store's, the owner
// of that table: every writer here calls one of its operations.
//
// Reports: every operation answers a VStoreResult. Refusals carry their
// code (the caller logs them in the session's language); the checks report
// database failures to the caller's handler as they go (type 5, number 1,
// the statement as detail) and answer them as already reported
// (VFolderCaller::Failed). Thread rules: any
// thread at once; the objects given must outlive this one, which holds no
// state of its own (the process holds one, shared by every session).
#include <cstdint>
#include <functional>
#include <string>

#include <sqltypes.h>

#include "base/ErrorCodes.h"
#include "store/VDocumentPlacement.h"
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

  // The texts of a card a client sets one at a time, each written as a bound
  // value of at most MaxLength characters (its column's size): a longer one
  // is refused and the stored text stays.
  using CardText = VDocumentPlacement::CardText;
  static size_t MaxLength(CardText text);

  VDocumentCards(VDB& db, VFolderRecords& folders, VDocumentCache& cache, VDocumentPlacement& placement)
      : m_db(db), m_folders(folders), m_cache(cache), m_placement(placement) {}
  VDocumentCards(const VDocumentCards&) = delete;
  VDocumentCards& operator=(const VDocumentCards&) = delete;

  // Trims white space at both ends of the card's texts (not the check-out
  // comment); quotes stay as typed.
  static void TrimTexts(VDocumentInfo& card);

  // Success when the card may be stored (an author of 0 becomes `user`),
  // else refused with the code of the first rule it breaks: 419 name, 107
  // name too long, 111 another text (or the working directory) holding a
  // byte that is no Windows-1251 character, 423 Created, 307 folder -1, 426
  // category, 424
  // registration number (also when the number's test failed in the
  // database: reported, the number counts as taken).
  VStoreResult CheckDocumentCard(VDocumentInfo& card, int32_t user, VFolderCaller& caller);
  // `used`: whether a document other than `except` holds the number in the
  // category in `root` or a folder below it (`root` null or -1: anywhere); with
  // `visible`, only a document it accepts counts. A database failure is
  // reported, answered (caller.Failed()) and leaves `used` true.
  VStoreResult IsRegNumUsed(const std::string& number, int32_t category, const VFolderHandle* root,
                            const VDocumentHandle& except, bool& used, VFolderCaller& caller,
                            const std::function<bool(const VDocumentHandle&)>& visible = nullptr);
  // `under`: whether `ancestor` lies above `folder` (parents of record); a
  // database failure is reported and answered (`under` false).
  VStoreResult IsFolderUnder(const VFolderHandle& ancestor, const VFolderHandle& folder, bool& under,
                             VFolderCaller& caller);
  // `count`: the number of other documents of the card's name at home in
  // the card's folder (a changed card does not count itself); a database
  // failure is reported and answered.
  VStoreResult CountNamed(const VDocumentInfo& card, long& count, VFolderCaller& caller);

  // Rewrites the card's row (not Cost, not the folder) and, when the card
  // names one, the user's working directory, in one transaction (a failure
  // changes nothing).
  VStoreResult UpdateDocumentInfo(const VDocumentInfo& card, int32_t user);
  // Gives the document a new name (the rules checked by the caller) and
  // drops its cached records; refused (402) when it has no row.
  VStoreResult RenameDocument(const VDocumentHandle& document, const std::string& name);
  // Sets one text of the card and drops the document's cached records;
  // refused (107) when longer than its column. "Encoding" is also the code
  // page the document's text is read in, and is written only while
  // `currentVersion` is the document's current version (else nothing
  // changes and the result is success).
  VStoreResult SetCardText(const VDocumentHandle& document, CardText text, const std::string& value,
                           int32_t currentVersion);
  // The user's working directory of the document (an empty path removes
  // it); refused (107) when longer than a working directory holds.
  VStoreResult SetWorkingDir(const VDocumentHandle& document, int32_t user, const std::string& path);
  // The type bits of the document's row (VDocumentPlacement::SetTypeBits:
  // those inside `mask` become those of `bits`, TypeEx replaced when given);
  // drops the document's cached records; refused (402) when the document
  // has no row.
  VStoreResult SetTypeBits(const VDocumentHandle& document, int32_t mask, int32_t bits, const int32_t* typeEx);

 private:
  // The placement runs the statements below (handed down by
  // VDocumentDependentStatements) when it files a new card and when it
  // clears a document's dependents.
  friend struct VDocumentDependentStatements;
  // Every working directory of the document, for the stores that clear a
  // document's rows inside an operation of their own; throws MyDBException.
  static void DeleteWorkingDirs(VDBConnection* connection, const VDocumentHandle& document);
  // The user's working directory of the document (an empty path removes
  // it), on `tx`; throws MyDBException.
  static void WriteWorkingDir(VDBTransaction& tx, const VDocumentHandle& document, int32_t user,
                              const std::string& path);

  VDB& m_db;
  VFolderRecords& m_folders;
  VDocumentCache& m_cache;
  VDocumentPlacement& m_placement;
};
