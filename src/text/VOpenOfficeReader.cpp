#include "text/VOpenOfficeReader.h"

#include <cstdint>

#include "text/TextFileUtils.h"
#include "text/VHtmlReader.h"
#include "text/VZipArchive.h"

namespace {
constexpr uint64_t kMarkupBytesPerCharacter = 8;
}  // namespace

int VOpenOfficeReader::Extract(const std::string& path, int32_t maxLength, std::string& text) {
  VZipArchive archive;
  if (!archive.Open(path)) return 0;
  // Markup takes a few bytes for each character of text: no more of the
  // member is read than can give the text the maximum allows.
  const size_t limit = TextLimit(maxLength);
  const uint64_t readLimit = limit > UINT64_MAX / kMarkupBytesPerCharacter ? UINT64_MAX
                                                                            : limit * kMarkupBytesPerCharacter;
  std::string content;
  if (!archive.ReadMember("content.xml", content, readLimit)) return 0;
  return VHtmlReader::ExtractFromBytes(std::move(content), maxLength, text, nullptr, VHtmlReader::Markup::kXml);
}
