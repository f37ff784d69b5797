// The typed stream over an in-memory stream: encodings, bounds on what a peer
// announces, failure texts, the error-text tables and the CRC-32 routine.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/ErrorCodes.h"
#include "net/VIO.h"
#include "net/VIOException.h"
#include "support/RecordStream.h"

namespace {

using Wire = std::vector<unsigned char>;

Wire Bytes(std::initializer_list<int> values) {
  Wire out;
  for (int v : values) out.push_back(static_cast<unsigned char>(v));
  return out;
}

Wire BytesOf(const std::string& text) {
  return Wire(text.begin(), text.end());
}

struct Record {
  int32_t handle;
  char name[12];
};

TEST(VIOTest, ValuesTravelAsTheirRawLittleEndianBytes) {
  RecordStream io;
  io.Put(int32_t{0x11223344});
  io.Put(uint32_t{0xFFFFFFFE});
  io.Put(true);
  io.Put(false);
  EXPECT_EQ(io.Sent(), Bytes({0x44, 0x33, 0x22, 0x11, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0}));
  io.Loop();

  int32_t a = 0;
  uint32_t b = 0;
  bool c = false, d = true;
  ASSERT_EQ(io.Get(a), 0u);
  ASSERT_EQ(io.Get(b), 0u);
  ASSERT_EQ(io.Get(c), 0u);
  ASSERT_EQ(io.Get(d), 0u);
  EXPECT_EQ(a, 0x11223344);
  EXPECT_EQ(b, 0xFFFFFFFEu);
  EXPECT_TRUE(c);
  EXPECT_FALSE(d);
}

TEST(VIOTest, AnyNonZeroByteReadsAsTrue) {
  RecordStream io(Bytes({7}));
  bool value = false;
  ASSERT_EQ(io.Get(value), 0u);
  EXPECT_TRUE(value);
}

TEST(VIOTest, StringsTravelAsLengthAndCharactersWithoutTerminator) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"ascii", "abc"},
      {"windows-1251", "Привет, мир"},
      {"long", std::string(100000, 'x')},
      {"embedded NUL", std::string("ab\0cd", 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordStream io;
    ASSERT_EQ(io.PutString(c.text), 0u);
    const uint32_t length = static_cast<uint32_t>(c.text.size());
    std::string expected(reinterpret_cast<const char*>(&length), 4);
    EXPECT_EQ(io.Sent(), BytesOf(expected + c.text));
    io.Loop();
    std::string back = "old";
    ASSERT_EQ(io.GetString(back), 0u);
    EXPECT_EQ(back, c.text);
    EXPECT_EQ(io.Unread(), 0u);
  }
}

TEST(VIOTest, CharPointerFormStopsAtTheFirstNul) {
  RecordStream io;
  const char text[] = "ab\0cd";
  ASSERT_EQ(io.PutString(static_cast<const char*>(text)), 0u);
  EXPECT_EQ(io.Sent(), Bytes({2, 0, 0, 0, 'a', 'b'}));
  // The Windows-1251 letter "я" is the byte 0xFF.
  RecordStream cyrillic;
  cyrillic.PutString("я");
  EXPECT_EQ(cyrillic.Sent(), Bytes({1, 0, 0, 0, 0xFF}));
}

