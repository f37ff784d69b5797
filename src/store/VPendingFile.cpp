#include "store/VPendingFile.h"

#include <cerrno>
#include <cstring>

#include "base/Crc32.h"
#include "platform/FileUtils.h"
#include "platform/VFileStream.h"

VPendingFile::~VPendingFile() {
  if (m_kept || m_final.empty()) return;
  if (m_moved) VFileStream::SetReadOnly(m_final, false);
  RemoveFile(m_moved ? m_final.c_str() : m_temp.c_str());
}

void VPendingFile::Claimed(const std::string& final) {
  m_final = final;
  m_temp = final + kSuffix;
}

bool VPendingFile::Move() {
  m_moved = RenameFlushedFileNoReplace(m_temp.c_str(), m_final.c_str());
  return m_moved;
}

bool VPendingFile::MoveIntoPlace(VFileAllocator& allocator, const std::string& name, int32_t version, uint64_t length,
                                 VFileAllocator::Placement& placement, std::string& why) {
  for (int attempt = 0; !Move(); ++attempt) {
    const int error = errno;
    if (error != EEXIST || attempt == kMoveAttempts) {
      why = DescribeError(error);
      return false;
    }
    const std::string from = m_temp;
    const auto move = [&from](const std::string& path) {
      return RenameNoReplace(from.c_str(), path.c_str()) ? 0 : errno;
    };
    if (!allocator.PlaceFile(name, version, length, kSuffix, move, placement, why))
      return false;
    Claimed(placement.fullPath);
  }
  return true;
}

std::string VPendingFile::DescribeError(int error) {
  if (error == ENOSPC || error == EDQUOT) return "на томе нет места";
  return std::strerror(error);
}

bool VPendingFile::CopyInto(const std::string& from, VFileStream& out, uint32_t& crc, uint64_t& length,
                            std::string& why) {
  constexpr size_t kChunk = 1u << 18;  // memory stays flat whatever the file's size
  bool written = true;
  const bool read = ReadFileBlocks(from.c_str(), kChunk, [&](const unsigned char* data, size_t n) {
    if (!written) return;
    written = out.Write(data, n);
    crc = Crc32Update(data, static_cast<int32_t>(n), crc);
    length += n;
    if (written) out.StartWriteback();
  });
  if (read && written) return true;
  why = !written ? DescribeError(out.Error()) : std::string("файл не читается");
  return false;
}

bool VPendingFile::StoreCopy(VFileAllocator& allocator, const std::string& from, const std::string& name,
                             int32_t version, VFileAllocator::Placement& placement, uint32_t& crc, uint64_t& length,
                             std::string& why) {
  uint64_t size = 0;
  if (!GetFileSize(from.c_str(), size)) {
    why = "файл не читается: " + from;
    return false;
  }
  VFileStream out;
  const auto create = [&out](const std::string& path) { return out.CreateNew(path) ? 0 : out.Error(); };
  if (!allocator.PlaceFile(name, version, size, kSuffix, create, placement, why)) return false;
  Claimed(placement.fullPath);
  crc = 0;
  length = 0;
  if (!CopyInto(from, out, crc, length, why)) return false;
  if (!out.Sync() || !out.Close()) {
    why = DescribeError(out.Error());
    return false;
  }
  if (!MoveIntoPlace(allocator, name, version, length, placement, why)) return false;
  VFileStream::SetReadOnly(placement.fullPath, true);
  return true;
}
