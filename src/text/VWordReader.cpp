#include "text/VWordReader.h"

#include <algorithm>

#include "platform/CodePage.h"
#include "text/TextFileUtils.h"
#include "text/VCompoundFile.h"
#include "text/VRtfTextReader.h"

namespace {

uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

uint32_t Le32(const std::string& b, size_t at) {
  return Le16(b, at) | static_cast<uint32_t>(Le16(b, at + 2)) << 16;
}

std::string Utf16BlockToText(const std::string& block) {
  const size_t count = block.size() / 2;  // an odd last byte is no unit
  std::u16string units(count, u'\0');
  for (size_t k = 0; k < count; ++k) units[k] = static_cast<char16_t>(Le16(block, 2 * k));
  size_t first = 0;
  while (first + 1 < count && units[first] == 0) ++first;  // keep at least the last unit
  for (size_t k = first; k < count; ++k)
    if (units[k] == 0) units[k] = u' ';
  return Utf16ToWin1251(units.data() + first, count - first);
}

std::string AnsiBlockToText(std::string block) {
  size_t first = 0;
  while (first + 1 < block.size() && block[first] == '\0') block[first++] = ' ';
  size_t end = block.find('\0', first);
  if (end != std::string::npos) block.resize(end);
  return block;
}

}  // namespace

bool VWordReader::IsUtf16Text(const char* bytes, size_t count) {
  if (bytes == nullptr || count == 0) return false;
  size_t start = 0;
  while (start < count && bytes[start] == '\0') ++start;
  start = (start + 1) & ~static_cast<size_t>(1);
  if (start >= count) return false;
  size_t units = 0, otherHigh = 0;
  for (size_t at = start; at + 1 < count; at += 2) {
    ++units;
    unsigned char high = static_cast<unsigned char>(bytes[at + 1]);
    if (high != 0x00 && high != 0x04) ++otherHigh;
  }
  return units > 0 && 5 * otherHigh / units <= 1;
}

int VWordReader::Extract(const std::string& path, int32_t maxLength, std::string& text) {
  bool opened = false;
  if (BeginsWithRtf(path, opened)) return VRtfTextReader::ExtractRtf(path, maxLength, text);
  if (!opened) return 0;

  VCompoundFile file;
  if (!file.Open(path)) return 0;
  std::string header;
  if (!file.ReadStream("WordDocument", 0, kFcMacOffset + 4, header)) return 0;
  if (Le16(header, kFlagsOffset) & kEncryptedFlag) return 0;
  const uint32_t fcMin = Le32(header, kFcMinOffset);
  const uint32_t fcMac = Le32(header, kFcMacOffset);
  if (fcMac < fcMin) return 0;
  const uint64_t length = std::min<uint64_t>(fcMac - fcMin, TextLimit(maxLength));
  std::string block;
  if (!file.ReadStream("WordDocument", fcMin, length, block)) return 0;

  text = IsUtf16Text(block.data(), block.size()) ? Utf16BlockToText(block) : AnsiBlockToText(std::move(block));
  return 1;
}