// A string's length gives its extent: NULs at its end are a C string's
// terminator sent along and are cut; a NUL with more text after it is read
// whole and marks the stream, in both forms, so that the command refuses it
// rather than store "ab" for "ab\0c".
TEST(VIOTest, EndingNulsAreCutAndANulInsideMarksTheStream) {
  const struct Case {
    std::string sent;
    std::string read;
    bool marked;
  } cases[] = {
      {std::string("abc\0\0", 5), "abc", false}, {std::string("\0", 1), "", false},
      {"abc", "abc", false},                     {std::string("ab\0c", 4), std::string("ab\0c", 4), true},
      {std::string("\0c\0", 3), std::string("\0c", 2), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    for (const bool buffer : {false, true}) {
      RecordStream io;
      io.PutString(c.sent);
      io.Loop();
      std::string text;
      if (buffer) {
        char bytes[16];
        ASSERT_EQ(io.GetString(bytes, sizeof bytes), 0u);
        text.assign(bytes, c.read.size());
        EXPECT_EQ(bytes[c.read.size()], '\0');
      } else {
        ASSERT_EQ(io.GetString(text), 0u);
      }
      EXPECT_EQ(text, c.read);
      EXPECT_EQ(io.Unread(), 0u);
      EXPECT_EQ(io.HasTextWithNul(), c.marked);
      EXPECT_EQ(io.TakeTextWithNul(), c.marked ? ERR_INVALID_TEXT : 0);
      EXPECT_FALSE(io.HasTextWithNul());
    }
  }
  // The first mark stays until taken.
  RecordStream io;
  io.MarkTextWithNul(308);
  io.MarkTextWithNul(ERR_INVALID_TEXT);
  EXPECT_EQ(io.TakeTextWithNul(), 308);
  EXPECT_EQ(io.TakeTextWithNul(), 0);
}

TEST(VIOTest, BufferFormOfGetStringChecksTheLengthBeforeReading) {
  RecordStream io;
  io.PutString(std::string(255, 'a'));
  io.PutString(std::string(256, 'b'));
  io.PutString("");
  io.Loop();

  char buffer[256];
  std::memset(buffer, 'z', sizeof buffer);
  ASSERT_EQ(io.GetString(buffer, sizeof buffer), 0u);
  EXPECT_EQ(std::string(buffer), std::string(255, 'a'));

  try {
    io.GetString(buffer, sizeof buffer);
    FAIL() << "a 256-character string fit a 256-byte buffer";
  } catch (const VIOException& e) {
    EXPECT_EQ(e.GetCode(), VIOERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(e.GetErrorText(), "VIO::GetString( char* ): Buffer too small");
  }
  // The announced characters are left in the stream.
  char unread[256];
  ASSERT_EQ(io.Get(static_cast<void*>(unread), sizeof unread), 0u);
  EXPECT_EQ(std::string(unread, sizeof unread), std::string(256, 'b'));
  ASSERT_EQ(io.GetString(buffer, sizeof buffer), 0u);
  EXPECT_EQ(buffer[0], '\0');
}

TEST(VIOTest, RecordsAndArraysRoundTrip) {
  RecordStream io;
  Record record{42, "record"};
  std::vector<Record> items = {{1, "one"}, {2, "two"}, {3, "three"}};
  ASSERT_EQ(io.Put(record), 0u);
  ASSERT_EQ(io.PutArray(items.data(), static_cast<uint32_t>(items.size())), 0u);
  ASSERT_EQ(io.PutArray<Record>(nullptr, 0), 0u);
  EXPECT_EQ(io.Sent().size(), sizeof(Record) + 4 + 3 * sizeof(Record) + 4);
  io.Loop();

  Record back{};
  std::vector<Record> array, empty(5);
  ASSERT_EQ(io.Get(back), 0u);
  ASSERT_EQ(io.GetArray(array), 0u);
  ASSERT_EQ(io.GetArray(empty), 0u);
  EXPECT_EQ(std::memcmp(&back, &record, sizeof record), 0);
  ASSERT_EQ(array.size(), 3u);
  EXPECT_STREQ(array[2].name, "three");
  EXPECT_TRUE(empty.empty());
}

TEST(VIOTest, ImagesTravelAsLengthAndBytes) {
  RecordStream io;
  const unsigned char image[] = {9, 8, 7};
  ASSERT_EQ(io.PutImage(image, 3), 0u);
  ASSERT_EQ(io.PutImage(nullptr, 0), 0u);
  EXPECT_EQ(io.Sent(), Bytes({3, 0, 0, 0, 9, 8, 7, 0, 0, 0, 0}));
  io.Loop();
  std::vector<unsigned char> back, none = {1};
  ASSERT_EQ(io.GetImage(back), 0u);
  ASSERT_EQ(io.GetImage(none), 0u);
  EXPECT_EQ(back, std::vector<unsigned char>({9, 8, 7}));
  EXPECT_TRUE(none.empty());
}

// Whatever a peer announces is checked before anything is allocated: a negative
// or oversized length fails with "Buffer too small" and the target is untouched.
TEST(VIOTest, AnnouncedLengthsAndCountsAreBoundedBeforeAllocating) {
  struct Case {
    const char* name;
    int32_t announced;
    int kind;  // 0 string, 1 image, 2 array of 64-byte records
  };
  struct Wide {
    char bytes[64];
  };
  const Case cases[] = {
      {"string over the limit", 1025, 0},    {"negative string", -1, 0},
      {"image over the limit", 1025, 1},     {"negative image", INT32_MIN, 1},
      {"array bytes over the limit", 17, 2}, {"array count that overflows", 0x7FFFFFFF, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordStream io;
    io.SetMaxLength(1024);
    io.Put(c.announced);
    const std::string filler(64, 'q');
    io.Put(static_cast<const void*>(filler.data()), 64);
    io.Loop();
    std::string text = "kept";
    std::vector<unsigned char> image = {1};
    std::vector<Wide> array(1);
    try {
      if (c.kind == 0) io.GetString(text);
      if (c.kind == 1) io.GetImage(image);
      if (c.kind == 2) io.GetArray(array);
      FAIL() << "accepted";
    } catch (const VIOException& e) {
      EXPECT_EQ(e.GetCode(), VIOERR_BUFFER_TOO_SMALL);
      EXPECT_NE(e.GetErrorText().find("Buffer too small"), std::string::npos);
    }
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(image.size(), 1u);
    EXPECT_EQ(array.size(), 1u);
  }
  // The limit itself is accepted, and the default admits the largest test block.
  RecordStream io;
  io.SetMaxLength(1024);
  io.PutString(std::string(1024, 'k'));
  io.Loop();
  std::string text;
  EXPECT_EQ(io.GetString(text), 0u);
  EXPECT_EQ(text.size(), 1024u);
  EXPECT_EQ(RecordStream().GetMaxLength(), 64u * 1024 * 1024);
}

TEST(VIOTest, WithoutThrowModeEachLevelPrependsItsPrefix) {
  RecordStream io;
  io.FailPuts(true);
  EXPECT_EQ(io.SetThrowMode(0), 1);
  EXPECT_EQ(io.PutString(std::string("x")), VIOERR_CONNECTION_CLOSED);
  EXPECT_EQ(io.GetErrorText(), "VIO::PutString( CString )->VIO::Put( TClass )->RecordStream::Put(): Connection closed");
  EXPECT_EQ(io.PutString("x"), VIOERR_CONNECTION_CLOSED);
  EXPECT_EQ(io.GetErrorText(), "VIO::PutString( char* )->VIO::Put( TClass )->RecordStream::Put(): Connection closed");
  EXPECT_EQ(io.GetErrorCode(), VIOERR_CONNECTION_CLOSED);
  EXPECT_EQ(io.GetErrorCodeText(), "Connection closed");

  std::string text;
  io.Feed(Bytes({5, 0, 0, 0, 'a'}));
  EXPECT_EQ(io.GetString(text), VIOERR_CONNECTION_CLOSED);
  EXPECT_EQ(io.GetErrorText(), "VIO::GetString( CString )->RecordStream::Get(): Connection closed");

  io.SetThrowMode(1);
  try {
    io.PutString(std::string("x"));
    FAIL();
  } catch (const VIOException& e) {
    EXPECT_EQ(e.GetErrorText(), "RecordStream::Put(): Connection closed");
    EXPECT_EQ(e.GetCodeText(), "Connection closed");
  }
}

TEST(VIOTest, ErrorTextsInEnglishAndRussian) {
  struct Case {
    uint32_t code;
    const char* english;
    const char* russian;
  };
  const Case cases[] = {
      {VIOERR_NO_ERROR, "No error", "Нет ошибки"},
      {VIOERR_PIPE_ALREADY_OPENED, "Pipe already opened", "Именованый канал уже открыт"},
      {VIOERR_SOCKET_CLOSE_NOT_OPENED, "Unknown system error", "Unknown system error"},
      {VIOERR_BAD_HANDSHAKE_SIGNATURE, "Bad handshake signature", "Неверный признак начала соединения"},
      {VIOERR_CANT_READ_KEYFILE, "Can't read keyfile", "Не могу прочитать файл с ключом"},
      {VIOERR_BUFFER_TOO_SMALL, "Buffer too small", "Слишком маленький буфер"},
      {0xE0000002, "Unknown system error", "Unknown system error"},
      {10061, "Connection refused", "Соединение отвергнуто"},
      {10054, "Connection reset by peer", "Соединение сброшено удаленным компьютером"},
      {10069, "Disc quota exceeded", "Превышено максимально отведенное место на  диске"},
      {10058, "Cannot send after socket shutdown", "Не могу послать после закрытия гнезда "},
      {10092, "WINSOCK.DLL version out of range", "Неправильная версия WINSOCK.DLL"},
      {11500, "Unknown system error", "Unknown system error"},
      {67, "Network name not found", "Сетевой компьютер не найден"},
  };
  RecordStream io;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    io.SetLanguage(0);
    EXPECT_EQ(io.LookupErrorText(c.code), c.english);
    io.SetLanguage(1);
    EXPECT_EQ(io.LookupErrorText(c.code), c.russian);
  }
}

TEST(VIOTest, OtherCodesGetTheSystemsOneLineMessage) {
  RecordStream io;
  const std::string message = io.LookupErrorText(2);
  EXPECT_FALSE(message.empty());
  EXPECT_NE(message, "Unknown system error");
  EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos);
  // A language without a column finds nothing in the tables, but the system still answers.
  io.SetLanguage(2);
  EXPECT_EQ(io.LookupErrorText(10061), "Unknown system error");
  EXPECT_EQ(io.LookupErrorText(VIOERR_BUFFER_TOO_SMALL), "Unknown system error");
  EXPECT_EQ(io.LookupErrorText(2), message);
  EXPECT_EQ(io.FindErrorText(g_VIOSocketErrorTable, 10061), "");
}

TEST(VIOTest, ActivityCallbackIsInstalledAndReturned) {
  RecordStream io;
  VIO::ActivityCallback first = [](uint32_t) {};
  EXPECT_EQ(io.SetActivityCallback(first), nullptr);
  EXPECT_EQ(io.SetActivityCallback(nullptr), first);
}

TEST(Crc32Test, MatchesTheStandardCheckValueAndContinuesAcrossBlocks) {
  const char data[] = "123456789";
  EXPECT_EQ(Crc32Update(data, 9, 0), 0xCBF43926u);
  const uint32_t first = Crc32Update(data, 4, 0);
  EXPECT_EQ(Crc32Update(data + 4, 5, first), 0xCBF43926u);
  EXPECT_EQ(Crc32Update(data, 0, 0), 0u);
  EXPECT_EQ(Crc32Update(data, -3, 0x1234u), 0x1234u);
  const std::string zeros(1000, '\0');
  EXPECT_EQ(Crc32Update(zeros.data(), 1000, 0),
            Crc32Update(zeros.data() + 500, 500, Crc32Update(zeros.data(), 500, 0)));
}

}  // namespace
