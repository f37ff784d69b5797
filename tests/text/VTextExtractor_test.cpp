#include "text/VTextExtractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "wire/VDocumentFileInfo.h"
#include "platform/CodePage.h"
#include "support/TempDir.h"
#include "text/TextFixtures.h"
#include "text/VExtractionBudget.h"

namespace fs = std::filesystem;

namespace {

// A program folder with its IndexDll and extensions.ini.
class ServiceFolder {
 public:
  ServiceFolder() { fs::create_directories(m_dir.File("IndexDll")); }
  std::string Path() const { return m_dir.Path(); }
  std::string File(const std::string& name) const { return m_dir.File(name); }
  void AddPlugin(const std::string& name) const {
    fs::copy_file(std::string(TEXT_PLUGIN_DIR) + "/" + name + ".so", m_dir.File("IndexDll/" + name + ".so"));
  }
  void Overrides(const std::string& lines) const {
    TempDir::WriteFile(m_dir.File("extensions.ini"), "[Other]\nxyz=txt\n[Extensions override]\n" + lines);
  }
  std::string Log() const { return TempDir::ReadFile(m_dir.File("IndexDll/IndexDll.log")); }

 private:
  TempDir m_dir;
};

std::string Extract(const VTextExtractor& extractor, const std::string& path, const std::string& extension,
                    int32_t maxLength = 0) {
  std::string text = "unchanged";
  return extractor.GetDocumentText(path, maxLength, text, extension) ? text : "failed";
}

}  // namespace

TEST(VTextExtractor, NothingResolvesBeforeTheTablesAreBuilt) {
  ServiceFolder folder;
  TempDir::WriteFile(folder.File("a.txt"), "text");
  VTextExtractor extractor(folder.Path());
  EXPECT_EQ(Extract(extractor, folder.File("a.txt"), ".txt"), "failed");
  EXPECT_FALSE(extractor.CanProcess(".txt"));
  extractor.LoadPlugins();
  EXPECT_EQ(Extract(extractor, folder.File("a.txt"), ".txt"), "text");
}

