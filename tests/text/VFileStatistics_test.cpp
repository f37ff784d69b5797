/*
 * Checks how VFileStatistics fills a VDocumentFileInfo record from files that the text_fixtures
 * helpers write into a temporary directory: Word compound files, PowerPoint summaries, an RTF file
 * named .doc, and spreadsheets whose counts come only from the text passed in. GetFileStatistics
 * picks its route from the extension argument, while GetWordStatistics and GetPowerPointStatistics
 * are called directly for the partial and failing cases. A field the source does not supply reads
 * -1, and a damaged or absent file returns false.
 */
#include "text/VFileStatistics.h"

#include <gtest/gtest.h>

#include <cstring>

#include "wire/VDocumentFileInfo.h"
#include "support/TempDir.h"
#include "text/TextFixtures.h"

using text_fixtures::WordDocument;

TEST(VFileStatistics, WordDocumentPropertiesFromEitherTableStream) {
  TempDir dir;
  // The same document is written twice, differing only in its flags, and both passes must give
  // identical counts; streaming flags into the assertion shows which pass failed.
  for (uint16_t flags : {uint16_t{0x0200}, uint16_t{0x0000}}) {
    WordDocument doc;
    doc.text = "text";
    doc.flags = flags;
    doc.words = 120;
    doc.characters = 700;
    doc.pages = 3;
    doc.paragraphs = 14;
    doc.lines = 40;
    text_fixtures::WriteWordDocument(dir.File("s.doc"), doc);
    VDocumentFileInfo info;
    ASSERT_TRUE(VFileStatistics::GetFileStatistics("text", dir.File("s.doc"), info, ".DOC")) << flags;
    // Unary plus promotes each field to an arithmetic value, so a failure message prints a number.
    EXPECT_EQ(+info.DFIWords, 120);
    EXPECT_EQ(+info.DFIChars, 700);
    EXPECT_EQ(+info.DFIPages, 3);
    EXPECT_EQ(+info.DFIParagraphs, 14);
    EXPECT_EQ(+info.DFILines, 40);
    // A Word document has no slides, so that field keeps the unknown marker -1.
    EXPECT_EQ(+info.DFISlides, -1);
  }
}

TEST(VFileStatistics, WordFilesThatGiveNothingOrFail) {
  TempDir dir;
  WordDocument noTable;
  noTable.withTable = false;
  text_fixtures::WriteWordDocument(dir.File("a.doc"), noTable);
  VDocumentFileInfo info;
  // Without a table stream the call still succeeds but reads nothing, so words stays -1.
  EXPECT_TRUE(VFileStatistics::GetWordStatistics("", dir.File("a.doc"), info));
  EXPECT_EQ(+info.DFIWords, -1);

  // fcDop beyond the table stream: damaged, the record stays as it was.
  auto [word, table] = text_fixtures::WordStreams(WordDocument{});
  // fcDop is set far past the end of the table stream, so the read must be refused.
  text_fixtures::PutLe32(word, VFileStatistics::kFcDopOffset, 0x7FFFFFF0);
  text_fixtures::WriteCompoundFile(dir.File("b.doc"), {{"WordDocument", word}, {"1Table", table}});
  EXPECT_FALSE(VFileStatistics::GetWordStatistics("", dir.File("b.doc"), info));
  // A header too short for fcDop.
  text_fixtures::WriteCompoundFile(dir.File("c.doc"), {{"WordDocument", word.substr(0, 0x100)}, {"1Table", table}});
  EXPECT_FALSE(VFileStatistics::GetWordStatistics("", dir.File("c.doc"), info));
  // Neither a plain text file nor an absent path is a compound file, and both must fail.
  TempDir::WriteFile(dir.File("d.doc"), "no compound file");
  EXPECT_FALSE(VFileStatistics::GetWordStatistics("", dir.File("d.doc"), info));
  EXPECT_FALSE(VFileStatistics::GetWordStatistics("", dir.File("missing.doc"), info));
  // None of the four failed calls wrote to the record, so it still holds -1 from the first call.
  EXPECT_EQ(+info.DFIWords, -1);
  EXPECT_EQ(+info.DFIPages, -1);

  // An RTF file named .doc: the statistics of its text.
  TempDir::WriteFile(dir.File("r.doc"), "{\\rtf1 one two}");
  // RTF content is handled despite the .doc extension, and its counts come from the given text:
  // "one two" gives two words on one page.
  EXPECT_TRUE(VFileStatistics::GetFileStatistics("one two", dir.File("r.doc"), info, ".doc"));
  EXPECT_EQ(+info.DFIWords, 2);
  EXPECT_EQ(+info.DFIPages, 1);
  EXPECT_EQ(+info.DFISlides, -1);
}

TEST(VFileStatistics, PresentationSummary) {
  TempDir dir;
  text_fixtures::Presentation show;
  show.bytes = 51200;
  show.paragraphs = 30;
  show.slides = 12;
  show.notes = 2;
  show.hiddenSlides = 1;
  show.clips = 0;
  text_fixtures::WritePresentation(dir.File("p.ppt"), show);
  VDocumentFileInfo info;
  ASSERT_TRUE(VFileStatistics::GetFileStatistics("", dir.File("p.ppt"), info, ".ppt"));
  // This is a character string, so it is compared by contents.
  EXPECT_STREQ(info.DFIPresentationFormat, "On-screen Show");
  EXPECT_EQ(+info.DFIBytes, 51200);
  EXPECT_EQ(+info.DFIParagraphs, 30);
  EXPECT_EQ(+info.DFISlides, 12);
  EXPECT_EQ(+info.DFINotes, 2);
  EXPECT_EQ(+info.DFIHiddenSlides, 1);
  EXPECT_EQ(+info.DFIMultimediaClips, 0);
  // A presentation has no pages, so that field stays -1.
  EXPECT_EQ(+info.DFIPages, -1);

  // A summary without the slide count leaves it unknown.
  text_fixtures::Presentation partial;
  // Only the notes count is written, so the summary lacks the slide count.
  partial.notes = 4;
  text_fixtures::WritePresentation(dir.File("q.ppt"), partial);
  VDocumentFileInfo second;
  ASSERT_TRUE(VFileStatistics::GetPowerPointStatistics(dir.File("q.ppt"), second));
  EXPECT_EQ(+second.DFISlides, -1);
  EXPECT_EQ(+second.DFINotes, 4);

  // A one-byte PowerPoint Document stream carries no summary, so the read fails.
  text_fixtures::WriteCompoundFile(dir.File("none.ppt"), {{"PowerPoint Document", "x"}});
  EXPECT_FALSE(VFileStatistics::GetPowerPointStatistics(dir.File("none.ppt"), second));
}

TEST(VFileStatistics, OtherFilesFromTheirText) {
  VDocumentFileInfo info;
  // The path does not exist, and for .xls everything comes from the text "a b\ncc": one paragraph,
  // one word (only "cc" counts), and six characters counting the space and newline.
  EXPECT_TRUE(VFileStatistics::GetFileStatistics("a b\ncc", "/nonexistent.xls", info, ".xls"));
  EXPECT_EQ(+info.DFIParagraphs, 1);
  EXPECT_EQ(+info.DFIWords, 1);  // single letters are no words
  EXPECT_EQ(+info.DFIChars, 6);
}
