#include "store/VSearchQuery.h"

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VSQLString.h"
#include "db/VSearchFold.h"
#include "platform/CodePage.h"
#include "store/VSearchStruct.h"

namespace {

const char* const kDocumentsHead =
    "SELECT DocumentInfo.hDocument, DocumentInfo.hCurrentSubVersion, DocumentInfo.hSecurity, "
    "DocumentInfo.hParentFolder FROM DocumentInfo ";
const char* const kVersionJoin =
    ",SubVersion WHERE DocumentInfo.hDocument = SubVersion.hDocument AND "
    "DocumentInfo.hCurrentSubVersion=SubVersion.hSubVersion";
const char* const kNoJoin = "WHERE NOT DocumentInfo.hDocument=0";
const char* const kOrder = " ORDER BY DocumentInfo.DocumentName ASC";

// The folded copy of a "DocumentInfo."-qualified column, or empty.
std::string FoldedColumn(const char* column) {
  constexpr std::string_view kTable = "DocumentInfo.";
  const std::string_view name(column);
  if (name.substr(0, kTable.size()) != kTable) return {};
  const char* folded = VSearchFold::FoldedColumnOf(column + kTable.size());
  return folded != nullptr ? std::string(kTable) + folded : std::string();
}

// "UPPER(column) LIKE UPPER(?) ESCAPE '\'" with the pattern bound; for a
// column with a folded copy, "copy LIKE ? ESCAPE '\'" with the pattern
// folded alike: the same rows, found through the copy's index.
void AppendLike(VSQLString& sql, const char* column, const std::string& pattern) {
  const std::string folded = FoldedColumn(column);
  if (!folded.empty()) {
    sql.AppendText(folded.c_str()).AppendText(" LIKE ");
    sql.AppendValue(VSearchFold::Fold(pattern));
    sql.AppendText(" ESCAPE '\\'");
    return;
  }
  sql.AppendText("UPPER(").AppendText(column).AppendText(") LIKE UPPER(");
  sql.AppendValue(pattern);
  sql.AppendText(") ESCAPE '\\'");
}

void AndLike(VSQLString& sql, const char* column, const std::string& clientText) {
  if (clientText.empty()) return;
  sql.AppendText(" AND ");
  AppendLike(sql, column, VSearchQuery::LikePattern(clientText));
}

// A text that must appear somewhere, taken literally.
void AndContains(VSQLString& sql, const char* column, const std::string& text) {
  if (text.empty()) return;
  sql.AppendText(" AND ");
  std::string literal;
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') literal += '\\';
    literal += c;
  }
  AppendLike(sql, column, "%" + literal + "%");
}

void AndLong(VSQLString& sql, const char* column, int32_t value) {
  if (value == 0) return;
  sql.AppendText(" AND ").AppendText(column).AppendText("=").AppendLong(value);
}

void AndDate(VSQLString& sql, const char* column, const char* op, const TIMESTAMP_STRUCT& date) {
  if (!VSearchStruct::IsSet(date)) return;
  sql.AppendText(" AND ").AppendText(column).AppendText(op).AppendText(VSearchQuery::DateLiteral(date));
}

void AndSize(VSQLString& sql, const char* op, int32_t kilobytes) {
  if (kilobytes == 0) return;
  const long long bytes = static_cast<long long>(kilobytes) * 1024;
  sql.AppendText(" AND SubVersion.SubVersionFileSize").AppendText(op).AppendText(std::to_string(bytes));
}

void AppendHead(VSQLString& sql, const VSearchStruct& s) {
  sql.AppendText(kDocumentsHead);
  sql.AppendText(s.HasVersionCriteria() ? kVersionJoin : kNoJoin);
}

}  // namespace

