#pragma once
// VPendingFile: a new stored file that no row names yet. It is written as
// "<name><kSuffix>", flushed, and moved to its
// name without replacing anything; only then may rows name it. Unless kept
// (once its rows are committed) it is removed when the object goes, however
// the command ends; a killed server leaves at most the temporary file,
// which the next start removes, or a whole file no row names (an orphan).
//
// Uploads, copies of templates and the recognition thread's results are
// stored so.
//
// Thread rules: one object per writer, on the writer's thread.
#include <cstdint>
#include <string>

#include "store/VFileAllocator.h"

class VFileStream;

class VPendingFile {
 public:
  // The suffix of a file still being written, unlike what clients name
  // their files (browsers leave "*.part"); the start-up removes what a
  // killed server left so and no row names (VFileAllocator::RemoveLeftovers).
  static constexpr const char* kSuffix = VFileAllocator::kPendingSuffix;
  // Fresh names tried when the one chosen is taken before the move.
  static constexpr int kMoveAttempts = 3;

  VPendingFile() = default;
  ~VPendingFile();
  VPendingFile(const VPendingFile&) = delete;
  VPendingFile& operator=(const VPendingFile&) = delete;

  // The temporary file for `final` now exists.
  void Claimed(const std::string& final);
  // Moves the flushed file to its name unless that name exists (errno
  // EEXIST then), and flushes the folder.
  bool Move();
  // Moves the file to its name (`placement`); a name another writer took
  // meanwhile is never overwritten: the file moves on to a fresh name for
  // `name`, `version` and `length` from the allocator, and `placement` says
  // where it went. False, with why, when it could not be moved.
  bool MoveIntoPlace(VFileAllocator& allocator, const std::string& name, int32_t version, uint64_t length,
                     VFileAllocator::Placement& placement, std::string& why);
  const std::string& Temp() const { return m_temp; }
  // The rows naming the file are committed: it stays.
  void Keep() { m_kept = true; }

  // What a system error number means to a user ("no room on the volume").
  static std::string DescribeError(int error);
  // Appends the file `from` to `out`, folding its bytes into `crc` and
  // adding their count to `length`; false, with why, when it could not be
  // read or written.
  static bool CopyInto(const std::string& from, VFileStream& out, uint32_t& crc, uint64_t& length, std::string& why);
  // The whole file `from` stored as a new file for `name` of `version`:
  // claimed on a volume with room, copied, flushed and moved to its name
  // (MoveIntoPlace); `placement` says where, `crc` and `length` what was
  // written. False, with why, when it could not be; the object then removes
  // whatever it had made when it goes.
  bool StoreCopy(VFileAllocator& allocator, const std::string& from, const std::string& name, int32_t version,
                 VFileAllocator::Placement& placement, uint32_t& crc, uint64_t& length, std::string& why);

 private:
  std::string m_final;
  std::string m_temp;
  bool m_moved = false;
  bool m_kept = false;
};
