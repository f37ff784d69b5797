/*
 * Checks the 64-byte key. Builders write letter-number text such as P7-D12-V3 and zero the rest of
 * the field. Parsers find a letter anywhere in the text and read the number after it, and
 * GetObjectKind picks one letter by a fixed order. Keys travel as 64 raw bytes and have no
 * byte-buffer form. Received, copied and read keys are cut to 63 characters, with zeros after the
 * terminator.
 */
#include "wire/VURL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "GoldenImage.h"
#include "support/RecordStream.h"
#include "wire/VByteBuffer.h"
#include "wire/VTaskInfo.h"

namespace {

// The 64-byte field of a key built by the server: the text, then zeros.
Bytes KeyField(const std::string& text) {
  // The text from offset 0 and zeros after it, so any stale byte past the terminator shows as a
  // mismatch.
  return GoldenImage(64).Text(0, text).GetBytes();
}

}  // namespace

TEST(VURL, BuildersFormatEveryKeyAndZeroTheRestOfTheField) {
  VURL key;
  EXPECT_EQ(BytesOf(key), Bytes(64, 0));
  EXPECT_FALSE(key.IsValid());

  struct Case {
    VURL built;
    const char* text;
  } cases[] = {
      {VURL().SetDocument(VDocumentHandle(12), 0), "D12"},
      {VURL().SetDocument(VDocumentHandle(12), 3), "D12-V3"},
      {VURL().SetFolderDocument(VFolderHandle(7), VDocumentHandle(12), 0), "P7-D12"},
      {VURL().SetFolderDocument(VFolderHandle(7), VDocumentHandle(12), 3), "P7-D12-V3"},
      {VURL().SetSubfolder(VFolderHandle(0), VFolderHandle(8)), "P0-F8"},
      {VURL().SetFolder(VFolderHandle(-1)), "F-1"},
      {VURL().SetUser(7), "U7"},
      {VURL().SetUser(0), ""},
      {VURL().SetGroupUser(3, 9), "G3-U9"},
      {VURL().SetTask(VTaskHandle()), "T0"},
      {VURL().SetFolderDocument(VFolderHandle(INT32_MIN), VDocumentHandle(INT32_MIN), INT32_MIN),
       "P-2147483648-D-2147483648-V-2147483648"},
  };
  // Version 0 is left out, user 0 gives an empty key, and negative numbers keep their sign. The
  // longest case, 38 characters, still fits the field.
  for (const Case& c : cases) EXPECT_EQ(BytesOf(c.built), KeyField(c.text)) << c.text;
}

TEST(VURL, BuildingOverALongerKeyLeavesNoOldBytes) {
  // 63 non-zero bytes come first, so any byte the shorter key leaves unwritten would show.
  VURL key(std::string(63, '#').c_str());
  key.SetFolder(VFolderHandle(5));
  EXPECT_EQ(BytesOf(key), KeyField("F5"));
}

TEST(VURL, ParsersFindTheirLetterAnywhere) {
  VURL key("P5-D12-V2");
  VDocumentHandle document;
  VFolderHandle parent, folder(44);
  int32_t version = -1, user = -1;
  EXPECT_TRUE(key.GetDocument(document));
  EXPECT_EQ(document.GetValue(), 12);
  EXPECT_TRUE(key.GetParentFolder(parent));
  EXPECT_EQ(parent.GetValue(), 5);
  EXPECT_TRUE(key.GetVersion(version));
  EXPECT_EQ(version, 2);
  // A missing letter returns false. GetFolder leaves its handle at 44, while GetUser below writes
  // 0.
  EXPECT_FALSE(key.GetFolder(folder));
  EXPECT_EQ(folder.GetValue(), 44);
  EXPECT_FALSE(key.GetUser(user));
  EXPECT_EQ(user, 0);

  VURL plain("D12");
  // A key with no V still succeeds and gives version 0.
  EXPECT_TRUE(plain.GetVersion(version));
  EXPECT_EQ(version, 0);

  VFolderHandle none;
  EXPECT_TRUE(VURL("F-1").GetFolder(none));
  EXPECT_EQ(none.GetValue(), -1);

  int32_t group = -1;
  VURL member("G3-U9");
  EXPECT_TRUE(member.GetGroup(group));
  EXPECT_TRUE(member.GetUser(user));
  EXPECT_EQ(group, 3);
  EXPECT_EQ(user, 9);

  VTaskHandle task;
  task.SetValue(5);
  // Without a T, GetTask returns false and resets the handle from 5 to 0.
  EXPECT_FALSE(VURL("D1").GetTask(task));
  EXPECT_EQ(task.GetValue(), 0);
  EXPECT_TRUE(VURL("T 42").GetTask(task));  // blanks before the number are skipped
  EXPECT_EQ(task.GetValue(), 42);
  EXPECT_TRUE(VURL("Dx").GetDocument(document));  // no digits give 0
  EXPECT_EQ(document.GetValue(), 0);
}

