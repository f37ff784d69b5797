// Thousands of damaged files for every reader: each must fail cleanly (0,
// text untouched) or return text, and never read or write out of bounds
// (the test build runs under AddressSanitizer) nor allocate without limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

#include "wire/VDocumentFileInfo.h"
#include "platform/CodePage.h"
#include "support/TempDir.h"
#include "text/TextFixtures.h"
#include "text/VCompoundFile.h"
#include "text/VFileStatistics.h"
#include "text/VExcelReader.h"
#include "text/VExtractionBudget.h"
#include "text/VHelperMessage.h"
#include "text/VHtmlReader.h"
#include "text/VMailReader.h"
#include "text/VOfficeXmlReader.h"
#include "text/VPdfTextReader.h"
#include "text/VPowerPointReader.h"
#include "text/VOpenOfficeReader.h"
#include "text/VPlainTextReader.h"
#include "text/VRtfTextReader.h"
#include "text/VTextJob.h"
#include "text/VWordReader.h"
#include "text/VZipArchive.h"
#include "text/VZipDirectory.h"

namespace {

// Rounds per Fuzz call; FuzzStream runs five times as many, the property-set and helper-reply
// tests ten times, and Pdf a tenth.
constexpr int kRounds = 2000;

// Draws every choice from one mt19937 seeded by the caller, so on the same standard library a seed
// always yields the same sequence of damaged inputs and a failing round can be replayed.
class Mutator {
 public:
  explicit Mutator(uint32_t seed) : m_random(seed) {}

  // Uniform over [0, n-1]; n of 0 returns 0 without building a distribution, which would otherwise
  // have an upper bound below its lower one.
  size_t Below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(m_random); }

  std::string Mutate(std::string bytes) {
    static const uint32_t kWords[] = {0, 1, 0x7F, 0x80, 0xFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x1000};
    // Each mutation applies one to eight edits in a row, and later edits act on what earlier ones
    // produced.
    const size_t steps = 1 + Below(8);
    for (size_t s = 0; s < steps; ++s) {
      switch (Below(7)) {
        case 0:  // flip a bit
          if (!bytes.empty()) bytes[Below(bytes.size())] ^= static_cast<char>(1 << Below(8));
          break;
        case 1:  // an interesting 32-bit value (sizes, offsets, counts)
          if (bytes.size() >= 4) {
            uint32_t w = kWords[Below(sizeof kWords / sizeof kWords[0])];
            // Below(size - 3) keeps the four written bytes inside the string: with size 4 the only
            // start is 0.
            size_t at = Below(bytes.size() - 3);
            // Written least significant byte first, so 0x1000 becomes 00 10 00 00.
            for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(w >> (8 * k));
          }
          break;
        case 2:  // truncate
          // Below(size + 1) ranges from 0 to size, so the string may become empty or keep its full
          // length.
          bytes.resize(Below(bytes.size() + 1));
          break;
        case 3:  // insert random bytes
          // The insert position may equal size, which appends the 1 to 16 random bytes at the end.
          bytes.insert(Below(bytes.size() + 1), RandomBytes(1 + Below(16)));
          break;
        case 4:  // delete a range
          if (!bytes.empty()) {
            size_t at = Below(bytes.size());
            // erase clamps the count to the end, so a start near the end removes fewer than the
            // drawn 1 to 32 bytes.
            bytes.erase(at, 1 + Below(32));
          }
          break;
        case 5:  // repeat a chunk
          if (!bytes.empty()) {
            size_t at = Below(bytes.size());
            // substr clamps to the end as well, and the copy of up to 64 bytes goes to an
            // independently drawn position, before or after its source.
            bytes.insert(Below(bytes.size()), bytes.substr(at, 1 + Below(64)));
          }
          break;
        // Covers the seventh choice of Below(7), so each of the seven edits is equally likely.
        default:  // one random byte
          if (!bytes.empty()) bytes[Below(bytes.size())] = static_cast<char>(Below(256));
      }
    }
    return bytes;
  }

  std::string RandomBytes(size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(Below(256));
    return s;
  }

  // A random mix of the given pieces.
  std::string Soup(const std::vector<std::string>& pieces, size_t count) {
    std::string s;
    // pieces must not be empty: Below(0) gives 0, and index 0 would then lie outside the vector.
    for (size_t i = 0; i < count; ++i) s += pieces[Below(pieces.size())];
    return s;
  }

 private:
  std::mt19937 m_random;
};

// Writes a new file each time: rewriting one in place (or renaming over it)
// makes the file system flush it to disk, which only slows the loop.
void WriteFresh(const std::string& path, const std::string& bytes) {
  std::remove(path.c_str());
  TempDir::WriteFile(path, bytes);
}

