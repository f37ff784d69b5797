// The document filters through the extractor, as the indexing thread runs
// them: real files from public test suites (tests/text/corpus and
// tests/text/data/filters, see their READMEs) and small hand-made records
// where a real file cannot show the case.
#include "text/VDocumentFilters.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "support/TempDir.h"
#include "text/TextFixtures.h"
#include "text/VExcelReader.h"
#include "text/VMailReader.h"
#include "text/VPowerPointReader.h"
#include "text/VStoredText.h"
#include "text/VTextExtractor.h"

namespace fs = std::filesystem;

namespace {

std::string Source(const std::string& relative) { return std::string(DKSRV_SOURCE_DIR) + "/tests/text/" + relative; }

// A program folder whose extensions.ini routes `routed` to the filters.
class Service {
 public:
  explicit Service(const std::string& overrides = "") : m_extractor(m_dir.Path()) {
    if (!overrides.empty()) TempDir::WriteFile(m_dir.File("extensions.ini"), "[Extensions override]\n" + overrides);
    m_extractor.LoadPlugins();
  }
  // The text of a copy of `source` named `name`, read as `extension`.
  std::string Text(const std::string& source, const std::string& name, const std::string& extension) {
    const std::string copy = m_dir.File(name);
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    std::string text, why;
    if (!VStoredText::Extract(m_extractor, copy, extension, {}, text, why)) return "failed";
    return text;
  }
  const VTextExtractor& Extractor() const { return m_extractor; }
  std::string File(const std::string& name) const { return m_dir.File(name); }

 private:
  TempDir m_dir;
  VTextExtractor m_extractor;
};

void PutRecord(std::string& stream, uint16_t type, const std::string& data) {
  std::string head(4, '\0');
  text_fixtures::PutLe16(head, 0, type);
  text_fixtures::PutLe16(head, 2, static_cast<uint16_t>(data.size()));
  stream += head + data;
}
std::string Le16(uint16_t v) {
  std::string s(2, '\0');
  text_fixtures::PutLe16(s, 0, v);
  return s;
}
std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  text_fixtures::PutLe32(s, 0, v);
  return s;
}
std::string Cell(uint16_t row, uint16_t column) { return Le16(row) + Le16(column) + Le16(15); }

}  // namespace

TEST(VDocumentFilters, RealFilesOfEachFilterGiveTheirWords) {
  struct Case {
    const char* source;
    const char* name;       // the copy's name: the filter goes by it
    const char* extension;  // the stored file's
    std::vector<const char*> words;
  };
  const Case cases[] = {
      // Cyrillic shared strings (BIFF8)
      {"corpus/xls/poi-57925.xls", "a.xls", ".xls", {"Наименование", "финансирования", "бюджетов"}},
      // an Excel 5.0/95 workbook (BIFF5, 8-bit strings)
      {"corpus/xls/poi-59074.xls", "b.xls", ".xls", {"INSTR_LOCAL_TYPE", "Exotic", "warrant"}},
      {"corpus/xls/tika-testEXCEL_template.xlt", "c.xlt", ".xlt", {}},
      {"corpus/ppt/tika-testPPT.ppt", "d.ppt", ".ppt", {"Sample", "Powerpoint", "Slide"}},
      {"corpus/ppt/poi-bullets.ppt", "e.pps", ".pps", {"bullet"}},
      // RFC 2047 words and a base64 body in KOI8-R and in Windows-1251
      {"corpus/eml/mozilla-sample04.eml", "f.eml", ".eml", {"Алфавит", "Вопрос", "Reporter", "2001"}},
      {"corpus/eml/mozilla-sample05.eml", "g.nws", ".nws", {"Алфавит", "Вопрос", "thunderbird"}},
      // a Word template through the Word reader
      {"corpus/doc/poi-Lists.doc", "h.dot", ".dot", {"Unordered", "bullet"}},
      // an .asp page through the HTML reader
      {"corpus/html/tika-testHTML.html", "i.asp", ".asp", {"Title", "Test"}},
  };
  Service service;
  for (const Case& c : cases) {
    const std::string text = service.Text(Source(c.source), c.name, c.extension);
    ASSERT_NE(text, "failed") << c.source;
    for (const char* word : c.words) EXPECT_NE(text.find(word), std::string::npos) << c.source << ": " << word;
  }
}

