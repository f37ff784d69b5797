/*
 * Folds Windows-1251 texts to capitals through a 256-byte table built once from CaseFoldUpper,
 * maps each searched DocumentInfo column to its folded copy, and adds the copy columns and their
 * indexes to the schema. Fold and FoldedColumnOf read only constant data once the table exists.
 * Upgrade ignores database errors from its statements, so a rerun that meets existing columns or
 * indexes goes on.
 */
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
  // Widening through unsigned char keeps bytes of 0x80 and above from sign-extending. For example,
  // 0xD0 0x90 gives (0x10 << 6) | 0x10 = 0x410. An empty or longer input returns 0.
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
    // A byte that decodes to 0, or whose letter has no distinct capital, keeps its own value.
    if (c == 0 || upper == c) continue;
    const std::string back = Utf8ToWin1251(Encode(upper));
    // A capital with no single-byte Windows-1251 form leaves the byte unchanged, so Fold never
    // changes a text's length.
    if (back.size() == 1) table[static_cast<size_t>(i)] = back[0];
  }
  return table;
}

}  // namespace

std::string VSearchFold::Fold(const std::string& text) {
  // As a function-local static, the table is built once, on first call, even when several threads
  // call together.
  static const std::array<char, 256> kUpper = BuildUpperTable();
  std::string out(text);
  for (char& c : out) c = kUpper[static_cast<unsigned char>(c)];
  return out;
}

const char* VSearchFold::FoldedColumnOf(const char* text) {
  for (const Column& column : kDocumentColumns)
    if (std::strcmp(column.text, text) == 0) return column.folded;
  // strcmp matches the exact name, letter case included.
  return nullptr;
}

void VSearchFold::Upgrade(VDB& db) {
  VDBConnection* connection = db.GetConnection();
  const bool postgres = connection->IsPostgreSQL();
  // Only the dialect is needed, so the connection is released before each statement takes one of
  // its own.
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
  // All columns are added before any index, so each index finds its column. Names run like
  // DocumentInfoDocumentNameFold.
  for (const Column& column : kDocumentColumns) {
    tryExec(std::string("CREATE INDEX DocumentInfo") + column.folded + " ON DocumentInfo (" + column.folded +
            (postgres ? " text_pattern_ops)" : " COLLATE NOCASE)"));
  }
}
