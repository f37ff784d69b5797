#include "text/VOpenOfficeReader.h"

#include "text/VHtmlReader.h"
#include "text/VZipArchive.h"

int VOpenOfficeReader::Extract(const std::string& path, int32_t maxLength, std::string& text) {
  VZipArchive archive;
  if (!archive.Open(path)) return 0;
  std::string content;
  if (!archive.ReadMember("content.xml", content)) return 0;
  return VHtmlReader::ExtractFromBytes(std::move(content), maxLength, text);
}