TEST(VTextExtractor, EachKindGivesItsTextKeywordsAnnotationAndStatistics) {
  ServiceFolder folder;
  VTextExtractor extractor(folder.Path());
  extractor.LoadPlugins();
  const std::string russian = "Договор поставки. Поставщик передаёт товар, покупатель оплачивает товар.";
  const std::string utf8 = Win1251ToUtf8(russian);

  text_fixtures::WordDocument doc;
  doc.text = russian + "\r";
  doc.words = 9;
  doc.pages = 1;
  text_fixtures::WriteWordDocument(folder.File("d.doc"), doc);
  text_fixtures::WordDocument unicodeDoc;
  unicodeDoc.text = text_fixtures::Utf16Le(utf8);
  unicodeDoc.words = 7;
  unicodeDoc.pages = 2;
  text_fixtures::WriteWordDocument(folder.File("u.doc"), unicodeDoc);
  TempDir::WriteFile(folder.File("r.rtf"), "{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}\\f0 " + russian + "}");
  TempDir::WriteFile(folder.File("h.html"), "<html><body><p>" + russian + "</p></body></html>");
  TempDir::WriteFile(folder.File("x.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><doc><p>" + utf8 + "</p></doc>");
  TempDir::WriteFile(folder.File("w.txt"), russian);
  TempDir::WriteFile(folder.File("8.txt"), utf8);
  TempDir::WriteFile(folder.File("16.txt"), "\xFF\xFE" + text_fixtures::Utf16Le(utf8));
  text_fixtures::WriteZip(folder.File("o.odt"),
                          {{"mimetype", "application/vnd.oasis.opendocument.text"},
                           {"content.xml", text_fixtures::OpenOfficeContent("<text:p>" + utf8 + "</text:p>")}});
  fs::copy_file(folder.File("o.odt"), folder.File("o.sxw"));

  // Word files take their statistics from the document's own properties,
  // every other file from its text (8 words, 1 page).
  struct Case {
    const char* file;
    const char* extension;
    std::string text;
    int words, pages;
  } cases[] = {
      {"d.doc", ".doc", russian + "\r", 9, 1},
      {"u.doc", ".DOC", russian, 7, 2},
      {"r.rtf", ".rtf", russian, 8, 1},
      {"h.html", ".html", " " + russian + " ", 8, 1},
      {"h.html", ".htm", " " + russian + " ", 8, 1},
      {"x.xml", ".xml", " " + russian + " ", 8, 1},
      {"w.txt", ".txt", russian, 8, 1},
      {"8.txt", ".txt", russian, 8, 1},
      {"16.txt", ".txt", russian, 8, 1},
      {"o.odt", ".odt", "\n" + russian + " ", 8, 1},
      {"o.sxw", ".sxw", "\n" + russian + " ", 8, 1},
  };
  for (const Case& c : cases) {
    const std::string text = Extract(extractor, folder.File(c.file), c.extension);
    EXPECT_EQ(text, c.text) << c.file;
    std::string keywords, annotation;
    extractor.GetKeywords(text, 2, keywords);
    EXPECT_EQ(keywords, "договор, товар") << c.file;
    extractor.GetAnnotation(text, 17, annotation);
    EXPECT_EQ(annotation, text[0] == ' ' ? " Договор поставки" : "Договор поставки.") << c.file;
    VDocumentFileInfo info;
    ASSERT_TRUE(extractor.GetFileStatistics(text, folder.File(c.file), info, c.extension)) << c.file;
    EXPECT_EQ(+info.DFIWords, c.words) << c.file;
    EXPECT_EQ(+info.DFIPages, c.pages) << c.file;
  }

  // Formats read only by the document filters: files without text give none.
  text_fixtures::WriteCompoundFile(folder.File("s.xls"), {{"Workbook", "cells"}});
  text_fixtures::WritePresentation(folder.File("p.ppt"), {});
  EXPECT_EQ(Extract(extractor, folder.File("s.xls"), ".xls"), "failed");
  EXPECT_EQ(Extract(extractor, folder.File("p.ppt"), ".ppt"), "failed");
  EXPECT_TRUE(extractor.IsIFilterExtension(".XLS"));
  EXPECT_EQ(Extract(extractor, folder.File("w.txt"), ".unknown"), "failed");
}

TEST(VTextExtractor, HyphenatedLineBreaksAreJoined) {
  ServiceFolder folder;
  VTextExtractor extractor(folder.Path());
  extractor.LoadPlugins();
  TempDir::WriteFile(folder.File("h.txt"), "perе-\r\nнос, пере-\nнос, пере-\rнос - тире");
  EXPECT_EQ(Extract(extractor, folder.File("h.txt"), ".txt"), "perенос, перенос, перенос - тире");
}

// The extraction's budget, on a clock that moves one millisecond at each
// look: spent before the file is opened, or while a reader is in the middle
// of it (after a few of its looks), the file gives no text, not the part
// read so far.
TEST(VTextExtractor, AReaderThatSpendsItsBudgetGivesNoText) {
  ServiceFolder folder;
  folder.Overrides("docx=filter\n");
  VTextExtractor extractor(folder.Path());
  extractor.LoadPlugins();
  std::string prose;
  while (prose.size() < 300000) prose += "supplier delivers equipment ";
  TempDir::WriteFile(folder.File("a.txt"), prose);
  TempDir::WriteFile(folder.File("a.html"), "<html><body><p>" + prose + "</p></body></html>");
  text_fixtures::WriteZip(folder.File("a.odt"),
                          {{"content.xml", text_fixtures::OpenOfficeContent("<text:p>" + prose + "</text:p>")}});
  text_fixtures::WriteOfficeXml(folder.File("a.docx"),
                                {{"word/document.xml", text_fixtures::DocxDocument("<w:p><w:r><w:t>" + prose +
                                                                                   "</w:t></w:r></w:p>")}});
  text_fixtures::WriteNestedDocx(folder.File("n.docx"), 100000);
  struct Case {
    const char* file;
    const char* extension;
    int looks;  // that the budget allows
    bool hasText;
  };
  const Case cases[] = {
      {"a.txt", ".txt", 0, true},     {"a.html", ".html", 0, true}, {"a.odt", ".odt", 0, true},
      {"a.docx", ".docx", 0, true},   {"a.html", ".html", 2, true},  // between its tags
      {"a.odt", ".odt", 2, true},     // between the pieces of its member
      {"a.docx", ".docx", 3, true},   // the same, through the filters
      {"n.docx", ".docx", 20, false},  // between the tags of its part
  };
  for (const Case& c : cases) {
    const std::string path = folder.File(c.file);
    // Unbounded, the file gives its text (or none).
    EXPECT_EQ(Extract(extractor, path, c.extension) != "failed", c.hasText) << c.file;
    int64_t ticks = 0;
    const auto start = VExtractionBudget::TimePoint{};
    VExtractionBudget budget(std::chrono::milliseconds(c.looks + 1), UINT64_MAX,
                             [&] { return start + std::chrono::milliseconds(++ticks); });
    VExtractionBudget::Scope scope(budget);
    EXPECT_EQ(Extract(extractor, path, c.extension), "failed") << c.file << " after " << c.looks;
    EXPECT_EQ(budget.Hit(), VExtractionBudget::Bound::Time) << c.file << " after " << c.looks;
  }
}

// No file gives more text than the bound of extensions.ini, whatever the
// caller allows; a missing or broken value keeps the default.
TEST(VTextExtractor, TextOfOneFileIsBounded) {
  ServiceFolder folder;
  TempDir::WriteFile(folder.File("a.txt"), std::string(100, 'a'));
  TempDir::WriteFile(folder.File("a.html"), "<p>" + std::string(100, 'h') + "</p>");
  text_fixtures::WriteZip(folder.File("a.odt"),
                          {{"content.xml", text_fixtures::OpenOfficeContent("<text:p>" + std::string(100, 'o') +
                                                                            "</text:p>")}});
  const struct {
    const char* settings;
    int32_t bound;
  } cases[] = {
      {"[Text]\nMaxTextSize=10\n", 10},
      {"[Text]\n MaxTextSize = 20 \n", 20},
      {"[Text]\nMaxTextSize=-5\n", VTextExtractor::kDefaultMaxTextSize},
      {"[Text]\nMaxTextSize=many\n", VTextExtractor::kDefaultMaxTextSize},
      {"[Other]\nMaxTextSize=10\n", VTextExtractor::kDefaultMaxTextSize},
  };
  for (const auto& c : cases) {
    TempDir::WriteFile(folder.File("extensions.ini"), c.settings);
    VTextExtractor extractor(folder.Path());
    extractor.LoadPlugins();
    EXPECT_EQ(extractor.MaxTextSize(), c.bound) << c.settings;
    const size_t expected = std::min<size_t>(100, static_cast<size_t>(c.bound));
    EXPECT_EQ(Extract(extractor, folder.File("a.txt"), ".txt").size(), expected) << c.settings;
    EXPECT_EQ(Extract(extractor, folder.File("a.txt"), ".txt", 5).size(), std::min<size_t>(5, expected));
    EXPECT_LE(Extract(extractor, folder.File("a.odt"), ".odt").size(), std::min<size_t>(102, static_cast<size_t>(c.bound)))
        << c.settings;
    // " hhh...h ": the text of the page, with a blank at each tag.
    EXPECT_EQ(Extract(extractor, folder.File("a.html"), ".html").size(),
              std::min<size_t>(102, static_cast<size_t>(c.bound)))
        << c.settings;
  }
}

TEST(VTextExtractor, OverridesMakeAliasesAndFilterEntries) {
  ServiceFolder folder;
  folder.Overrides("XYZ=DOC\nabc=filter\nrtf=txt\nqqq=nothing\nno line here\n; comment=doc\n");
  VTextExtractor extractor(folder.Path());
  extractor.LoadPlugins();

  text_fixtures::WordDocument doc;
  doc.text = "word text";
  text_fixtures::WriteWordDocument(folder.File("file.xyz"), doc);
  EXPECT_EQ(Extract(extractor, folder.File("file.xyz"), ".xyz"), "word text");
  std::string handler, resolved;
  ASSERT_TRUE(extractor.ResolveHandler(".XyZ", handler, resolved));
  EXPECT_EQ(handler, "");
  EXPECT_EQ(resolved, ".doc");

  EXPECT_TRUE(extractor.IsIFilterExtension(".abc"));
  // The filters know a Word file by its streams, whatever its name.
  EXPECT_EQ(Extract(extractor, folder.File("file.xyz"), ".abc"), "word text");
  TempDir::WriteFile(folder.File("plain.xyz"), "no filter reads this");
  EXPECT_EQ(Extract(extractor, folder.File("plain.xyz"), ".abc"), "failed");

  TempDir::WriteFile(folder.File("r.rtf"), "{\\rtf1 x}");
  EXPECT_EQ(Extract(extractor, folder.File("r.rtf"), ".rtf"), "{\\rtf1 x}");  // read as text now
  EXPECT_FALSE(extractor.ResolveHandler(".qqq", handler, resolved));
  EXPECT_FALSE(extractor.ResolveHandler(".comment", handler, resolved));
  EXPECT_FALSE(extractor.ResolveHandler(".; comment", handler, resolved));

  const std::string log = folder.Log();
  EXPECT_NE(log.find("Произведено переопределение обработчика расширения: .rtf.\r\r\n Будет использован вариант: "
                     ".txt.\r\r\n Старое значение: \r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Не найдено обработчика для назначения расширению: .qqq.\r\r\n значения: .nothing"),
            std::string::npos);
  EXPECT_EQ(log.find(".xyz"), std::string::npos);  // a new entry is not logged
  EXPECT_EQ(log.compare(0, 10, "Запись от "), 0);
}

TEST(VTextExtractor, PluginsFromIndexDll) {
  ServiceFolder folder;
  for (const char* name : {"plugin_good", "plugin_long_list", "plugin_no_description"}) folder.AddPlugin(name);
  folder.Overrides("foo=tst\n");
  VTextExtractor extractor(folder.Path());
  extractor.LoadPlugins();

  TempDir::WriteFile(folder.File("a.bin"), "content with hy-\nphen");
  EXPECT_EQ(Extract(extractor, folder.File("a.bin"), ".TST"), "[.TST]content with hyphen");
  EXPECT_EQ(Extract(extractor, folder.File("a.bin"), ".pdf"), "[.pdf]content with hyphen");
  EXPECT_EQ(Extract(extractor, folder.File("a.bin"), ".foo"), "[.tst]content with hyphen");  // the alias target
  EXPECT_TRUE(extractor.CanProcess(".tst"));

  // The 300-byte list was asked for a second time and registered whole.
  std::string handler, resolved;
  for (const char* extension : {".x001", ".x059"}) {
    ASSERT_TRUE(extractor.ResolveHandler(extension, handler, resolved)) << extension;
    EXPECT_EQ(handler, folder.File("IndexDll/plugin_long_list.so"));
  }
  // The built-in Word reader keeps ".doc".
  ASSERT_TRUE(extractor.ResolveHandler(".doc", handler, resolved));
  EXPECT_EQ(handler, "");
  EXPECT_FALSE(extractor.ResolveHandler(".nodesc", handler, resolved));

  // A plug-in is offered no more than the maximum length.
  TempDir::WriteFile(folder.File("big.bin"), "BIG");
  EXPECT_EQ(Extract(extractor, folder.File("big.bin"), ".tst", 1000), std::string(1000, 'x'));

  const std::string good = folder.File("IndexDll/plugin_good.so");
  const std::string log = folder.Log();
  EXPECT_NE(log.find("Найден дубликат обработчика расширения: .pdf.\r\r\n Будет использован вариант: " + good +
                     ".\r\r\n Конфликтующий обработчик: " + good),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Найден дубликат обработчика расширения: .doc.\r\r\n Будет использован вариант: .\r\r\n "
                     "Конфликтующий обработчик: " +
                     good),
            std::string::npos);
  EXPECT_NE(log.find("Неверный тип Dll : " + folder.File("IndexDll/plugin_no_description.so")), std::string::npos);

  // A plug-in removed after registration fails at load time, with a log entry.
  fs::remove(good);
  EXPECT_EQ(Extract(extractor, folder.File("a.bin"), ".tst"), "failed");
  EXPECT_GT(folder.Log().size(), log.size());
}

