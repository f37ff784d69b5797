#include "store/VArchiveFigures.h"

#include <initializer_list>
#include <strings.h>

#include "base/TextUtils.h"
#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VSQLString.h"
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

bool VArchiveFigures::IsCardColumn(const std::string& column) {
  for (const char* known : kCardColumns)
    if (strcasecmp(known, column.c_str()) == 0) return true;
  return false;
}

VStoreResult VArchiveFigures::DistinctValues(const std::string& column, std::vector<std::string>& values) {
  values.clear();
  VSQLString sql("SELECT DISTINCT ");
  if (!sql.AppendIdentifier(column.c_str(), kCardColumns))
    return VStoreResult(ERR_UNKNOWN_PROPERTY, std::string(), column);
  sql += " FROM DocumentInfo WHERE ";
  sql.AppendIdentifier(column.c_str(), kCardColumns);
  sql += " IS NOT NULL";
  try {
    char value[kMaxValue + 1] = {};
    VDBStatement statement(m_db.GetConnection());
    statement.Prepare(sql);
    statement.BindCol(1, SQL_C_CHAR, value, sizeof value);
    statement.Execute();
    while (statement.Fetch() == 0) {
      std::string text(value);
      TrimString(text);
      if (!text.empty()) values.push_back(std::move(text));
      value[0] = '\0';
    }
  } catch (const MyDBException& error) {
    values.clear();
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VArchiveFigures::ReadCounts(Counts& counts) {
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
      {"SELECT COUNT(*) FROM SubVersion WHERE Indexing=2", &counts.indexed},
      // The indexing thread sets aside in state 3 what it cannot index.
      {"SELECT COUNT(*) FROM SubVersion WHERE Indexing=3", &counts.unsupported},
      {"SELECT COUNT(*) FROM SubVersion WHERE RecognizeState=3", &counts.recognized},
      {"SELECT COUNT(*) FROM SubVersion WHERE RecognizeState=1", &counts.recognitionQueued},
  };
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
