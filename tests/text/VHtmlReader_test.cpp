#include "text/VHtmlReader.h"

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "support/TempDir.h"

namespace {

std::string Html(const std::string& page, int32_t maxLength = 0) {
  std::string text;
  EXPECT_EQ(VHtmlReader::ExtractFromBytes(page, maxLength, text), 1);
  return text;
}

}  // namespace

TEST(VHtmlReader, MarkupEntitiesAndWhiteSpace) {
  struct Case {
    const char* name;
    std::string page;
    std::string expected;
  } cases[] = {
      {"each tag end is a blank", "<p>one</p><p>two</p>", " one two "},
      {"decimal reference of four digits", "a&#1072;b",
       "a\xE0"
       "b"},
      {"hexadecimal reference", "a&#x430;b",
       "a\xE0"
       "b"},
      {"five characters take the low byte", "a&#x0430;b", "a0b"},
      {"three digits are a byte", "&#233;", "\xE9"},
      {"named entities", "a&lt;b&gt;c &amp; d&copy;", "a<b>c & d\xA9"},
      {"a named entity Windows-1251 lacks", "caf&eacute;", "caf?"},
      {"unknown name keeps the text, drops the ampersand", "AT&T x&foo;y", "ATT xfoo;y"},
      {"nbsp and quot are six blanks, then one", "a&nbsp;b&quot;c", "a b c"},
      {"a '>' outside a tag is text", "x > y and more", "x > y and more"},
      {"tabs go, blank runs shrink, blank lines collapse", "a\t\tb   c \r\n \r\n\r\nd\n\n\ne", "ab c\r\nd\ne"},
      {"a reference cut short", "&#12345678;x", "78;x"},
      {"a zero byte ends the page", std::string("ab\0<p>cd", 8), "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(Html(c.page), c.expected) << c.name;
  EXPECT_EQ(Html("<b>abcdef</b>", 4), " abc");
}

TEST(VHtmlReader, Utf8PagesByTheirDeclaration) {
  const std::string body = Win1251ToUtf8("Привет, мир");
  struct Case {
    const char* name;
    std::string page;
    std::string expected;
  } cases[] = {
      {"META charset",
       "<html><head><META http-equiv=Content-Type content=\"text/html; charset=utf-8\"></head><body>" + body +
           "</body></html>",
       " Привет, мир "},
      {"XML prolog", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><doc>" + body + "</doc>", " Привет, мир "},
      {"no declaration: Windows-1251", "<p>" + std::string("Привет") + "</p>", " Привет "},
      {"declaration of another charset",
       "<meta http-equiv=\"Content-Type\" content=\"charset=windows-1251\"><p>\xC0</p>", " \xC0 "},
      // Another spelling further on must not decide a page whose own tag says UTF-8.
      {"the declaring tag decides",
       "<meta http-equiv=Content-Type content=\"charset=UTF-8\"><p>" + body + " charset=utf-8</p>",
       " Привет, мир charset=utf-8 "},
      {"a character Windows-1251 lacks, decoding goes on",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><p>a\xF0\x9F\x98\x80"
       "b\xE4\xB8\xAD"
       "c</p>",
       " a?b?c "},
  };
  for (const Case& c : cases) EXPECT_EQ(Html(c.page), c.expected) << c.name;
}

TEST(VHtmlReader, ReadsFiles) {
  TempDir dir;
  TempDir::WriteFile(dir.File("a.html"), "<html><body><h1>Title</h1><p>Text</p></body></html>");
  std::string text = "unchanged";
  EXPECT_EQ(VHtmlReader::Extract(dir.File("a.html"), 0, text), 1);
  EXPECT_EQ(text, " Title Text ");
  text = "unchanged";
  EXPECT_EQ(VHtmlReader::Extract(dir.File("missing.html"), 0, text), 0);
  EXPECT_EQ(VHtmlReader::Extract(dir.Path(), 0, text), 0);  // a folder
  EXPECT_EQ(text, "unchanged");
}
