#include "text/VHtmlReader.h"

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "support/TempDir.h"
#include "text/TextFixtures.h"

using text_fixtures::Utf16Le;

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
      {"leading zeros change nothing", "a&#x0430;b&#0160;c",
       "a\xE0"
       "b c"},
      {"a reference is a Unicode code, not a byte", "&#233;&#8212;", "?\x97"},
      {"named entities", "a&lt;b&gt;c &amp; d&copy;", "a<b>c & d\xA9"},
      {"a named entity Windows-1251 lacks", "caf&eacute;", "caf?"},
      {"an ampersand that starts no entity is text", "AT&T x&foo;y", "AT&T x&foo;y"},
      {"nbsp is a blank, quot a quote", "a&nbsp;b&quot;c&mdash;d",
       "a b\"c\x97"
       "d"},
      {"a '>' outside a tag is text", "x > y and more", "x > y and more"},
      {"tabs go, blank runs shrink, blank lines collapse", "a\t\tb   c \r\n \r\n\r\nd\n\n\ne", "ab c\r\nd\ne"},
      {"a code beyond UTF-16", "&#12345678;x", "?x"},
      {"script and style are no text, a '<' in a script hides nothing",
       "<script>if (a<b) x='</p>';</script>one<STYLE>p{}</STYLE>two", " one two"},
      {"comments and declarations go, CDATA stays", "<!DOCTYPE html><!-- a<b -->x <![CDATA[y<z]]>", " x y<z "},
      {"a '<' that starts no tag is text", "a < b <3", "a < b <3"},
      {"a '>' in a quoted attribute ends no tag", "<a title=\"x>y\">link</a>", "link"},
      {"formatting tags inside a word keep it whole", "<p>Wo<b>r</b>d<span>s</span></p>", " Words "},
      {"a zero byte ends the page", std::string("ab\0<p>cd", 8), "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(Html(c.page), c.expected) << c.name;
  EXPECT_EQ(Html("<p>abcdef</p>", 4), " abc");
}

// Only an HTML script or style element hides its content, and only up to
// the end tag of that very name; an XML file keeps the text of every element.
TEST(VHtmlReader, ScriptAndStyleContentGoesOnlyInHtmlUpToItsOwnEndTag) {
  using Markup = VHtmlReader::Markup;
  struct Case {
    const char* name;
    Markup markup;
    std::string page;
    std::string expected;
  } cases[] = {
      {"an element whose name starts with style hides nothing", Markup::kHtml,
       "<styles>one</styles><p>two</p><stylesheet>three</stylesheet>", " one two three "},
      {"an element whose name starts with script hides nothing", Markup::kHtml,
       "<scripts>one</scripts><p>two</p>", " one two "},
      {"a style element ends at its own end tag, not at a longer name", Markup::kHtml,
       "<style>p{}</styles>x</style>after", " after"},
      {"in XML a style element holds text", Markup::kXml,
       "<title><style face=\"normal\">Liver fibrosis</style></title><script>kept</script>",
       " Liver fibrosis kept "},
      {"an HTML page still drops its style", Markup::kHtml, "<STYLE>p{}</STYLE>text", " text"},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(VHtmlReader::ExtractFromBytes(c.page, 0, text, nullptr, c.markup), 1);
    EXPECT_EQ(text, c.expected) << c.name;
  }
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
      {"no declaration, well-formed UTF-8", "<p>" + body + "</p>", " Привет, мир "},
      {"lower-case http-equiv", "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">" + body,
       " Привет, мир"},
      {"HTML5 charset", "<meta charset=\"UTF-8\"><p>" + body + "</p>", " Привет, мир "},
      {"a declared single-byte charset", "<meta charset=koi8-r><p>\xF0\xD2\xC9</p>", " При "},
      {"UTF-16 with its mark", "\xFF\xFE" + Utf16Le("<p>") + Utf16Le(body) + Utf16Le("</p>"), " Привет, мир "},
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

TEST(VHtmlReader, TellsWhetherTheEncodingIsKnown) {
  struct Case {
    std::string page;
    bool known;
  } cases[] = {
      {"<p>\xCF\xF0\xE8</p>", false},  // undeclared 8-bit bytes: left to the guess
      {"<p>ascii</p>", false},
      {"<meta charset=windows-1251><p>\xCF</p>", true},
      {"<?xml version=\"1.0\"?><a>" + Win1251ToUtf8("Привет") + "</a>", true},
      {"<p>" + Win1251ToUtf8("Привет") + "</p>", true},
  };
  for (const Case& c : cases) {
    std::string text;
    bool known = !c.known;
    EXPECT_EQ(VHtmlReader::ExtractFromBytes(c.page, 0, text, &known), 1);
    EXPECT_EQ(known, c.known) << c.page;
  }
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