TEST(VURL, ObjectKindIsTheFirstLetterOfAFixedOrder) {
  struct Case {
    const char* key;
    char kind;
  } cases[] = {
      {"G3-U9", 'U'}, {"P0-F8", 'F'}, {"T4", 'T'}, {"X1", 0}, {"", 0}, {"P1-D2", 'D'}, {"S5", 'S'}, {"V3", 'V'},
  };
  // The kind follows a fixed precedence, not position: U wins in G3-U9, F in P0-F8, D in P1-D2. An
  // unknown letter or an empty key gives 0.
  for (const Case& c : cases) EXPECT_EQ(GetObjectKind(c.key), c.kind) << c.key;
  EXPECT_EQ(GetObjectKind(nullptr), 0);
}

TEST(VURL, SetCutsAt63CharactersAndNullEmpties) {
  VURL key;
  key.Set(std::string(70, 'k').c_str());
  EXPECT_EQ(std::string(key.GetText()), std::string(63, 'k'));
  // The last byte holds the terminator.
  EXPECT_EQ(key.RawBytes()[63], '\0');
  key.Set(nullptr);
  EXPECT_EQ(BytesOf(key), Bytes(64, 0));
}

TEST(VURL, ComparisonContainsAndAsLong) {
  VURL key("D12-V3");
  EXPECT_TRUE(key == "D12-V3");
  // Comparison is exact and case-sensitive; neither a prefix nor a longer text matches.
  EXPECT_FALSE(key == "d12-v3");
  EXPECT_FALSE(key == "D12");
  EXPECT_FALSE(key == "D12-V34");
  EXPECT_TRUE(key.Contains('V'));
  EXPECT_FALSE(key.Contains('F'));
  // AsLong reads a leading number, skipping blanks and stopping at a non-digit. Text that starts
  // with a letter gives 0.
  EXPECT_EQ(key.AsLong(), 0);
  EXPECT_EQ(VURL("123").AsLong(), 123);
  EXPECT_EQ(VURL(" -45x").AsLong(), -45);
}

TEST(VURL, KeyWithoutTerminatorIsCutAt63Characters) {
  // Raw bytes from a peer: 64 letters, no NUL anywhere, a 'D' and digits at the very end.
  Bytes raw(64, 'A');
  raw[61] = 'D';
  raw[62] = '7';
  raw[63] = '9';
  auto key = FromBytes<VURL>(raw);
  VDocumentHandle document;
  EXPECT_TRUE(key.GetDocument(document));
  EXPECT_EQ(document.GetValue(), 7);  // the 64th byte is not part of the key
  EXPECT_FALSE(key.Contains('9'));
  // The full 64-letter string does not equal the key, which stops at 63.
  EXPECT_FALSE(key == std::string(raw.begin(), raw.end()).c_str());
  EXPECT_EQ(std::strlen(key.GetText()), 63u);
  // The D at index 61 is still within the key, so it gives the kind.
  EXPECT_EQ(GetObjectKind(key.GetText()), 'D');
}

TEST(VURL, HasNoByteBufferImage) {
  VByteBuffer buffer;
  VURL key("D1");
  // WriteTo and ReadFrom both return false, leaving the buffer empty and the key unchanged.
  EXPECT_FALSE(key.WriteTo(buffer));
  EXPECT_EQ(buffer.GetLength(), 0);
  EXPECT_FALSE(key.ReadFrom(buffer));
  EXPECT_TRUE(key == "D1");
}

TEST(VURL, TravelsAsSixtyFourRawBytesAndReceivedKeysAreCut) {
  RecordStream io;
  ASSERT_EQ(VURL("G3-U9").Put(io), 0u);
  EXPECT_EQ(io.Sent(), KeyField("G3-U9"));

  // 64 'F' bytes with no NUL are read as 63 characters.
  io.Feed(Bytes(64, 'F'));
  VURL key("D1");
  ASSERT_EQ(key.Get(io), 0u);
  EXPECT_EQ(std::string(key.GetText()), std::string(63, 'F'));

  io.Feed(Bytes(10, 'F'));
  io.SetThrowMode(0);
  // Only 10 bytes remain, so Get fails with the connection-closed code.
  EXPECT_EQ(key.Get(io), VIOERR_CONNECTION_CLOSED);
  EXPECT_EQ(std::string(key.GetText()), std::string(63, 'F'));  // unchanged
}

TEST(VURL, CopiesKeepTheTextAndClearWhatFollowedIt) {
  // A key as a peer may send it inside a raw record: the text, its NUL, then junk.
  Bytes raw = KeyField("D5");
  // Every byte after D5's terminator becomes junk.
  std::fill(raw.begin() + 3, raw.end(), 'x');
  VURL received;
  // memcpy places the junk inside the key, as reading a raw record would.
  std::memcpy(static_cast<void*>(&received), raw.data(), raw.size());
  VTaskInfo task;
  std::memcpy(static_cast<void*>(&task.TaskLink), raw.data(), raw.size());

  const VURL copied(received);
  VURL assigned("P1-D2-V3");
  assigned = received;
  const VTaskInfo taskCopy = task;
  RecordStream io;
  io.Feed(raw);
  VURL read;
  ASSERT_EQ(read.Get(io), 0u);
  // Copy construction, assignment, copying the enclosing task and Get each yield D5 with zeros
  // after it.
  for (const VURL* key : std::initializer_list<const VURL*>{&copied, &assigned, &taskCopy.TaskLink, &read})
    EXPECT_EQ(BytesOf(*key), KeyField("D5"));
}
