// VHtmlReader: the text of an HTML or XML file (and of an OpenOffice file's
// content.xml): markup stripped, each tag end turned into a blank, numeric
// character references and the named entities of HTML 4's Latin-1 set
// decoded, white space tidied. A page whose content-type META tag or XML
// prolog declares UTF-8 is decoded from UTF-8; any other page is taken as
// Windows-1251.
//
// A '>' outside any tag is text and keeps the text after it. A UTF-8
// character that Windows-1251 lacks (or a broken sequence) becomes '?', and
// decoding goes on. Stateless; any thread may call it at once.
#pragma once

#include <cstdint>
#include <string>

class VHtmlReader {
 public:
  // 1 with `text` replaced, or 0 with it unchanged when the file cannot be
  // opened or read. A positive maxLength cuts the text to that length.
  static int Extract(const std::string& path, int32_t maxLength, std::string& text);
  // The same over a page already in memory; always 1.
  static int ExtractFromBytes(std::string page, int32_t maxLength, std::string& text);
};
