#pragma once
// VArchiveFigures: what the service commands read over the whole archive:
// the distinct values of one column of the document cards (DocumentInfo),
// and the counts the server statistics show. Reads only.
//
// The column is named by a client: only the names of DocumentInfo's columns
// (kCardColumns, letter case ignored) reach the statement; any other name is
// refused with ERR_UNKNOWN_PROPERTY and nothing runs.
//
// Every operation answers a VStoreResult: success, a refusal, or a database
// failure (code 1, the driver's message and the statement). Nothing is
// logged here. Stateless over the database given, which must outlive it;
// any thread at once.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/VSearchQuery.h"
#include "store/VStoreResult.h"

class VDB;

class VArchiveFigures {
 public:
  // Longest value DistinctValues keeps of a row, in characters.
  static constexpr size_t kMaxValue = 254;

  // The counts of the server statistics; a count whose query failed is 0.
  struct Counts {
    int32_t documents = 0;
    int32_t versions = 0;
    int32_t users = 0;  // users, not groups
    int32_t folders = 0;
    int32_t securityClasses = 0;
    int32_t indexed = 0;      // versions in the full-text index
    int32_t unsupported = 0;  // versions set aside as not indexable (no file, or no text)
    int32_t recognized = 0;
    int32_t recognitionQueued = 0;
  };

  explicit VArchiveFigures(VDB& db) : m_db(db) {}
  VArchiveFigures(const VArchiveFigures&) = delete;
  VArchiveFigures& operator=(const VArchiveFigures&) = delete;

  // Each value of the column once (NULL left out), as text of at most
  // kMaxValue characters with blanks off both ends; blank values are left
  // out. In the order the database returns them. With `visible`, only the
  // values of the documents it accepts are taken (it is handed each
  // document's row: handle, current version, own class, home folder), each
  // once, in the order first met.
  using DocumentFilter = std::function<bool(const VSearchQuery::DocumentRow&)>;
  VStoreResult DistinctValues(const std::string& column, std::vector<std::string>& values,
                              const DocumentFilter& visible = nullptr);
  // Every count; the answer is the first failure (the other counts are
  // still read) or success.
  VStoreResult ReadCounts(Counts& counts);

 private:
  VDB& m_db;
};