TEST(VDocumentFilters, RoutedExtensionsReachOfficeOpenXmlAndPdf) {
  struct Case {
    const char* source;
    const char* name;
    const char* extension;
    const char* word;
  };
  const Case cases[] = {
      {"data/filters/tika-testWORD.docx", "a.docx", ".docx", "subtitle"},
      {"data/filters/tika-testEXCEL.xlsx", "b.xlsx", ".xlsx", "Squares"},
      {"data/filters/tika-testPPT.pptx", "c.pptx", ".pptx", "Watershed"},
      {"data/filters/tika-testPDF.pdf", "d.pdf", ".pdf", "Tika"},
      // an alias the filters know by the file's bytes
      {"corpus/xls/poi-57925.xls", "e.bin", ".bin", "Наименование"},
  };
  Service plain;
  for (const Case& c : cases)
    EXPECT_EQ(plain.Text(Source(c.source), c.name, c.extension), "failed") << c.name << " is not routed yet";
  Service routed("docx=filter\nxlsx=filter\npptx=filter\npdf=filter\nbin=filter\n");
  for (const Case& c : cases) {
    const std::string text = routed.Text(Source(c.source), c.name, c.extension);
    EXPECT_NE(text.find(c.word), std::string::npos) << c.name << ": " << text.substr(0, 200);
  }
  // The sheets give their numbers (15 and its square in one row), the
  // shared strings their text.
  const std::string sheet = routed.Text(Source("data/filters/tika-testEXCEL.xlsx"), "f.xlsx", ".xlsx");
  EXPECT_NE(sheet.find("15\t225"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("Number\nSquare\n"), std::string::npos) << sheet;
}

TEST(VDocumentFilters, NoTextLetsTheFallbacksRun) {
  Service service("doc=filter\nxls=txt\n");
  // An encrypted workbook gives no text, so the handler of the map reads it
  // (here: as plain text, which an operator asked for).
  EXPECT_NE(service.Text(Source("data/filters/tika-password.xls"), "a.xls", ".xls"), "failed");
  Service bare;
  EXPECT_EQ(bare.Text(Source("data/filters/tika-password.xls"), "a.xls", ".xls"), "failed");
  // A Word file routed to the filters still reaches the Word reader.
  EXPECT_NE(service.Text(Source("corpus/doc/poi-Lists.doc"), "b.doc", ".doc").find("Unordered"), std::string::npos);
  // Filter results keep the contract: text seen, its length, the text.
  std::string text;
  bool seen = false;
  const int length = service.Extractor().ExtractWithIFilter(Source("corpus/ppt/tika-testPPT.ppt"), 5, text, seen);
  EXPECT_TRUE(seen);
  EXPECT_EQ(length, static_cast<int>(text.size()));
  EXPECT_GT(text.size(), 5u) << "the maximum length is not applied";
  text = "kept";
  EXPECT_EQ(service.Extractor().ExtractWithIFilter(Source("corpus/txt"), 0, text, seen), 0);
  EXPECT_FALSE(seen);
  EXPECT_EQ(text, "kept");
}

TEST(VDocumentFilters, SharedStringsGoOnInContinueRecordsAndCellsOfEveryKindCount) {
  // BIFF8: a shared string whose characters start compressed in the SST and
  // go on as UTF-16 after a new flags byte in the CONTINUE record; numbers
  // as NUMBER, RK (integer and hundredths), MULRK and a formula's string.
  std::string stream;
  PutRecord(stream, 0x0809, Le16(0x0600) + Le16(0x0005) + std::string(12, '\0'));
  PutRecord(stream, 0x0085, Le32(0) + Le16(0) + std::string("\x05\x00", 2) + "Sheet");
  const std::string cyrillic = text_fixtures::Utf16Le(Win1251ToUtf8("Москва"));
  PutRecord(stream, 0x00FC, Le32(2) + Le32(2) + Le16(13) + std::string(1, '\0') + "Moscow-");
  PutRecord(stream, 0x003C, std::string(1, '\x01') + cyrillic + Le16(4) + std::string(1, '\0') + "next");
  PutRecord(stream, 0x0809, Le16(0x0600) + Le16(0x0010) + std::string(12, '\0'));
  PutRecord(stream, 0x00FD, Cell(0, 0) + Le32(0));
  PutRecord(stream, 0x00FD, Cell(0, 1) + Le32(1));
  PutRecord(stream, 0x00FD, Cell(0, 2) + Le32(99));  // no such string
  double number = 2.5;
  PutRecord(stream, 0x0203, Cell(1, 0) + std::string(reinterpret_cast<const char*>(&number), 8));
  PutRecord(stream, 0x027E, Cell(1, 1) + Le32((12345u << 2) | 2u));
  PutRecord(stream, 0x027E, Cell(1, 2) + Le32((31415u << 2) | 3u));
  PutRecord(stream, 0x00BD, Le16(2) + Le16(0) + Le16(15) + Le32((7u << 2) | 2u) + Le16(15) + Le32((8u << 2) | 2u) +
                                Le16(1));
  PutRecord(stream, 0x0006, Cell(3, 0) + std::string("\0\0\0\0\0\0\xFF\xFF", 8) + std::string(8, '\0'));
  PutRecord(stream, 0x0207, Le16(7) + std::string(1, '\0') + "formula");
  PutRecord(stream, 0x000A, "");
  std::string text;
  ASSERT_EQ(VExcelReader::ExtractFromStream(stream, 1 << 20, text), 1);
  EXPECT_EQ(text, "Sheet\nMoscow-Москва\tnext\n2.5\t12345\t314.15\n7\t8\nformula\n");
  // The limit cuts the text.
  ASSERT_EQ(VExcelReader::ExtractFromStream(stream, 8, text), 1);
  EXPECT_EQ(text.size(), 8u);
  // An encrypted workbook gives nothing.
  std::string locked;
  PutRecord(locked, 0x0809, Le16(0x0600) + Le16(0x0005) + std::string(12, '\0'));
  PutRecord(locked, 0x002F, std::string(54, '\0'));
  PutRecord(locked, 0x0204, Cell(0, 0) + Le16(4) + std::string(1, '\0') + "text");
  text = "kept";
  EXPECT_EQ(VExcelReader::ExtractFromStream(locked, 1 << 20, text), 0);
  EXPECT_EQ(text, "kept");
}

TEST(VDocumentFilters, Biff5StringsAreReadInTheWorkbooksCodePage) {
  std::string stream;
  PutRecord(stream, 0x0809, Le16(0x0500) + Le16(0x0005) + std::string(4, '\0'));
  PutRecord(stream, 0x0042, Le16(20866));  // KOI8-R
  const std::string koi8 = "\xF0\xD2\xC9\xD7\xC5\xD4";  // "Привет"
  PutRecord(stream, 0x0085, Le32(0) + Le16(0) + std::string(1, '\x06') + koi8);
  PutRecord(stream, 0x0204, Cell(0, 0) + Le16(6) + koi8);
  PutRecord(stream, 0x0204, Cell(0, 1) + Le16(200) + "cut");  // a length past the record
  TempDir dir;
  text_fixtures::WriteCompoundFile(dir.File("old.xls"), {{"Book", stream}});
  std::string text;
  ASSERT_EQ(VExcelReader::Extract(dir.File("old.xls"), 1 << 20, text), 1);
  EXPECT_EQ(text, "Привет\nПривет\tcut\n");
}

TEST(VDocumentFilters, PresentationTextOfSlidesNotesAndCommentsButNotTags) {
  // Records: a container (version 0xF) nests atoms; a CString counts inside a
  // slide, not inside programmable tags or outside slides.
  auto atom = [](uint16_t type, const std::string& data) {
    std::string r = Le16(0) + Le16(type) + Le32(static_cast<uint32_t>(data.size()));
    return r + data;
  };
  auto container = [](uint16_t type, const std::string& children) {
    return Le16(0x0F) + Le16(type) + Le32(static_cast<uint32_t>(children.size())) + children;
  };
  const std::string slide = container(
      0x03EE, atom(0x0FA0, text_fixtures::Utf16Le(Win1251ToUtf8("Слайд\rстрока"))) + atom(0x0FA8, "bytes\x0bline") +
                  atom(0x0FBA, text_fixtures::Utf16Le("comment")) +
                  container(0x1388, atom(0x0FBA, text_fixtures::Utf16Le("___PPT10"))));
  const std::string stream = container(0x03E8, atom(0x0FBA, text_fixtures::Utf16Le("outside")) + slide) +
                             Le16(0x0F) + Le16(0x03EE) + Le32(1000) + "cut";
  std::string text;
  ASSERT_EQ(VPowerPointReader::ExtractFromStream(stream, 1 << 20, text), 1);
  EXPECT_EQ(text, "Слайд\nстрока\nbytes\nline\ncomment\n");
}

TEST(VDocumentFilters, MailPartsAttachmentsAndNestedMessages) {
  Service service;
  const std::string workbook = TempDir::ReadFile(Source("corpus/xls/poi-57925.xls"));
  std::string base64;
  {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(workbook.data()), workbook.size());
    base64 = encoded;
    g_free(encoded);
  }
  const std::string message =
      "From: =?utf-8?B?0JjQstCw0L0=?= <ivan@example.org>\r\n"
      "To: =?windows-1251?Q?=CF=E5=F2=F0?= <petr@example.org>\r\n"
      "Subject: =?koi8-r?B?8NLJ18XU?=\r\n"
      "Date: Mon, 05 Jan 2026 10:00:00 +0000\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
      "--b1\r\nContent-Type: text/plain; charset=iso-8859-5\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "=B4=DE=DA=E3=DC=D5=DD=E2 caf=\r\ne\r\n"
      "--b1\r\nContent-Type: text/html; charset=windows-1251\r\n\r\n"
      "<html><head><meta charset=\"koi8-r\"><style>hidden</style></head><body><p>\xE2\xE5\xE1</p></body></html>\r\n"
      "--b1\r\nContent-Type: message/rfc822\r\n\r\n"
      "From: inner@example.org\r\nSubject: inner subject\r\n\r\ninner body\r\n"
      "--b1\r\nContent-Type: application/vnd.ms-excel; name=\"t.xls\"\r\n"
      "Content-Disposition: attachment; filename=\"t.xls\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      base64 +
      "\r\n--b1\r\nContent-Type: image/png; name=\"p.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n"
      "--b1--\r\n";
  TempDir::WriteFile(service.File("m.src"), message);
  const std::string text = service.Text(service.File("m.src"), "m.eml", ".eml");
  for (const char* word : {"Иван", "ivan@example.org", "Петр", "Привет", "2026", "Документ", "caf", "веб",
                           "inner subject", "inner body", "Наименование"})
    EXPECT_NE(text.find(word), std::string::npos) << word << " in " << text.substr(0, 400);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  // Without an attachment reader the attached workbook is left out.
  std::string alone;
  ASSERT_EQ(VMailReader::ExtractFromBytes(message, 1 << 20, nullptr, alone), 1);
  EXPECT_EQ(alone.find("Наименование"), std::string::npos);
  EXPECT_NE(alone.find("Привет"), std::string::npos);
}

TEST(VDocumentFilters, MailInsideMailStopsAtTheDepthBound) {
  // Each message attaches the one before it as a file "m.eml": only
  // kMaxMailDepth levels are read.
  Service service;
  std::string message = "Subject: level0\r\n\r\nbody\r\n";
  for (int level = 1; level <= 6; ++level) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(message.data()), message.size());
    message = "Subject: level" + std::to_string(level) +
              "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"x\"\r\n\r\n--x\r\n"
              "Content-Type: text/plain\r\n\r\nbody\r\n--x\r\nContent-Type: application/octet-stream\r\n"
              "Content-Disposition: attachment; filename=\"m.eml\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
              std::string(encoded) + "\r\n--x--\r\n";
    g_free(encoded);
  }
  TempDir::WriteFile(service.File("deep.src"), message);
  const std::string text = service.Text(service.File("deep.src"), "deep.eml", ".eml");
  EXPECT_NE(text.find("level6"), std::string::npos);
  EXPECT_NE(text.find("level4"), std::string::npos);
  EXPECT_EQ(text.find("level3"), std::string::npos) << text;
}
