// The Office Open XML reader against the worst shapes a client can upload:
// parts whose tags, nesting or '&'s cost a naive reader the square of their
// length, and an archive whose many names share one member, paid for from
// the extraction's budget at every name.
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
      {text_fixtures::WriteEmptySharedStringsXlsx, "s.xlsx", 1000000, 1, "S\n", 1000000},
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

// 64 names of one 4 MiB member: a budget of 32 MiB pays for eight reads,
// whichever names they go by, and then no more.
TEST(VOfficeXmlReader, AMemberSharedByManyNamesIsPaidForAtEveryName) {
  TempDir dir;
  const std::string path = dir.File("shared.docx");
  std::vector<std::string> names;
  for (int k = 1; k <= 64; ++k) names.push_back("word/header" + std::to_string(k) + ".xml");
  const std::string paragraph = "<w:p><w:r><w:t>word</w:t></w:r></w:p>";
  text_fixtures::WriteSharedMemberZip(path, names, paragraph + std::string(4096 - paragraph.size(), ' '),
                                      4 * kMiB / 4096);

  VExtractionBudget budget(VExtractionBudget::kNoDeadline, 32 * kMiB);
  {
    VExtractionBudget::Scope scope(budget);
    VZipArchive archive;
    ASSERT_TRUE(archive.Open(path));
    std::vector<bool> read;
    for (const std::string& name : names) {
      std::string bytes;
      read.push_back(archive.ReadMemberPath(name, bytes, VOfficeXmlReader::kMaxPartBytes));
      if (read.back()) {
        EXPECT_EQ(bytes.size(), 4 * kMiB) << name;
      }
    }
    std::vector<bool> expected(names.size(), false);
    std::fill(expected.begin(), expected.begin() + 8, true);
    EXPECT_EQ(read, expected);
  }
  EXPECT_EQ(budget.Hit(), VExtractionBudget::Bound::InflatedBytes);
  EXPECT_LE(budget.InflatedBytes(), 32 * kMiB + 64 * 1024) << "no read goes on past the bound";

  // The reader gives no text for it, not the text of the names it could pay for.
  VExtractionBudget second(VExtractionBudget::kNoDeadline, 32 * kMiB);
  VExtractionBudget::Scope scope(second);
  std::string text = "unchanged";
  EXPECT_EQ(VOfficeXmlReader::Extract(path, 32 * kMiB, text), 0);
  EXPECT_EQ(text, "unchanged");
  EXPECT_EQ(second.Hit(), VExtractionBudget::Bound::InflatedBytes);
}

}  // namespace