std::string VSearchQuery::LikePattern(const std::string& clientText) {
  std::string out;
  out.reserve(clientText.size() + 8);
  for (char c : clientText) {
    switch (c) {
      case '*':
        out += '%';
        break;
      case '?':
        out += '_';
        break;
      case '%':
      case '_':
      case '\\':
        out += '\\';
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string VSearchQuery::FileNamePattern(const std::string& clientText) {
  const std::string pattern = LikePattern(clientText);
  const bool wild = clientText.find_first_of("*?") != std::string::npos;
  if (wild) return pattern;
  const bool dot = clientText.find('.') != std::string::npos;
  return std::string("%") + (dot ? "" : ".") + "%" + pattern + "%";
}

std::string VSearchQuery::DateLiteral(const TIMESTAMP_STRUCT& d) {
  char text[64];
  std::snprintf(text, sizeof text, "{ts '%04d-%02u-%02u %02u:%02u:%02u'}", static_cast<int>(d.year),
                static_cast<unsigned>(d.month), static_cast<unsigned>(d.day), static_cast<unsigned>(d.hour),
                static_cast<unsigned>(d.minute), static_cast<unsigned>(d.second));
  return text;
}

VSQLString VSearchQuery::Documents(const VSearchStruct& s) {
  VSQLString sql;
  AppendHead(sql, s);
  AndLong(sql, "DocumentInfo.Category", s.Category);
  AndLike(sql, "DocumentInfo.DocumentName", s.DocumentName);
  AndLike(sql, "DocumentInfo.ShortComment", s.ShortComment);
  AndLike(sql, "DocumentInfo.DocumentType", s.DocumentType);
  AndLike(sql, "DocumentInfo.Residence", s.Residence);
  AndLong(sql, "DocumentInfo.hAuthor", s.hAuthor);
  AndDate(sql, "DocumentInfo.Created", ">=", s.CreatedFrom);
  AndDate(sql, "DocumentInfo.Created", "<=", s.CreatedTo);
  AndLike(sql, "DocumentInfo.RegNum", s.RegNum);
  AndLike(sql, "DocumentInfo.Sender", s.Sender);
  AndDate(sql, "DocumentInfo.SenderDate", ">=", s.SenderDateFrom);
  AndDate(sql, "DocumentInfo.SenderDate", "<=", s.SenderDateTo);
  AndLike(sql, "DocumentInfo.SenderRegNum", s.SenderRegNum);
  AndLike(sql, "DocumentInfo.MasterDocRegNum", s.MasterDocRegNum);
  AndLike(sql, "DocumentInfo.ReplyDocRegNum", s.ReplyDocRegNum);
  AndDate(sql, "DocumentInfo.ReplyDocReceiveDate", ">=", s.ReplyReceivedFrom);
  AndDate(sql, "DocumentInfo.ReplyDocReceiveDate", "<=", s.ReplyReceivedTo);
  AndLike(sql, "DocumentInfo.OnApproval", s.OnApproval);
  AndContains(sql, "DocumentInfo.DocumentCodePage", s.CodePage);
  if (!s.FileName.empty()) {
    const std::string pattern = FileNamePattern(s.FileName);
    sql.AppendText(" AND (");
    AppendLike(sql, "SubVersion.SubVersionFile", pattern);
    if (s.FileName.find_first_of("*?") != std::string::npos) {
      // The stored file's own name: the part after its last folder.
      sql.AppendText(" OR ");
      AppendLike(sql, "SubVersion.SubVersionFile", "%\\\\" + pattern);
      sql.AppendText(" OR ");
      AppendLike(sql, "SubVersion.SubVersionFile", "%/" + pattern);
    }
    sql.AppendText(")");
  }
  AndSize(sql, ">=", s.MinFileSizeKB);
  AndSize(sql, "<=", s.MaxFileSizeKB);
  AndDate(sql, "SubVersion.Modified", ">=", s.ModifiedFrom);
  AndDate(sql, "SubVersion.Modified", "<=", s.ModifiedTo);
  AndLong(sql, "SubVersion.hKeeper", s.hKeeper);
  AndContains(sql, "SubVersion.CheckOutComment", s.CheckOutComment);
  AndDate(sql, "SubVersion.CheckOutDate", ">=", s.CheckedOutFrom);
  AndDate(sql, "SubVersion.CheckOutDate", "<=", s.CheckedOutTo);
  AndDate(sql, "SubVersion.ReturnDate", ">=", s.ReturnFrom);
  AndDate(sql, "SubVersion.ReturnDate", "<=", s.ReturnTo);
  sql.AppendText(kOrder);
  return sql;
}

VSQLString VSearchQuery::QuickSearch(const VSearchStruct& s) {
  VSQLString sql;
  AppendHead(sql, s);
  sql.AppendText(" AND (");
  bool first = true;
  for (const auto& [column, text] :
       {std::pair<const char*, const std::string*>{"DocumentInfo.DocumentName", &s.DocumentName},
        {"DocumentInfo.ShortComment", &s.ShortComment},
        {"DocumentInfo.Residence", &s.Residence}}) {
    if (text->empty()) continue;
    if (!first) sql.AppendText(" OR ");
    AppendLike(sql, column, LikePattern(*text));
    first = false;
  }
  if (first) sql.AppendText("1=0");
  sql.AppendText(")");
  sql.AppendText(kOrder);
  return sql;
}

VSQLString VSearchQuery::Folders(const std::string& pattern) {
  const std::string like = LikePattern(pattern);
  VSQLString sql("SELECT hFolder FROM FolderInfo WHERE ");
  AppendLike(sql, "Name", like);
  sql.AppendText(" OR ");
  AppendLike(sql, "ShortComment", like);
  sql.AppendText(" ORDER BY Name ASC");
  return sql;
}

VSQLString VSearchQuery::FindInFolder(char kind, const VFolderHandle& folder, const std::string& pattern) {
  VSQLString sql(kind == 'D' ? "SELECT hDocument FROM DocumentInfo WHERE hParentFolder="
                             : "SELECT hFolder FROM FolderInfo WHERE hParentFolder=");
  sql.AppendLong(folder.GetValue());
  sql.AppendText(" AND ");
  AppendLike(sql, kind == 'D' ? "DocumentInfo.DocumentName" : "Name", LikePattern(pattern));
  sql.AppendText(" LIMIT 1");
  return sql;
}

bool VSearchQuery::PatternFits(const std::string& pattern) {
  // A byte becomes at most three in UTF-8: only a long text can fail.
  return pattern.size() <= kMaxPatternBytes / 3 || Win1251ToUtf8(pattern).size() <= kMaxPatternBytes;
}

bool VSearchQuery::PatternsFit(const VSQLString& sql) {
  // Every value of a search statement is a pattern.
  for (size_t i = 0; i < sql.ValueCount(); ++i)
    if (!PatternFits(sql.ValueAt(i))) return false;
  return true;
}

VStoreResult VSearchQuery::RunDocuments(const VSearchStruct& criteria, bool quick,
                                        const std::function<bool(const DocumentRow&)>& take) {
  return RunDocuments(quick ? QuickSearch(criteria) : Documents(criteria), take);
}

VStoreResult VSearchQuery::RunDocuments(const VSQLString& sql, const std::function<bool(const DocumentRow&)>& take) {
  if (!PatternsFit(sql)) return VStoreResult::Unlogged(ERR_NAME_TOO_LONG);
  try {
    VDBStatement statement(m_db.GetConnection());
    statement.Prepare(sql);
    long document = 0;
    long version = 0;
    long securityClass = 0;
    long parent = -1;
    statement.BindCol(1, &document);
    statement.BindCol(2, &version);
    statement.BindCol(3, &securityClass);
    statement.BindCol(4, &parent);
    statement.Execute();
    for (;;) {
      // A NULL leaves its column as a single read would find it.
      securityClass = 0;
      parent = -1;
      if (statement.Fetch() != 0) break;
      DocumentRow row;
      row.document = static_cast<int32_t>(document);
      row.version = static_cast<int32_t>(version);
      row.securityClass = static_cast<int32_t>(securityClass);
      row.parent = static_cast<int32_t>(parent);
      if (!take(row)) break;
    }
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VSearchQuery::RunFolders(const std::string& pattern, std::vector<int32_t>& folders) {
  folders.clear();
  const VSQLString sql = Folders(pattern);
  if (!PatternsFit(sql)) return VStoreResult::Unlogged(ERR_NAME_TOO_LONG);
  try {
    VDBStatement statement(m_db.GetConnection());
    statement.Prepare(sql);
    long folder = 0;
    statement.BindCol(1, &folder);
    statement.Execute();
    while (statement.Fetch() == 0) folders.push_back(static_cast<int32_t>(folder));
  } catch (const MyDBException& error) {
    folders.clear();
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VSearchQuery::RunFindInFolder(char kind, const VFolderHandle& folder, const std::string& pattern,
                                           int32_t& handle, bool& found) {
  handle = 0;
  found = false;
  const VSQLString sql = FindInFolder(kind, folder, pattern);
  if (!PatternsFit(sql)) return VStoreResult::Unlogged(ERR_NAME_TOO_LONG);
  try {
    VDBStatement statement(m_db.GetConnection());
    statement.Prepare(sql);
    long value = 0;
    statement.BindCol(1, &value);
    statement.Execute();
    found = statement.Fetch() == 0;
    if (found) handle = static_cast<int32_t>(value);
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}