using Reader = std::function<int(const std::string& path, int32_t maxLength, std::string& text)>;

// Runs the reader over one damaged file: 1 when it gave text, 0 when it
// failed cleanly, -1 when it broke its contract.
int Survives(const Reader& reader, const std::string& path, int32_t maxLength) {
  // A sentinel that any write by the reader would change, so a failure that touched the text can
  // be told from one that did not.
  std::string text = "sentinel";
  const int result = reader(path, maxLength, text);
  // Failure is acceptable only if the text still holds the sentinel exactly.
  if (result == 0) return text == "sentinel" ? 0 : -1;
  // A result other than 0 or 1 breaks the contract, whatever the text holds.
  if (result != 1) return -1;
  // A limit of 0 or below means none, so any length passes; with a limit of 10, an 11-byte text
  // returns -1.
  return maxLength <= 0 || text.size() <= static_cast<size_t>(maxLength) ? 1 : -1;
}

void Fuzz(const Reader& reader, const std::vector<std::string>& seeds, uint32_t seed,
          const std::function<std::string(Mutator&)>& extra = nullptr, int rounds = kRounds) {
  TempDir dir("dksrv-fuzz");
  const std::string path = dir.File("damaged");
  Mutator mutator(seed);
  int accepted = 0;
  for (int round = 0; round < rounds; ++round) {
    // With extra given, odd rounds use its output and even rounds mutate a seed; with two seeds,
    // round 4 mutates seeds[0] and round 3 calls extra.
    std::string bytes = extra && round % 2 ? extra(mutator) : mutator.Mutate(seeds[round % seeds.size()]);
    WriteFresh(path, bytes);
    // Every fifth round reads under a limit of 0 to 63 bytes; a drawn 0 means no limit, as in
    // Survives.
    const int32_t maxLength = round % 5 == 0 ? static_cast<int32_t>(mutator.Below(64)) : 0;
    const int outcome = Survives(reader, path, maxLength);
    // An ASSERT inside this void helper ends Fuzz at the first broken round, naming that round.
    ASSERT_NE(outcome, -1) << "round " << round;
    // Outcomes are only 0 or 1 past the assertion, so this counts the rounds that gave text.
    accepted += outcome;
  }
  ::testing::Test::RecordProperty("accepted", accepted);
}

std::string ReadBack(const std::string& path) {
  return TempDir::ReadFile(path);
}

// The document filters' readers take a byte limit, 0 meaning none here.
size_t Limit(int32_t maxLength) { return maxLength > 0 ? static_cast<size_t>(maxLength) : size_t{1} << 24; }

// Paths are relative to tests/text in the source tree; a missing file reads as an empty string.
std::string CorpusFile(const std::string& relative) {
  return TempDir::ReadFile(std::string(DKSRV_SOURCE_DIR) + "/tests/text/" + relative);
}

// A stream of a real compound file of the corpus.
std::string CorpusStream(const std::string& relative, const char* name) {
  VCompoundFile file;
  uint64_t size = 0;
  std::string stream;
  const std::string path = std::string(DKSRV_SOURCE_DIR) + "/tests/text/" + relative;
  // EXPECT rather than ASSERT lets the test continue; the short-circuit skips reading when Open or
  // StreamSize fails, leaving stream empty.
  EXPECT_TRUE(file.Open(path) && file.StreamSize(name, size) && file.ReadStream(name, 0, size, stream)) << relative;
  return stream;
}

// Damaged streams in memory, copied exactly, so a read past the end is a
// read past the allocation; each must give 0 with the text untouched, or 1
// with no more text than the limit.
void FuzzStream(const std::function<int(const std::string&, size_t, std::string&)>& reader,
                const std::vector<std::string>& seeds, uint32_t seed) {
  Mutator mutator(seed);
  int accepted = 0;
  for (int round = 0; round < 5 * kRounds; ++round) {
    const std::string damaged = mutator.Mutate(seeds[round % seeds.size()]);
    // Every fifth round limits the text to 1 to 64 bytes; the others allow 16 MiB, so a limit is
    // always in force here, unlike in Fuzz.
    const size_t limit = round % 5 == 0 ? mutator.Below(64) + 1 : size_t{1} << 24;
    std::string text = "sentinel";
    const int result = reader(damaged, limit, text);
    // Result 0 must leave the sentinel; any other result must be exactly 1 with a text within the
    // limit.
    ASSERT_TRUE(result == 0 ? text == "sentinel" : result == 1 && text.size() <= limit) << "round " << round;
    // Counts the accepted streams, since the assertion above allows only 0 or 1 to reach here.
    accepted += result;
  }
  ::testing::Test::RecordProperty("accepted", accepted);
}

