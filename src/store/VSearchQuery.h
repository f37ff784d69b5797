#pragma once
// VSearchQuery: the statements of the searches, built from the client's
// criteria. Every client text is a bound value (VSQLString::AppendValue);
// numbers and dates are written from checked integers. The same text runs on
// SQLite and on PostgreSQL:
//
// - Patterns: "*" is any run of characters and "?" one character; every
//   other character, "%", "_" and "\" included, matches itself (the pattern
//   is sent with the escape character "\"). Letter case is ignored, Cyrillic
//   included. The DocumentInfo texts with a folded copy (VSearchFold: the
//   name, short comment, residence, registration number and sender) are
//   matched through the copy and its index, the pattern folded alike; the
//   others go through UPPER on both sides, which PostgreSQL folds by itself
//   and SQLite through the server's loadable function library (libdkfold.so,
//   loaded by the connection).
// - Dates are ODBC timestamp literals ({ts '...'}), which both drivers turn
//   into their own form.
// - Sizes given in kilobytes are multiplied in 64 bits.
// - The first row alone is asked for with LIMIT 1.
// - A pattern longer than kMaxPatternBytes, as the database holds it (UTF-8:
//   a Cyrillic letter is two bytes), is refused before any statement runs
//   (107, not logged: a client may send it at will). SQLite matches no
//   longer LIKE pattern (its default limit, SQLITE_LIMIT_LIKE_PATTERN_LENGTH)
//   and fails the statement instead; PostgreSQL matches longer ones, so the
//   one bound holds on both. The pattern counts as sent: with the "%" a
//   contained text gains at both ends and the "\" before an escaped "%",
//   "_" or "\".
//
// The statements run here too (Run..., on the database the instance was
// built over: the process holds one): each answers a VStoreResult, a
// database failure as code 1, so a search that could not read its rows is
// never taken for one that found nothing.
//
// Holds the database only; any thread at once.
#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/VStoreResult.h"
#include "wire/VFolderHandle.h"

class VDB;
class VSQLString;
class VSearchStruct;

class VSearchQuery {
 public:
  static constexpr size_t kMaxPatternBytes = 50000;

  explicit VSearchQuery(VDB& db) : m_db(db) {}
  VSearchQuery(const VSearchQuery&) = delete;
  VSearchQuery& operator=(const VSearchQuery&) = delete;

  // The client's wildcards as a LIKE pattern with "\" as the escape.
  static std::string LikePattern(const std::string& clientText);
  // A file-name pattern: with a wildcard the name of the stored file (its
  // last path part) must match the pattern; without one the text may stand
  // anywhere after a dot, or anywhere when it holds a dot of its own.
  static std::string FileNamePattern(const std::string& clientText);
  // "{ts 'yyyy-mm-dd hh:mm:ss'}".
  static std::string DateLiteral(const TIMESTAMP_STRUCT& date);

  // Documents by the record's attribute criteria, ordered by name; columns:
  // document handle, current version, the document's own class and its
  // home folder (what its right check reads).
  static VSQLString Documents(const VSearchStruct& criteria);
  // Documents whose name, short comment or residence match the patterns of
  // the record's fields (an empty one matches nothing); the columns of
  // Documents.
  static VSQLString QuickSearch(const VSearchStruct& criteria);
  // Folders whose name or short comment match; column: folder handle.
  static VSQLString Folders(const std::string& pattern);
  // The first document (kind 'D') or subfolder ('F') of `folder` whose
  // name matches; column: its handle.
  static VSQLString FindInFolder(char kind, const VFolderHandle& folder, const std::string& pattern);

  // A row of Documents or QuickSearch; a NULL class is 0, a NULL folder -1.
  struct DocumentRow {
    int32_t document = 0;
    int32_t version = 0;
    int32_t securityClass = 0;
    int32_t parent = -1;
  };
  // Whether the databases match the LIKE pattern (at most kMaxPatternBytes
  // as they hold it); every store that matches a client's pattern asks.
  static bool PatternFits(const std::string& pattern);
  // The same for every pattern of a statement made here.
  static bool PatternsFit(const VSQLString& sql);

  // Runs a statement of Documents or QuickSearch and hands each row to
  // `take` until it answers false or the rows end.
  VStoreResult RunDocuments(const VSQLString& sql, const std::function<bool(const DocumentRow&)>& take);
  // The same for the statement of Documents (`quick` false) or QuickSearch
  // (true) made of `criteria`.
  VStoreResult RunDocuments(const VSearchStruct& criteria, bool quick,
                            const std::function<bool(const DocumentRow&)>& take);
  // The handles of the folders Folders(pattern) finds.
  VStoreResult RunFolders(const std::string& pattern, std::vector<int32_t>& folders);
  // The handle FindInFolder finds (`found` false: none).
  VStoreResult RunFindInFolder(char kind, const VFolderHandle& folder, const std::string& pattern, int32_t& handle,
                               bool& found);

 private:
  VDB& m_db;
};
