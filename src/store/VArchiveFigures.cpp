/*
 * Reads figures over the whole archive: the distinct values of one DocumentInfo column, and the
 * counts of the server statistics, each count from its own COUNT query. A client's column name
 * reaches the SQL only through AppendIdentifier against kCardColumns. When the caller passes a
 * document filter, the values are fetched with their document fields and de-duplicated here rather
 * than by the database. Database failures come back as a VStoreResult rather than an exception.
 */
#include "store/VArchiveFigures.h"

#include <initializer_list>
#include <strings.h>

#include <unordered_set>

#include "base/TextUtils.h"
#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VSQLString.h"
#include "store/VDocumentVersions.h"
#include "store/VIntQuery.h"

namespace {

// The columns of DocumentInfo, the only names a client's column may be.
constexpr std::initializer_list<const char*> kCardColumns = {
    "hDocument",       "hCurrentSubVersion",  "DocumentName", "OriginalFileName", "Type",
    "TypeEx",          "hAuthor",             "Created",      "hParentFolder",    "Cost",
    "hSecurity",       "DocDescr",            "hSignUser",    "SignDate",         "SignResolution",
    "CmdLineForRead",  "CmdLineForEdit",      "ShortComment", "Category",         "DocumentType",
    "Sender",          "SenderDate",          "SenderRegNum", "PageCount",        "CopyCount",
    "MasterDocRegNum", "Residence",           "ReplyDocRegNum", "ReplyDocReceiveDate", "OnApproval",
    "DocumentCodePage", "Encoding",           "RegNum",       "Verdict"};

}  // namespace

VStoreResult VArchiveFigures::DistinctValues(const std::string& column, std::vector<std::string>& values,
                                             const DocumentFilter& visible) {
  values.clear();
  // With a filter there is no DISTINCT: the filter must see every document's row, so the four
  // document fields come first, the column fifth, and duplicates are dropped by hand below.
  VSQLString sql(visible ? "SELECT hDocument, hCurrentSubVersion, hSecurity, hParentFolder, " : "SELECT DISTINCT ");
  // A name not in kCardColumns is refused before any statement is built or run, and the name goes
  // back with the refusal.
  if (!sql.AppendIdentifier(column.c_str(), kCardColumns))
    return VStoreResult(ERR_UNKNOWN_PROPERTY, std::string(), column);
  sql += " FROM DocumentInfo WHERE ";
  // The same name passed the check just above, so this result needs no test.
  sql.AppendIdentifier(column.c_str(), kCardColumns);
  sql += " IS NOT NULL";
  try {
    char value[kMaxValue + 1] = {};
    VDBStatement statement(m_db.GetConnection());
    statement.Prepare(sql);
    long document = 0, version = 0, securityClass = 0, parent = -1;
    if (visible) {
      statement.BindCol(1, &document);
      statement.BindCol(2, &version);
      statement.BindCol(3, &securityClass);
      statement.BindCol(4, &parent);
    }
    statement.BindCol(visible ? 5 : 1, SQL_C_CHAR, value, sizeof value);
    statement.Execute();
    // The values met already (as read, before the blanks go), when the rows
    // are not distinct of themselves.
    std::unordered_set<std::string> met;
    // Each buffer is reset before every Fetch because a NULL column leaves its buffer as it was,
    // which would hand this row the previous row's value.
    for (;;) {
      value[0] = '\0';
      version = 0;
      securityClass = 0;
      parent = -1;
      if (statement.Fetch() != 0) break;
      if (visible) {
        VSearchQuery::DocumentRow row;
        row.document = static_cast<int32_t>(document);
        row.version = static_cast<int32_t>(version);
        row.securityClass = static_cast<int32_t>(securityClass);
        row.parent = static_cast<int32_t>(parent);
        // A value is marked as met only when its document passes the filter: for "A" on a hidden
        // document and then "A" on a visible one, the second is kept.
        if (met.count(value) != 0 || !visible(row)) continue;
        met.insert(value);
      }
      std::string text(value);
      TrimString(text);
      if (!text.empty()) values.push_back(std::move(text));
    }
  } catch (const MyDBException& error) {
    // The values read before the failure are dropped, so the caller gets either a full list or
    // none.
    values.clear();
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VArchiveFigures::ReadCounts(Counts& counts) {
  static_assert(VDocumentVersions::INDEXING_DONE == 2 && VDocumentVersions::INDEXING_UNREADABLE == 3,
                "the counts read the indexing states by number");
  // Every count starts at 0, so one whose query fails or returns no row stays 0.
  counts = Counts();
  const struct {
    const char* sql;
    int32_t* count;
  } queries[] = {
      {"SELECT COUNT(*) FROM DocumentInfo", &counts.documents},
      {"SELECT COUNT(*) FROM SubVersion", &counts.versions},
      {"SELECT COUNT(*) FROM UserGroupInfo WHERE NOT AsGroup=1", &counts.users},
      {"SELECT COUNT(*) FROM FolderInfo", &counts.folders},
      {"SELECT COUNT(*) FROM SecurityClassInfo", &counts.securityClasses},
      // The indexing states (static_assert below): done, and set aside as
      // not indexable.
      {"SELECT COUNT(*) FROM SubVersion WHERE Indexing=2", &counts.indexed},
      {"SELECT COUNT(*) FROM SubVersion WHERE Indexing=3", &counts.unsupported},
      {"SELECT COUNT(*) FROM SubVersion WHERE RecognizeState=3", &counts.recognized},
      {"SELECT COUNT(*) FROM SubVersion WHERE RecognizeState=1", &counts.recognitionQueued},
  };
  // Each query has its own try, so one failure does not stop the rest; only the first failure is
  // kept as the answer, and success when none fails.
  VStoreResult first;
  for (const auto& query : queries) {
    try {
      int32_t value = 0;
      if (VIntQuery::ReadFirst(m_db, VSQLString(query.sql), value)) *query.count = value;
    } catch (const MyDBException& error) {
      if (first.IsOk()) first = VStoreResult::Database(error);
    }
  }
  return first;
}