int HtmlReader(const std::string& path, int32_t maxLength, std::string& text) {
  bool known = false;
  // Adapts the HTML reader to the Reader signature and discards the extra flag it reports.
  return VHtmlReader::Extract(path, maxLength, text, &known);
}

}  // namespace

TEST(ReadersFuzz, Word) {
  TempDir dir;
  std::vector<std::string> seeds;
  // Three seeds that differ in the encoding of their text and in the flags field of the fixture.
  for (int i = 0; i < 3; ++i) {
    text_fixtures::WordDocument doc;
    doc.text = i == 1 ? text_fixtures::Utf16Le(Win1251ToUtf8("Текст документа")) : "Document text";
    doc.flags = i == 2 ? 0 : 0x0200;
    text_fixtures::WriteWordDocument(dir.File("seed.doc"), doc);
    // Each seed is read back before the next loop rewrites the same file.
    seeds.push_back(ReadBack(dir.File("seed.doc")));
  }
  // Well-formed compound files whose header fields lie: fcMin, fcMac, fcDop
  // and the flags take random and extreme values, the streams random sizes.
  auto lyingHeader = [&](Mutator& m) {
    static const uint32_t kValues[] = {0, 0x20, 0x400, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, 0x1000};
    text_fixtures::WordDocument doc;
    doc.text = m.RandomBytes(m.Below(300));
    doc.flags = static_cast<uint16_t>(m.Below(0x10000));
    doc.fcDop = static_cast<uint32_t>(m.Below(0x200));
    auto [word, table] = text_fixtures::WordStreams(doc);
    // Each of the three header fields takes, with even odds, an extreme value from kValues or a
    // small random one.
    text_fixtures::PutLe32(word, 0x18, m.Below(2) ? kValues[m.Below(7)] : static_cast<uint32_t>(m.Below(0x800)));
    text_fixtures::PutLe32(word, 0x1C, m.Below(2) ? kValues[m.Below(7)] : static_cast<uint32_t>(m.Below(0x800)));
    text_fixtures::PutLe32(word, 0x192, m.Below(2) ? kValues[m.Below(7)] : static_cast<uint32_t>(m.Below(0x400)));
    // Both streams are cut to a random length up to their full size, so the header may promise
    // data the stream lacks.
    word.resize(m.Below(word.size() + 1));
    table.resize(m.Below(table.size() + 1));
    // Removed first so the write makes a new file, for the same reason WriteFresh gives.
    std::remove(dir.File("lie.doc").c_str());
    text_fixtures::WriteCompoundFile(dir.File("lie.doc"),
                                     {{"WordDocument", word}, {"1Table", table}, {"0Table", table}});
    return ReadBack(dir.File("lie.doc"));
  };
  // Even rounds mutate the three built seeds; odd rounds use a freshly generated compound file
  // with a lying header.
  Fuzz(VWordReader::Extract, seeds, 1, lyingHeader);
  // Piece tables whose counts, character positions and offsets lie.
  {
    const auto [word, clx] = text_fixtures::PieceTableStreams(text_fixtures::kPieceTableSample);
    // Written once only, as the seed for the piece-table rounds below.
    text_fixtures::WriteCompoundFile(dir.File("pieces.doc"), {{"WordDocument", word}, {"1Table", clx}});
  }
  auto lyingPieces = [&](Mutator& m) {
    // Each round starts from a fresh, well-formed pair of streams, so the damage never accumulates
    // across rounds.
    auto [word, clx] = text_fixtures::PieceTableStreams(text_fixtures::kPieceTableSample);
    clx = m.Mutate(clx);
    // Half the rounds also overwrite one 32-bit field of the WordDocument stream with a value
    // below 0x100.
    if (m.Below(2)) text_fixtures::PutLe32(word, 0x26 + 33 * 8 + 4, static_cast<uint32_t>(m.Below(0x100)));
    // A quarter of the rounds overwrite one of three consecutive 16-bit fields starting at 0x20
    // with any 16-bit value.
    if (m.Below(4) == 0) text_fixtures::PutLe16(word, 0x20 + 2 * m.Below(3), static_cast<uint16_t>(m.Below(0x10000)));
    std::remove(dir.File("lie.doc").c_str());
    text_fixtures::WriteCompoundFile(dir.File("lie.doc"), {{"WordDocument", word}, {"1Table", clx}});
    return ReadBack(dir.File("lie.doc"));
  };
  Fuzz(VWordReader::Extract, {ReadBack(dir.File("pieces.doc"))}, 9, lyingPieces);
  // Word 6.0 files (fast-saved, their piece table in the one stream) and
  // Word 2.0 files (no compound file) whose fields and piece tables lie.
  auto lyingWord6 = [&](Mutator& m) {
    static const uint32_t kValues[] = {0, 0x300, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000};
    // One round in three builds the older format, which is written as the bare stream without a
    // compound file.
    const bool word2 = m.Below(3) == 0;
    std::string stream = text_fixtures::Word6Stream(static_cast<uint16_t>(m.Below(0x10000)), m.RandomBytes(m.Below(100)),
                                                    {m.RandomBytes(m.Below(50)), m.RandomBytes(m.Below(50))}, word2);
    for (size_t field : {0x0A, 0x18, 0x1C, 0x160, 0x164})
      if (m.Below(3) == 0) text_fixtures::PutLe32(stream, field, kValues[m.Below(5)] + static_cast<uint32_t>(m.Below(8)));
    // Half the rounds also get the random byte-level edits of Mutate on top of the field damage.
    stream = m.Below(2) ? m.Mutate(stream) : stream;
    std::remove(dir.File("lie.doc").c_str());
    if (word2) {
      TempDir::WriteFile(dir.File("lie.doc"), stream);
    } else {
      text_fixtures::WriteCompoundFile(dir.File("lie.doc"), {{"WordDocument", stream}});
    }
    return ReadBack(dir.File("lie.doc"));
  };
  text_fixtures::WriteCompoundFile(dir.File("word6.doc"),
                                   {{"WordDocument", text_fixtures::Word6Stream(0x0419, "old", {"new ", "text\r"})}});
  Fuzz(VWordReader::Extract, {ReadBack(dir.File("word6.doc"))}, 10, lyingWord6);
  // Statistics reading takes no text, so success returns 1 with an empty text, which passes any
  // limit; failure returns 0 and leaves the sentinel.
  Fuzz(
      [](const std::string& path, int32_t, std::string& text) {
        VDocumentFileInfo info;
        if (!VFileStatistics::GetWordStatistics("", path, info)) return 0;
        text.clear();
        return 1;
      },
      seeds, 2, lyingHeader);
}

