// The Office Open XML reader against the worst shapes a client can upload:
// parts whose tags, nesting or '&'s cost a naive reader the square of their
// length, a member paid for from the extraction's budget at every read, and
// a part named again, read once.
#include "text/VOfficeXmlReader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "text/TextFixtures.h"
#include "text/VExtractionBudget.h"
#include "text/VZipArchive.h"

namespace {

constexpr uint64_t kMiB = 1u << 20;

// The reader's answer for the file at `path`, or a failure when it does not
// come: a reader that never ends cannot be stopped, so the test program ends.
int ExtractWaiting(const std::string& path, std::string& text) {
  auto result = std::async(std::launch::async, [&] {
    VExtractionBudget unbounded;
    VExtractionBudget::Scope scope(unbounded);
    return VOfficeXmlReader::Extract(path, 32 * kMiB, text);
  });
  if (!WaitFor([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; })) {
    ADD_FAILURE() << path << " is still being read";
    std::_Exit(1);
  }
  return result.get();
}

TEST(VOfficeXmlReader, WorstShapesAreReadInOnePass) {
  struct Case {
    void (*write)(const std::string& path, uint64_t count);
    const char* name;
    uint64_t count;
    int extracted;
    const char* textStarts;  // when extracted
    size_t textBytes;        // at least
  };
  // Each takes a reader that searches to the end of the part per tag or per
  // '&' minutes to hours; read in one pass, a second or so.
  const Case cases[] = {
      {text_fixtures::WriteAmpersandsDocx, "a.docx", 4000000, 1, "&&&&", 4000000},
      {text_fixtures::WriteNestedDocx, "n.docx", 1000000, 0, "", 0},
      // Within the bound of what a part may unpack to at any ratio.
      {text_fixtures::WriteEmptySharedStringsXlsx, "s.xlsx", 300000, 1, "S\n", 300000},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.File(c.name);
    c.write(path, c.count);
    std::string text = "unchanged";
    EXPECT_EQ(ExtractWaiting(path, text), c.extracted) << c.name;
    if (c.extracted == 0) {
      EXPECT_EQ(text, "unchanged") << c.name;
      continue;
    }
    EXPECT_EQ(text.rfind(c.textStarts, 0), 0u) << c.name;
    EXPECT_GE(text.size(), c.textBytes) << c.name;
  }
}

// A member read again is paid for at every read: a budget of 32 MiB pays
// for eight reads of a 4 MiB member, and then no more.
TEST(VOfficeXmlReader, AMemberIsPaidForAtEveryRead) {
  TempDir dir;
  const std::string path = dir.File("one.docx");
  const std::string paragraph = "<w:p><w:r><w:t>word</w:t></w:r></w:p>";
  text_fixtures::WriteSharedMemberZip(path, {"word/header1.xml"}, paragraph + std::string(4096 - paragraph.size(), ' '),
                                      4 * kMiB / 4096);
  VExtractionBudget budget(VExtractionBudget::kNoDeadline, 32 * kMiB);
  VExtractionBudget::Scope scope(budget);
  VZipArchive archive;
  ASSERT_TRUE(archive.Open(path));
  std::vector<bool> read;
  for (int k = 0; k < 12; ++k) {
    std::string bytes;
    read.push_back(archive.ReadMemberPath("word/header1.xml", bytes, VOfficeXmlReader::kMaxPartBytes));
    if (read.back()) {
      EXPECT_EQ(bytes.size(), 4 * kMiB);
    }
  }
  std::vector<bool> expected(12, false);
  std::fill(expected.begin(), expected.begin() + 8, true);
  EXPECT_EQ(read, expected);
  EXPECT_EQ(budget.Hit(), VExtractionBudget::Bound::InflatedBytes);
  EXPECT_LE(budget.InflatedBytes(), 32 * kMiB + 64 * 1024) << "no read goes on past the bound";
}

// A part the archive names several times, or in another letter case, is one
// part: the reader reads it once (the member the name finds, the last of
// them), not once per name.
TEST(VOfficeXmlReader, APartNamedAgainIsReadOnce) {
  TempDir dir;
  const std::string path = dir.File("again.docx");
  auto document = [](const char* word) {
    return text_fixtures::DocxDocument(std::string("<w:p><w:r><w:t>") + word + "</w:t></w:r></w:p>");
  };
  text_fixtures::WriteFileBytes(path, text_fixtures::RawZip({{"[Content_Types].xml", "<Types/>"},
                                                             {"word/document.xml", document("first")},
                                                             {"word/document.xml", document("second")},
                                                             {"WORD/Document.xml", document("third")}}));
  std::string text;
  ASSERT_EQ(ExtractWaiting(path, text), 1);
  EXPECT_EQ(text, "third\n\n");
}

}  // namespace
