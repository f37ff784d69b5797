/*
 * Parses text in the registry editor's export form into a map of keys and their typed values, and
 * serializes the map back. The tests check each value form, that written text parses to the same
 * text again, and that texts with line breaks are written in hex. Malformed text is refused with
 * its line number and leaves the map empty.
 */
#include "platform/VRegFile.h"

#include <gtest/gtest.h>

namespace {

// C++20 u8 literals are char8_t; the cast keeps their UTF-8 bytes as they are.
std::string U8(const char8_t* s) {
  return reinterpret_cast<const char*>(s);
}

// Keys are looked up by their folded form, while values are found by a linear scan comparing
// folded names. It returns null when either is missing.
const VRegValue* Find(const VRegFile::Keys& keys, const std::string& key, const std::string& name) {
  auto it = keys.find(VRegFile::FoldKey(key));
  if (it == keys.end()) return nullptr;
  for (const VRegValue& v : it->second.values) {
    if (VRegFile::FoldCase(v.name) == VRegFile::FoldCase(name)) return &v;
  }
  return nullptr;
}

TEST(VRegFile, EveryValueFormRoundTrips) {
  // The text opens with a UTF-8 byte order mark and uses CRLF line ends. The "B" value continues
  // onto the next line after a trailing backslash.
  const std::string text =
      U8(u8"\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
         u8"\r\n"
         u8"; comment\r\n"
         u8"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Тест]\r\n"
         u8"@=\"default\"\r\n"
         u8"\"Имя\"=\"Сервер \\\"1\\\" C:\\\\DOCBASE\\\\\"\r\n"
         u8"\"N\"=dword:0000003c\r\n"
         u8"\"B\"=hex:00,ff,\\\r\n"
         u8"  10\r\n"
         u8"\"E\"=hex(2):25,00,41,00,00,00\r\n"
         u8"\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n");
  VRegFile::Keys keys;
  std::string error;
  ASSERT_TRUE(VRegFile::Parse(text, keys, error)) << error;
  const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Тест";

  const VRegValue* name = Find(keys, key, "имя");  // Cyrillic names ignore case too
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->type, static_cast<uint32_t>(REGTYPE_SZ));
  EXPECT_EQ(name->data, std::string("Сервер \"1\" C:\\DOCBASE\\") + '\0');
  EXPECT_EQ(Find(keys, key, "")->data, std::string("default") + '\0');
  // dword:0000003c becomes four little-endian bytes: 3c 00 00 00.
  EXPECT_EQ(Find(keys, key, "N")->data, std::string("\x3c\0\0\0", 4));
  EXPECT_EQ(Find(keys, key, "B")->data, std::string("\x00\xff\x10", 3));
  EXPECT_EQ(Find(keys, key, "E")->type, static_cast<uint32_t>(REGTYPE_EXPAND_SZ));
  // The UTF-16LE bytes 25,00 41,00 00,00 are stored as the UTF-8 text "%A" plus its NUL.
  EXPECT_EQ(Find(keys, key, "E")->data, std::string("%A\0", 3));
  EXPECT_EQ(Find(keys, key, "Q")->type, 0xbu);

  // What is written reads back to the same tree.
  std::string written = VRegFile::Serialize(keys);
  VRegFile::Keys again;
  ASSERT_TRUE(VRegFile::Parse(written, again, error)) << error << "\n" << written;
  // Serializing the reparsed tree reproduces the written text exactly.
  EXPECT_EQ(VRegFile::Serialize(again), written);
  EXPECT_NE(written.find(U8(u8"\"N\"=dword:0000003c")), std::string::npos);
}

TEST(VRegFile, TextsWithLineBreaksSurviveInHexForm) {
  VRegFile::Keys keys;
  keys["k"] = VRegKeyData{"K", {VRegValue{"T", REGTYPE_SZ, std::string("а\r\nб") + '\0'}}};
  std::string written = VRegFile::Serialize(keys);
  // A string holding CR LF cannot stay on one quoted line, so it is written as hex(1).
  EXPECT_NE(written.find("\"T\"=hex(1):"), std::string::npos) << written;
  VRegFile::Keys again;
  std::string error;
  ASSERT_TRUE(VRegFile::Parse(written, again, error)) << error;
  EXPECT_EQ(Find(again, "K", "T")->data, std::string("а\r\nб") + '\0');
}

// The cases are a value before any key, nine dword digits, an unclosed quote, a bad hex byte, and
// a missing '='. They also cover an unclosed key and an unknown type.
TEST(VRegFile, MalformedTextIsRefusedWithItsLine) {
  struct Case {
    const char* text;
    const char* where;
  } cases[] = {
      {"\"A\"=dword:1\n", "line 1: value outside"},
      {"[K]\n\"A\"=dword:123456789\n", "line 2"},
      {"[K]\n\"A\"=\"open\n", "line 2"},
      {"[K]\n\"A\"=hex:1,zz\n", "line 2"},
      {"[K]\n\"A\"=hex(2):41\n", "line 2"},  // UTF-16 text of odd length
      {"[K]\n\"A\" dword:1\n", "line 2"},
      {"[K\n", "line 1"},
      {"[K]\n\"A\"=word:1\n", "line 2"},
  };
  for (const Case& c : cases) {
    VRegFile::Keys keys;
    std::string error;
    EXPECT_FALSE(VRegFile::Parse(c.text, keys, error)) << c.text;
    EXPECT_NE(error.find(c.where), std::string::npos) << c.text << " -> " << error;
    // A failed parse leaves no partial tree behind.
    EXPECT_TRUE(keys.empty());
  }
}

}  // namespace