TEST(ReadersFuzz, PresentationSummary) {
  TempDir dir;
  text_fixtures::Presentation show;
  show.slides = 5;
  show.notes = 1;
  text_fixtures::WritePresentation(dir.File("seed.ppt"), show);
  // The same adaptor as for Word statistics: 1 with an empty text on success, 0 with the text
  // untouched on failure.
  Fuzz(
      [](const std::string& path, int32_t, std::string& text) {
        VDocumentFileInfo info;
        if (!VFileStatistics::GetPowerPointStatistics(path, info)) return 0;
        text.clear();
        return 1;
      },
      {ReadBack(dir.File("seed.ppt"))}, 3);
}

TEST(ReadersFuzz, PropertySetInMemory) {
  TempDir dir;
  text_fixtures::Presentation show;
  show.slides = 5;
  show.bytes = 100;
  text_fixtures::WritePresentation(dir.File("seed.ppt"), show);
  VCompoundFile file;
  // The stream is taken from a generated presentation and must parse into 5 slides before fuzzing,
  // so every round damages a known-good seed.
  ASSERT_TRUE(file.Open(dir.File("seed.ppt")));
  uint64_t size = 0;
  std::string seed;
  ASSERT_TRUE(
      file.StreamSize("\x05"
                      "DocumentSummaryInformation",
                      size));
  ASSERT_TRUE(
      file.ReadStream("\x05"
                      "DocumentSummaryInformation",
                      0, size, seed));
  VDocumentSummary summary;
  ASSERT_TRUE(VPropertySet::ParseDocumentSummary(seed, summary));
  EXPECT_EQ(summary.slides, 5);
  Mutator mutator(8);
  int accepted = 0;
  for (int round = 0; round < 10 * kRounds; ++round) {
    // Copied exactly, so a read past the end is a read past the allocation.
    const std::string damaged = mutator.Mutate(seed);
    // summary is reused across rounds, and the bool result adds 1 for each damaged stream that
    // still parsed.
    accepted += VPropertySet::ParseDocumentSummary(damaged, summary);
  }
  ::testing::Test::RecordProperty("accepted", accepted);
}

