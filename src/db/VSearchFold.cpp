#include "db/VSearchFold.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <vector>

#include "base/VCaseFold.h"
#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBConnection.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "db/VSQLString.h"
#include "platform/CodePage.h"

const VSearchFold::Column VSearchFold::kDocumentColumns[] = {{"DocumentName", "DocumentNameFold"},
                                                             {"ShortComment", "ShortCommentFold"},
                                                             {"Residence", "ResidenceFold"},
                                                             {"RegNum", "RegNumFold"},
                                                             {"Sender", "SenderFold"}};
const size_t VSearchFold::kDocumentColumnCount = std::size(kDocumentColumns);

namespace {

// One code point from UTF-8 (at most three bytes: all Windows-1251 needs).
char32_t Decode(const std::string& utf8) {
  const auto b = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(utf8[i])); };
  if (utf8.size() == 1) return b(0);
  if (utf8.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (utf8.size() == 3) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return 0;
}

std::string Encode(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The capital of every Windows-1251 byte, through its code point.
std::array<char, 256> BuildUpperTable() {
  std::array<char, 256> table{};
  for (int i = 0; i < 256; ++i) {
    const char byte = static_cast<char>(i);
    table[static_cast<size_t>(i)] = byte;
    const std::string utf8 = Win1251ToUtf8(std::string(1, byte));
    const char32_t c = Decode(utf8);
    const char32_t upper = CaseFoldUpper(c);
    if (c == 0 || upper == c) continue;
    const std::string back = Utf8ToWin1251(Encode(upper));
    if (back.size() == 1) table[static_cast<size_t>(i)] = back[0];
  }
  return table;
}

}  // namespace

std::string VSearchFold::Fold(const std::string& text) {
  static const std::array<char, 256> kUpper = BuildUpperTable();
  std::string out(text);
  for (char& c : out) c = kUpper[static_cast<unsigned char>(c)];
  return out;
}

const char* VSearchFold::FoldedColumnOf(const char* text) {
  for (const Column& column : kDocumentColumns)
    if (std::strcmp(column.text, text) == 0) return column.folded;
  return nullptr;
}

long VSearchFold::FillMissing(VDB& db) {
  // The rows that lack a copy, read whole first (an archive's first start
  // on this version reads them all), then written in transactions.
  struct Row {
    long document = 0;
    std::vector<std::string> texts;
  };
  std::vector<Row> rows;
  {
    std::string sql = "SELECT hDocument";
    std::string where;
    for (const Column& column : kDocumentColumns) {
      sql += std::string(", ") + column.text;
      where += std::string(where.empty() ? "" : " OR ") + "(" + column.folded + " IS NULL AND " + column.text +
               " IS NOT NULL)";
    }
    sql += " FROM DocumentInfo WHERE " + where + " ORDER BY hDocument";
    VDBStatement st(db.GetConnection());
    st.Prepare(sql.c_str());
    long document = 0;
    st.BindCol(1, &document);
    constexpr SQLLEN kSize = 1024;
    std::vector<std::array<char, kSize>> buffers(kDocumentColumnCount);
    std::vector<SQLLEN> indicators(kDocumentColumnCount);
    for (size_t i = 0; i < kDocumentColumnCount; ++i)
      st.BindCol(static_cast<int>(i + 2), SQL_C_CHAR, buffers[i].data(), kSize, &indicators[i]);
    st.Execute();
    while (st.Fetch() == 0) {
      Row row;
      row.document = document;
      for (size_t i = 0; i < kDocumentColumnCount; ++i)
        row.texts.push_back(indicators[i] == SQL_NULL_DATA ? std::string() : std::string(buffers[i].data()));
      rows.push_back(std::move(row));
    }
  }
  // Many rows a statement (the rows' handles and copies as a VALUES list,
  // whose columns both databases name column1, column2, ...), many
  // statements a transaction.
  constexpr size_t kRowsPerStatement = 200;
  constexpr size_t kRowsPerTransaction = 10000;
  std::string head = "UPDATE DocumentInfo SET ";
  for (size_t i = 0; i < kDocumentColumnCount; ++i) {
    // A NULL text keeps a NULL copy.
    head += std::string(i == 0 ? "" : ", ") + kDocumentColumns[i].folded + "=CASE WHEN DocumentInfo." +
            kDocumentColumns[i].text + " IS NULL THEN NULL ELSE v.column" + std::to_string(i + 2) + " END";
  }
  head += " FROM (VALUES ";
  for (size_t first = 0; first < rows.size(); first += kRowsPerTransaction) {
    VDBTransaction tx(db);
    const size_t end = std::min(rows.size(), first + kRowsPerTransaction);
    for (size_t from = first; from < end; from += kRowsPerStatement) {
      VSQLString sql(head.c_str());
      for (size_t r = from; r < end && r < from + kRowsPerStatement; ++r) {
        sql.AppendText(r == from ? "(" : ",(");
        sql.AppendLong(rows[r].document);
        for (const std::string& text : rows[r].texts) {
          sql.AppendText(",");
          sql.AppendValue(Fold(text));
        }
        sql.AppendText(")");
      }
      sql.AppendText(") AS v WHERE DocumentInfo.hDocument=v.column1");
      VDBStatement st(tx.Connection());
      st.ExecDirect(sql);
    }
    tx.Commit();
  }
  return static_cast<long>(rows.size());
}

void VSearchFold::Upgrade(VDB& db) {
  VDBConnection* connection = db.GetConnection();
  const bool postgres = connection->IsPostgreSQL();
  connection->Release();
  auto tryExec = [&](const std::string& sql) {
    try {
      VDBStatement st(db.GetConnection());
      st.ExecDirect(sql.c_str());
    } catch (const MyDBException&) {
      // Already there.
    }
  };
  for (const Column& column : kDocumentColumns)
    tryExec(std::string("ALTER TABLE DocumentInfo ADD ") + column.folded + " varchar(255) null");
  FillMissing(db);
  for (const Column& column : kDocumentColumns) {
    tryExec(std::string("CREATE INDEX DocumentInfo") + column.folded + " ON DocumentInfo (" + column.folded +
            (postgres ? " text_pattern_ops)" : " COLLATE NOCASE)"));
  }
}
