/*
 * Places a new archive file in two steps: first under a temporary name, then under its final name.
 * Place asks the allocator for a location and takes the temporary path from it. StoreCopy writes
 * the source there in chunks while summing a CRC, syncs the file and calls MoveIntoPlace.
 * MoveIntoPlace notes the file as uncommitted and renames it without replacing anything. When the
 * final name is taken, it drops the note, claims a new placement and retries. Unless marked kept,
 * the destructor undoes each completed step in reverse order.
 */
#include "store/VPendingFile.h"

#include <cerrno>
#include <cstring>

#include "base/Crc32.h"
#include "platform/FileUtils.h"
#include "platform/VFileStream.h"

VPendingFile::~VPendingFile() {
  // There is nothing to undo once the file is kept or before anything was claimed.
  if (m_kept || m_temp.empty()) return;
  if (m_moved) {
    // Back under its temporary name before its note goes: a note whose
    // temporary is gone names a file this archive moved there.
    VFileStream::SetReadOnly(m_placement.fullPath, false);
    if (!RenameNoReplace(m_placement.fullPath.c_str(), m_temp.c_str())) return;  // the next start retires it
  }
  // A temporary whose note stays is left for the next start, which removes it.
  if (m_noted && !m_allocator.ForgetUncommitted(m_placement).IsOk()) return;
  RemoveFile(m_temp.c_str());
}

void VPendingFile::Claimed(const VFileAllocator::Placement& placement) {
  m_placement = placement;
  // The temporary lies beside the final path and carries the allocator's pending suffix.
  m_temp = placement.fullPath + m_allocator.PendingSuffix();
}

bool VPendingFile::Place(const std::string& name, int32_t version, uint64_t size, const VFileAllocator::Claim& claim,
                         VFileAllocator::Placement& placement, std::string& why) {
  if (!m_allocator.PlaceFile(name, version, size, m_allocator.PendingSuffix(), claim, placement, why)) return false;
  Claimed(placement);
  return true;
}

bool VPendingFile::MoveIntoPlace(const std::string& name, int32_t version, uint64_t length,
                                 VFileAllocator::Placement& placement, std::string& why) {
  m_noteFailure = VStoreResult::Ok();
  // There is one first try plus up to kMoveAttempts retries, and each retry has its own placement.
  for (int attempt = 0;; ++attempt) {
    m_noteFailure = m_allocator.NoteUncommitted(m_placement);
    if (!m_noteFailure.IsOk()) {
      why = "база данных не ответила";
      return false;
    }
    m_noted = true;
    m_moved = RenameFlushedFileNoReplace(m_temp.c_str(), m_placement.fullPath.c_str());
    if (m_moved) break;
    // errno is saved here because the database call below may change it.
    const int error = errno;
    // The name is not this file's: its note goes before the temporary
    // leaves the name it was taken for.
    m_noteFailure = m_allocator.ForgetUncommitted(m_placement);
    if (!m_noteFailure.IsOk()) {
      why = "база данных не ответила";
      return false;
    }
    m_noted = false;
    if (error != EEXIST || attempt == kMoveAttempts) {
      why = DescribeError(error);
      return false;
    }
    // Place changes m_temp through Claimed, so the old temporary path is copied first. The claim
    // callback renames the existing temporary to the newly claimed path.
    const std::string from = m_temp;
    const auto move = [&from](const std::string& path) {
      return RenameNoReplace(from.c_str(), path.c_str()) ? 0 : errno;
    };
    if (!Place(name, version, length, move, placement, why)) return false;
  }
  placement = m_placement;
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
    // After a failed write, the remaining blocks are only read and no longer written.
    if (!written) return;
    written = out.Write(data, n);
    crc = Crc32Update(data, static_cast<int32_t>(n), crc);
    length += n;
    // Writeback of the blocks written so far starts early.
    if (written) out.StartWriteback();
  });
  if (read && written) return true;
  // A write failure is reported ahead of a read failure.
  why = !written ? DescribeError(out.Error()) : std::string("файл не читается");
  return false;
}

bool VPendingFile::StoreCopy(const std::string& from, const std::string& name, int32_t version,
                             VFileAllocator::Placement& placement, uint32_t& crc, uint64_t& length, std::string& why) {
  uint64_t size = 0;
  if (!GetFileSize(from.c_str(), size)) {
    why = "файл не читается: " + from;
    return false;
  }
  VFileStream out;
  // The claim creates the temporary, failing if the name exists, and returns 0 or the stream's
  // error code.
  const auto create = [&out](const std::string& path) { return out.CreateNew(path) ? 0 : out.Error(); };
  if (!Place(name, version, size, create, placement, why)) return false;
  // CopyInto adds to crc and length, so both start from zero.
  crc = 0;
  length = 0;
  if (!CopyInto(from, out, crc, length, why)) return false;
  // The data is synced and closed before the rename, so the final name never names a partly
  // written file.
  if (!out.Sync() || !out.Close()) {
    why = DescribeError(out.Error());
    return false;
  }
  if (!MoveIntoPlace(name, version, length, placement, why)) return false;
  // The destructor clears this flag again before moving the file back.
  VFileStream::SetReadOnly(placement.fullPath, true);
  return true;
}