TEST(ReadersFuzz, Rtf) {
  // Unbalanced braces, control words with negative, huge or missing parameters, binary runs,
  // code-page and font-charset changes, and raw bytes including NUL.
  const std::vector<std::string> pieces = {
      "{",
      "}",
      "\\",
      "\\par ",
      "\\'",
      "\\'e0",
      "\\'zz",
      "\\u1072?",
      "\\u-",
      "\\u99999999999 ",
      "\\bin",
      "\\bin5 ",
      "\\bin-3 ",
      "\\bin2147483647 ",
      "\\*",
      "\\*\\unknown ",
      "{\\fonttbl ",
      "\\pict ",
      "\\b0",
      "\\li-99999999999999999999 ",
      "\\" + std::string(40, 'k') + " ",
      "text ",
      "\r\n",
      "\x1A",
      "\\\n",
      "\\\r",
      std::string(1, '\0'),
      "\xE0\xFF",
      "\\uc2 ",
      "\\uc99999999 ",
      "\\uc-1 ",
      "\\ansicpg1250 ",
      "\\ansicpg932 ",
      "\\ansicpg-7 ",
      "\\ansicpg123456789 ",
      "{\\fonttbl{\\f1\\fcharset204 A;}{\\f2\\cpg866 B;}{\\f-3\\fcharset999 C;}}",
      "\\f1 ",
      "\\f2 ",
      "\\deff2 ",
      "\\cell ",
      "\\~",
      "\\_",
      "\\-",
      "\\emdash ",
      "{\\*\\fldinst HYPERLINK x}",
  };
  Fuzz(VRtfTextReader::ExtractRtf, {"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Hello\\par \\'e0\\u1072?{\\*\\x y}}"}, 4,
       [&](Mutator& m) { return "{\\rtf1 " + m.Soup(pieces, m.Below(200)); });
}

