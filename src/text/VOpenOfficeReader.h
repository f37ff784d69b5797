// VOpenOfficeReader: the text of an OpenOffice document (the zip formats
// .sxw/.sxc/.sxi and their OpenDocument successors .odt/.ods/.odp): its
// member "content.xml" is read into memory and given to the HTML reader,
// which decodes it as UTF-8 from its XML prolog and strips the markup.
// Nothing is written to disk, so extractions on several threads at once share
// no file. With a maximum length, no more of "content.xml" is read than 8
// bytes of markup for each character allowed (the text service always gives
// one), so a small file that unpacks to a huge member cannot fill memory. Stateless; any thread may call it at once.
#pragma once

#include <cstdint>
#include <string>

class VOpenOfficeReader {
 public:
  // 1 with `text` replaced, or 0 with it unchanged when the file is not a
  // readable zip archive or holds no "content.xml".
  static int Extract(const std::string& path, int32_t maxLength, std::string& text);
};
