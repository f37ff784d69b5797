// VHtmlReader: the text of an HTML or XML file (and of an OpenOffice file's
// content.xml), in Windows-1251.
//
// The encoding is the one the page declares: a byte-order mark (UTF-8,
// UTF-16), UTF-16's zero bytes, the XML prolog (UTF-8 when it names none), or
// a META tag among the first 16 KB (http-equiv content-type or HTML5 charset,
// in any letter case). A page that declares nothing is decoded as UTF-8 when
// it is well-formed UTF-8 with letters beyond ASCII; otherwise its bytes are
// kept as they are and the caller is told that their encoding is unknown (so
// it may guess it). A character Windows-1251 lacks becomes '?'.
//
// Markup is stripped: tags (a '>' inside a quoted attribute value does not
// end one), comments, declarations and, in HTML only, the content of script
// and style elements (up to the end tag of that very name) go; the text of CDATA sections stays. The end of each tag is a
// blank, except for tags that sit inside words (b, i, span, a, font, ...,
// OpenDocument's text:span and text:a), so a word split by formatting stays
// whole. A '<' that starts no tag and a '>' outside a tag are text. Numeric
// character references (decimal and hexadecimal) and HTML 4's named entities
// of Latin-1 and common punctuation are decoded; a no-break space is a blank.
// White space is tidied: tabs go, runs of blanks and of line breaks shrink.
//
// Stateless; any thread may call it at once.
#pragma once

#include <cstdint>
#include <string>

class VHtmlReader {
 public:
  // HTML drops the content of script and style elements; XML keeps the text
  // of every element, whatever its name (an EndNote file keeps its titles
  // in "style" elements).
  enum class Markup { kHtml, kXml };

  // 1 with `text` replaced, or 0 with it unchanged when the file cannot be
  // opened or read. A positive maxLength cuts the text to that length.
  // `encodingKnown`, when given, is set to whether the page's encoding was
  // declared or certain (false: undeclared 8-bit bytes kept as they are).
  static int Extract(const std::string& path, int32_t maxLength, std::string& text, bool* encodingKnown = nullptr,
                     Markup markup = Markup::kHtml);
  // The same over a page already in memory; always 1.
  static int ExtractFromBytes(std::string page, int32_t maxLength, std::string& text,
                              bool* encodingKnown = nullptr, Markup markup = Markup::kHtml);
};