TEST(ReadersFuzz, Html) {
  // Broken and overlarge character references, conflicting charset declarations, byte-order marks,
  // cut UTF-8 sequences, unclosed script, style, comment and CDATA sections.
  const std::vector<std::string> pieces = {
      "<",
      ">",
      "<p>",
      "</p>",
      "&",
      "&#",
      "&#1072;",
      "&#x430;",
      "&#x;",
      "&#;",
      "&#99999999999;",
      "&amp;",
      "&lt",
      "&nbsp;",
      "&quot;",
      ";",
      "#",
      "\t",
      "  ",
      "\r\n",
      "\n\n",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
      "<meta http-equiv=Content-Type content=\"charset=utf-8\">",
      "<html>",
      "<HTML>",
      "\xD0\xB0",
      "\xF0\x9F\x98",
      "\xE0",
      "\xC2",
      std::string(1, '\0'),
      "text",
      "<script>",
      "</script>",
      "<STYLE>",
      "</style",
      "<!--",
      "-->",
      "<![CDATA[",
      "]]>",
      "<!DOCTYPE html>",
      "<meta charset=koi8-r>",
      "<meta charset=\"utf-16\">",
      "\xFF\xFE",
      std::string("<\0p\0>\0", 6),
      "<a title=\"",
      "='",
      "\"",
      "<span>",
      "&mdash;",
      "&#x1F600;",
  };
  // Unlike RTF, the soup gets no prefix, so the reader also sees inputs without any HTML or XML
  // start.
  Fuzz(HtmlReader,
       {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xD0\xB0&#1072;&lt;</a>", "<html><p>x &nbsp; y</p></html>"}, 5,
       [&](Mutator& m) { return m.Soup(pieces, m.Below(200)); });
}

TEST(ReadersFuzz, PlainText) {
  const std::string utf8 = Win1251ToUtf8("Текст");
  Fuzz([](const std::string& path, int32_t maxLength,
          std::string& text) { return VPlainTextReader::Extract(path, maxLength, text); },
       {"Текст", utf8, "\xEF\xBB\xBF" + utf8, "\xFF\xFE" + text_fixtures::Utf16Le(utf8), text_fixtures::Utf16Le(utf8)},
       6, [](Mutator& m) { return m.RandomBytes(m.Below(100)); });
}

TEST(ReadersFuzz, OpenOffice) {
  TempDir dir;
  text_fixtures::WriteZip(
      dir.File("seed.odt"),
      {{"mimetype", "application/vnd.oasis.opendocument.text"},
       {"content.xml", text_fixtures::OpenOfficeContent("<text:p>" + std::string(200, 'a') + "</text:p>")}});
  // With no extra generator, every round damages the one zip seed, header and directory included.
  Fuzz(VOpenOfficeReader::Extract, {ReadBack(dir.File("seed.odt"))}, 7);
}

TEST(ReadersFuzz, Excel) {
  // Workbook streams of three corpus files; one file keeps its workbook under the stream name
  // "Book", so both names are covered.
  const std::vector<std::string> streams = {CorpusStream("corpus/xls/poi-57925.xls", "Workbook"),
                                            CorpusStream("corpus/xls/poi-59074.xls", "Book"),
                                            CorpusStream("corpus/xls/tika-coffee.xls", "Workbook")};
  FuzzStream(VExcelReader::ExtractFromStream, streams, 10);
  // Whole files: the compound file around a damaged stream.
  TempDir dir;
  // Limit turns Fuzz's 0 into 16 MiB, while Survives checks the length only when maxLength is
  // above 0.
  Fuzz([](const std::string& path, int32_t maxLength,
          std::string& text) { return VExcelReader::Extract(path, Limit(maxLength), text); },
       {CorpusFile("corpus/xls/poi-57925.xls")}, 11, [&](Mutator& m) {
         std::remove(dir.File("w.xls").c_str());
         // Odd rounds wrap a damaged corpus stream in a well-formed compound file, so the reader
         // gets past the container to the stream.
         text_fixtures::WriteCompoundFile(dir.File("w.xls"), {{"Workbook", m.Mutate(streams[m.Below(3)])}});
         return ReadBack(dir.File("w.xls"));
       });
}

TEST(ReadersFuzz, PowerPoint) {
  FuzzStream(VPowerPointReader::ExtractFromStream,
             {CorpusStream("corpus/ppt/tika-testPPT.ppt", "PowerPoint Document"),
              CorpusStream("corpus/ppt/poi-bullets.ppt", "PowerPoint Document")},
             12);
  // Only mutations of the whole file here; the stream itself is fuzzed in memory above.
  Fuzz([](const std::string& path, int32_t maxLength,
          std::string& text) { return VPowerPointReader::Extract(path, Limit(maxLength), text); },
       {CorpusFile("corpus/ppt/poi-bullets.ppt")}, 13);
}

TEST(ReadersFuzz, Mail) {
  const std::vector<std::string> pieces = {
      "From: ",
      "To: a@b, =?koi8-r?B?8NLJ18XU?= <c@d>\r\n",
      "Subject: =?utf-8?Q?=D0=B0?=\r\n",
      "=?",
      "?=",
      "=?x-unknown?B?////?=",
      "Date: Mon, 05 Jan 2026 10:00:00 +0000\r\n",
      "MIME-Version: 1.0\r\n",
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n",
      "Content-Type: multipart/alternative; boundary=b\r\n",
      "Content-Type: message/rfc822\r\n",
      "Content-Type: text/html; charset=koi8-r\r\n",
      "Content-Type: text/plain; charset=unknown-charset\r\n",
      "Content-Type: application/octet-stream; name=\"x.xls\"\r\n",
      "Content-Disposition: attachment; filename=\"x.eml\"\r\n",
      "Content-Disposition: attachment; filename=\".\"\r\n",
      "Content-Transfer-Encoding: base64\r\n",
      "Content-Transfer-Encoding: quoted-printable\r\n",
      "Content-Transfer-Encoding: x-uuencode\r\n",
      "\r\n",
      "--b\r\n",
      "--b--\r\n",
      "=C0=",
      "=\r\n",
      "0JDQkdCS\r\n",
      "<p>text</p>",
      std::string(1, '\0'),
      "\xE0\xFF",
      "body text ",
      "begin 644 x.txt\r\n",
  };
  // Attached files are read back, as the extractor would read them.
  const VMailReader::AttachmentReader attachments = [](const std::string& path, const std::string&,
                                                       std::string& text) {
    // Reads back the first 100 bytes of each attached file and always succeeds, so attachment text
    // never makes the mail fail.
    text = TempDir::ReadFile(path).substr(0, 100);
    return true;
  };
  // Mutated real mails come first, then the soup rounds below, with their own seed.
  FuzzStream(
      [&](const std::string& bytes, size_t limit, std::string& text) {
        return VMailReader::ExtractFromBytes(bytes, limit, attachments, text);
      },
      {CorpusFile("corpus/eml/tika-testRFC822_multipart_attachments.eml"),
       CorpusFile("corpus/eml/mimekit-simple-embedded-message.eml"), CorpusFile("corpus/eml/mozilla-sample04.eml")},
      14);
  Mutator mutator(15);
  for (int round = 0; round < kRounds; ++round) {
    std::string text = "sentinel";
    // Soups of up to 79 pieces, under a limit of 1 MiB; this loop checks only the sentinel on
    // failure and a result of exactly 1 otherwise.
    const int result = VMailReader::ExtractFromBytes(mutator.Soup(pieces, mutator.Below(80)), 1 << 20, attachments, text);
    ASSERT_TRUE(result == 0 ? text == "sentinel" : result == 1) << "round " << round;
  }
}

TEST(ReadersFuzz, OfficeXml) {
  const std::vector<std::string> pieces = {
      "<w:p>", "</w:p>", "<w:t>", "</w:t>", "<a:t xml:space=\"preserve\">", "<t/>", "<c r=\"A1\" t=\"s\">", "<c t='n'>",
      "</c>", "<v>", "</v>", "<sheet name=\"", "\"/>", "&", "&#", "&#x430;", "&#99999999999;", "&amp;", "<", ">",
      "<!--", "-->", "<?xml?>", "<!DOCTYPE", "text", "\xD0\xB0", "\xF0", "<w:tab/>", "<w:br/>", "</si>", ":",
  };
  Mutator mutator(16);
  for (int round = 0; round < 5 * kRounds; ++round) {
    const std::string text = VOfficeXmlReader::PartText(mutator.Soup(pieces, mutator.Below(200)));
    // Allows 40 bytes of text per piece, and Below(200) gives at most 199 pieces, so 8000 bytes is
    // a bound the reader must stay within.
    ASSERT_LE(text.size(), 200u * 40) << "round " << round;
  }
  // Whole documents: a word-processing file and a spreadsheet, damaged as files through Limit.
  Fuzz([](const std::string& path, int32_t maxLength,
          std::string& text) { return VOfficeXmlReader::Extract(path, Limit(maxLength), text); },
       {CorpusFile("data/filters/tika-testWORD.docx"), CorpusFile("data/filters/tika-testEXCEL.xlsx")}, 17);
}

// The zip directory that the archive bombs are checked on, over damaged
// archives held exactly in memory (a read past them is refused, one past
// a buffer of the directory's is the sanitizer's to see): every read
// stays inside the file, the lookups end, and in an archive the overlap
// check lets open no byte is the data of two entries.
TEST(ReadersFuzz, ZipDirectory) {
  const std::vector<std::string> seeds = {
      CorpusFile("data/filters/tika-testWORD.docx"),
      text_fixtures::RawZip({{"a/b.xml", "alpha"}, {"a/", ""}, {"A/c", "gamma", false}, {"d.xml", "", true, 0}}),
  };
  Mutator mutator(19);
  for (int round = 0; round < kRounds; ++round) {
    const std::string bytes = mutator.Mutate(seeds[round % seeds.size()]);
    const VZipDirectory::ReadAt read = [&](uint64_t offset, size_t size, unsigned char* out) {
      // Written as remaining room rather than offset + size, so it cannot wrap: with 100 bytes,
      // offset 90 and size 20, 10 < 20 refuses the read.
      if (offset > bytes.size() || bytes.size() - offset < size) return false;
      std::copy_n(bytes.data() + offset, size, out);
      return true;
    };
    VZipDirectory directory;
    // A directory that does not read is skipped; the round has nothing else to check.
    if (!directory.Read(read, bytes.size())) continue;
    // A central-directory record has a fixed part of 46 bytes, so no directory can hold more
    // entries than the file has 46-byte slices.
    ASSERT_LE(directory.Entries().size(), bytes.size() / 46) << "round " << round;
    std::vector<std::pair<uint64_t, uint64_t>> data;
    for (const VZipDirectory::Entry& entry : directory.Entries()) {
      VZipDirectory::Data where;
      if (!directory.DataOf(entry, where)) continue;
      // Checked as room against what remains past at, so a huge at plus room cannot wrap around
      // and pass.
      ASSERT_TRUE(where.at <= bytes.size() && where.room <= bytes.size() - where.at) << "round " << round;
      // Empty spans are left out, since they cannot overlap anything.
      if (where.room > 0) data.emplace_back(where.at, where.at + where.room);
    }
    if (!directory.EntriesOverlap()) {
      std::sort(data.begin(), data.end());
      // After sorting by start, each span must end at or before the next one starts.
      for (size_t i = 1; i < data.size(); ++i) ASSERT_LE(data[i - 1].second, data[i].first) << "round " << round;
    }
    // The lookups' answers are ignored: each call only has to return without reading out of
    // bounds.
    for (const char* name : {"word/document.xml", "a/b.xml", "a", "A/c", "d.xml", "", "/"}) {
      (void)directory.FindPath(name, VZipArchive::kMaxFolderDepth);
      (void)directory.FindChild(name);
    }
  }
}

// Members of damaged archives read through the zip reader: a read gives
// no more than its limit, and nothing past the floor unpacks to more than
// the ratio times the whole file.
TEST(ReadersFuzz, ZipMembers) {
  std::string body;
  // 300 identical paragraphs make a member that compresses well.
  for (int k = 0; k < 300; ++k) body += "<w:p><w:r><w:t>alpha bravo</w:t></w:r></w:p>";
  const std::vector<std::string> seeds = {
      CorpusFile("data/filters/tika-testWORD.docx"),
      text_fixtures::RawZip({{"word/document.xml", body}, {"a/b.xml", "beta", false}, {"d.xml", "", true, 0}}),
  };
  // A member past the floor, a thousandfold: in a few rounds only, each
  // unpacks megabytes.
  const std::string bomb = text_fixtures::RawZip({{"a.xml", "alpha"}, {"c.xml", std::string(6u << 20, ' ')}});
  TempDir dir("dksrv-fuzz");
  const std::string path = dir.File("damaged.zip");
  Mutator mutator(20);
  int members = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Rounds 49, 99 and so on damage the bomb, whose large member only a few rounds unpack.
    const std::string bytes = mutator.Mutate(round % 50 == 49 ? bomb : seeds[round % seeds.size()]);
    WriteFresh(path, bytes);
    // No deadline and no byte cap, so only the archive's own limits bound what a member unpacks
    // to.
    VExtractionBudget budget(VExtractionBudget::kNoDeadline, UINT64_MAX);
    VExtractionBudget::Scope scope(budget);
    VZipArchive archive;
    if (!archive.Open(path)) continue;
    // Every third round reads members under a limit of 0 to 99 bytes, 0 included.
    const uint64_t limit = round % 3 == 0 ? mutator.Below(100) : UINT64_MAX;
    for (const std::string& name : archive.MemberPaths(50)) {
      std::string member;
      if (!archive.ReadMemberPath(name, member, limit)) continue;
      ++members;
      ASSERT_LE(member.size(), limit) << "round " << round;
      // A member may always reach kInflateFloor; past it, no more than kMaxInflateRatio times the
      // archive's size.
      ASSERT_LE(member.size(), std::max<uint64_t>(VZipArchive::kInflateFloor,
                                                  VZipArchive::kMaxInflateRatio * bytes.size()))
          << "round " << round;
    }
  }
  ::testing::Test::RecordProperty("members", members);
}