TEST(VTextExtractor, PluginsThatBreakTheContractFailCleanly) {
  ServiceFolder folder;
  for (const char* name : {"plugin_overrun", "plugin_bad_count", "plugin_huge_length", "plugin_throws"})
    folder.AddPlugin(name);
  VTextExtractor extractor(folder.Path());
  extractor.LoadPlugins();
  TempDir::WriteFile(folder.File("a.bin"), "content");
  struct Case {
    const char* extension;
    int32_t maxLength;
    const char* expected;
  } cases[] = {
      {".ovr", 0, "failed"}, {".bad", 0, "failed"}, {".huge", 0, "failed"},
      {".neg", 0, "failed"}, {".thr", 0, "failed"}, {".huge", 1000, "[.huge]content"},
  };
  for (const Case& c : cases) {
    const size_t logBefore = folder.Log().size();
    EXPECT_EQ(Extract(extractor, folder.File("a.bin"), c.extension, c.maxLength), c.expected) << c.extension;
    if (std::string(c.expected) == "failed") {
      EXPECT_GT(folder.Log().size(), logBefore) << c.extension;
    }
  }
}

TEST(VTextExtractor, TablesAreSwappedWholeWhileSessionsRead) {
  ServiceFolder folder;
  folder.AddPlugin("plugin_good");
  folder.Overrides("xyz=txt\n");
  VTextExtractor extractor(folder.Path());
  extractor.LoadPlugins();
  TempDir::WriteFile(folder.File("a.txt"), "plain");

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        std::string text;
        if (!extractor.GetDocumentText(folder.File("a.txt"), 0, text, ".xyz") || text != "plain") ++failures;
        if (!extractor.GetDocumentText(folder.File("a.txt"), 0, text, ".tst") || text != "[.tst]plain") ++failures;
        ++reads;
      }
    });
  }
  for (int round = 0; round < 30; ++round) extractor.LoadPlugins();
  while (reads < 100) std::this_thread::yield();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures, 0);
}

TEST(VTextExtractor, BuiltInListAndDelimiters) {
  char small[5];
  const int32_t needed = VTextExtractor::GetBuiltInExtensions(small, sizeof small);
  EXPECT_EQ(needed, static_cast<int32_t>(std::strlen(VTextExtractor::kBuiltInExtensions)) + 1);
  EXPECT_STREQ(small, "doc.");

  VTextExtractor extractor(".");
  const std::string& delimiters = extractor.GetDelimiters();
  for (char c : std::string(" ,.-\n\t\"«»№\x96\x97")) EXPECT_NE(delimiters.find(c), std::string::npos) << int(c);
  for (char c : std::string("azAZ09абяАЯЁёіЇ")) EXPECT_EQ(delimiters.find(c), std::string::npos) << int(c);
  EXPECT_EQ(delimiters.find('\0'), std::string::npos);
}
