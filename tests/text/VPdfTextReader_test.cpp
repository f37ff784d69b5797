// The PDF text reader against pages whose content never ends: small files
// written here whose one Flate-compressed content stream holds millions of
// text lines, read under a budget whose clock the tests drive.
#include "text/VPdfTextReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "text/TextFixtures.h"
#include "text/VExtractionBudget.h"

namespace {

// `lines` lines of text, one below the other: most of an endless page's
// lines fall below the page, where the layout drops them, so reading them
// all is no slower than reading a long file's pages.
std::string EndlessPage(size_t lines, const std::string& words) {
  std::string content = "BT /F1 10 Tf 12 TL 20 780 Td\n";
  const std::string line = "(" + words + ") Tj T*\n";
  content.reserve(content.size() + lines * line.size() + 4);
  for (size_t i = 0; i < lines; ++i) content += line;
  return content + "ET\n";
}

// `lines` lines of text, each drawn on the page (they wrap round its height).
std::string TextLines(size_t lines, const std::string& words) {
  std::string content = "BT /F1 10 Tf\n";
  for (size_t i = 0; i < lines; ++i) {
    content += "1 0 0 1 20 " + std::to_string(20 + (i % 60) * 12) + " Tm (" + words + ") Tj\n";
  }
  return content + "ET\n";
}

// A budget whose clock counts the calls to it and moves `step` ahead at each.
struct CountingBudget {
  explicit CountingBudget(std::chrono::milliseconds time, std::chrono::milliseconds step = {})
      : budget(time, UINT64_MAX, [this, step] {
          ++calls;
          return VExtractionBudget::TimePoint{} + step * calls;
        }) {}
  long calls = 0;
  VExtractionBudget budget;
};

}  // namespace

TEST(VPdfTextReader, PagesAreReadOnlyUntilTheTextIsComplete) {
  // Poppler asks the reader between the operators of a page's content
  // whether to go on: a page is read only until the caller's text is
  // complete. A page past the layout bound is read in content order, its
  // words kept, and the pages after it are read.
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    size_t limit;
    std::vector<const char*> words;
  };
  const Case cases[] = {
      // 20 MB unpacked, 50 KB in the file; reading all of its two million
      // operators would ask about once per few of them.
      {"a million lines in one content stream", {EndlessPage(1000000, "Hello world")}, 64 * 1024, {"Hello world"}},
      // 44,000 characters, past kMaxLayoutCharacters.
      {"a page past the layout bound",
       {TextLines(4000, "Alpha omega"), TextLines(3, "second page")},
       1 << 20,
       {"Alpha omega", "second page"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("lines.pdf");
    TempDir::WriteFile(path, text_fixtures::PdfOfPages(c.pages));
    CountingBudget counting(std::chrono::hours(1));
    VExtractionBudget::Scope scope(counting.budget);
    const long before = counting.calls;
    std::string text;
    ASSERT_EQ(VPdfTextReader::Extract(path, c.limit, text), 1);
    EXPECT_LE(text.size(), c.limit);
    for (const char* word : c.words) EXPECT_NE(text.find(word), std::string::npos) << word;
    EXPECT_GT(counting.calls - before, 2);
    EXPECT_LT(counting.calls - before, 100000);
  }
}

TEST(VPdfTextReader, ASpentBudgetStopsTheFileAndGivesNoText) {
  struct Case {
    const char* name;
    std::vector<std::string> pages;
  };
  const Case cases[] = {
      {"inside one endless page", {EndlessPage(1000000, "Hello world")}},
      {"between many pages", std::vector<std::string>(400, TextLines(20, "Hello world"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("slow.pdf");
    TempDir::WriteFile(path, text_fixtures::PdfOfPages(c.pages));
    // Each look at the clock moves it a second on: the deadline passes at the
    // hundredth.
    CountingBudget counting(std::chrono::seconds(100), std::chrono::seconds(1));
    VExtractionBudget::Scope scope(counting.budget);
    std::string text = "kept";
    EXPECT_EQ(VPdfTextReader::Extract(path, 32 << 20, text), 0);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(counting.budget.Hit(), VExtractionBudget::Bound::Time);
    EXPECT_LT(counting.calls, 1000);
  }
}

TEST(VPdfTextReader, ContentThatUnpacksPastItsBoundsIsNotParsed) {
  // Poppler holds one operator of a page's content whole: a single string of
  // 65 MiB, 65 KB in the file, would be held at once.
  const std::string huge = "BT /F1 10 Tf 20 700 Td (" + std::string(VPdfTextReader::kMaxPageContentBytes, 'q') +
                           ") Tj ET\n";
  const std::string drawsForm = "/Fm0 Do\n";
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    std::vector<std::string> forms;
    uint64_t inflatedBytes;
    int result;
    VExtractionBudget::Bound hit;
  };
  const Case cases[] = {
      // The page gives no text, the next one is read.
      {"a page past its own bound", {huge, TextLines(3, "second page")}, {}, UINT64_MAX, 1,
       VExtractionBudget::Bound::None},
      // Every page names the form: none gives text.
      {"a form past the bound", {drawsForm, TextLines(3, "second page")}, {huge}, UINT64_MAX, 0,
       VExtractionBudget::Bound::None},
      {"pages past the budget's inflated bytes",
       std::vector<std::string>(3, TextLines(60, "Hello world")),
       {},
       2000,
       0,
       VExtractionBudget::Bound::InflatedBytes},
      // Every page names the form: it is unpacked once.
      {"a form many pages name, within the budget once",
       {TextLines(1, "second page"), drawsForm, drawsForm, drawsForm},
       {TextLines(3000, "Hello world")},
       200000,
       1,
       VExtractionBudget::Bound::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("packed.pdf");
    TempDir::WriteFile(path, text_fixtures::PdfOfPages(c.pages, c.forms));
    VExtractionBudget budget(std::chrono::hours(1), c.inflatedBytes);
    VExtractionBudget::Scope scope(budget);
    std::string text = "kept";
    ASSERT_EQ(VPdfTextReader::Extract(path, 32 << 20, text), c.result);
    EXPECT_EQ(budget.Hit(), c.hit);
    if (c.result == 1) {
      EXPECT_NE(text.find("second page"), std::string::npos);
      EXPECT_EQ(text.find("qqq"), std::string::npos);
    } else {
      EXPECT_EQ(text, "kept");
    }
  }
}