TEST(ReadersFuzz, Pdf) {
  // Poppler is fuzzed by its own project; these rounds check what the
  // filter adds around it, and each one is slow.
  Fuzz([](const std::string& path, int32_t maxLength,
          std::string& text) { return VPdfTextReader::Extract(path, Limit(maxLength), text); },
       {CorpusFile("data/filters/tika-testPDF.pdf")}, 18, nullptr, kRounds / 10);
}

// What the extraction helper sends back is read as untrusted as a file:
// damaged frames of results are refused or give results within their job's
// bounds, never a read past the bytes or a claim past the bounds.
TEST(ReadersFuzz, HelperReplies) {
  VTextJob job;
  job.path = "/a.txt";
  job.keywordCount = 5;
  job.annotationLength = 20;
  job.inlineLimit = 100;
  // The cap FromReply is given for the text length of a result.
  constexpr uint64_t kCap = 1000;
  VTextJobResult sample;
  sample.haveText = true;
  sample.textLength = 500;
  sample.textInCompanion = true;
  sample.keywords = "one, two";
  sample.annotation = "An annotation";
  sample.haveStatistics = true;
  // The seed is the full frame of a valid reply, header included, so rounds damage both the header
  // and the body.
  const std::string seed = sample.Reply().Frame();
  Mutator mutator(63);
  int accepted = 0;
  for (int round = 0; round < 10 * kRounds; ++round) {
    const std::string damaged = mutator.Mutate(seed);
    if (damaged.size() < VHelperMessage::kHeaderSize) continue;
    char header[VHelperMessage::kHeaderSize];
    std::copy(damaged.begin(), damaged.begin() + VHelperMessage::kHeaderSize, header);
    uint32_t length = 0;
    // Frames whose header does not decode, or claims more than kMaxMessage, are refused here.
    if (!VHelperMessage::ReadHeader(header, VHelperMessage::kMaxMessage, length)) continue;
    // Copied exactly, so a read past the end is a read past the allocation.
    const std::string body = damaged.substr(VHelperMessage::kHeaderSize, length);
    VHelperMessage reply;
    if (!VHelperMessage::Parse(body, reply)) continue;
    VTextJobResult result;
    if (!VTextJobResult::FromReply(reply, job, kCap, result)) continue;
    ++accepted;
    // Bounds taken from the job: a text length up to kCap, keywords up to 5 times 57 (285 bytes),
    // an annotation up to 42 bytes.
    ASSERT_LE(result.textLength, kCap) << "round " << round;
    ASSERT_LE(result.keywords.size(), 5u * 57u) << "round " << round;
    ASSERT_LE(result.annotation.size(), 42u) << "round " << round;
    // Text may be held in a companion file only when longer than the job's inline limit of 100.
    ASSERT_TRUE(!result.textInCompanion || result.textLength > job.inlineLimit) << "round " << round;
  }
  ::testing::Test::RecordProperty("accepted", accepted);
}
