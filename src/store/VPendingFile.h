#pragma once
// VPendingFile: a new stored file that no row names yet. It is written as
// "<name><pending suffix>" (VFileAllocator::PendingSuffix: a name that
// carries the archive's tag, which no other archive and no stored file
// has), flushed, and moved to its name without replacing anything; only
// then may rows name it. The move is noted in the archive's database first
// (VUncommittedFiles), and the transaction that writes the rows drops the
// note. Unless kept (once its rows are committed) the file goes when the
// object goes, however the command ends: moved back under its temporary
// name, its note dropped, and only then removed; a note that cannot be
// dropped leaves the temporary for the next start. A killed server leaves
// at most a temporary, which the next start removes, or a whole file whose
// note the next start finds and retires (VUncommittedFiles).
//
// Uploads, copies of templates and the recognition thread's results are
// stored so.
//
// Thread rules: one object per writer, on the writer's thread; the
// allocator given must outlive it.
#include <cstdint>
#include <string>

#include "store/VFileAllocator.h"
#include "store/VStoreResult.h"

class VFileStream;

class VPendingFile {
 public:
  // The end of the name of a file still being written, unlike what clients
  // name their files (browsers leave "*.part"); the start-up removes what a
  // killed server left so and no row names (VFileAllocator::RemoveLeftovers).
  static constexpr const char* kSuffix = VFileAllocator::kPendingSuffix;
  // Fresh names tried when the one chosen is taken before the move.
  static constexpr int kMoveAttempts = 3;

  explicit VPendingFile(VFileAllocator& allocator) : m_allocator(allocator) {}
  ~VPendingFile();
  VPendingFile(const VPendingFile&) = delete;
  VPendingFile& operator=(const VPendingFile&) = delete;

  // Places a new file for `name` of `version` and `size` (the allocator's
  // PlaceFile) under its temporary name, which `claim` makes exclusively
  // (0, or the errno why not); false, with why, when no name could be
  // taken. `placement` names the file's own name.
  bool Place(const std::string& name, int32_t version, uint64_t size, const VFileAllocator::Claim& claim,
             VFileAllocator::Placement& placement, std::string& why);
  // Moves the flushed file to its name (`placement`), noted first; a name
  // another writer took meanwhile is never overwritten: the file moves on
  // to a fresh name for `name`, `version` and `length` from the allocator,
  // and `placement` says where it went. False, with why, when it could not
  // be moved; NoteFailure then tells a database that could not note it.
  bool MoveIntoPlace(const std::string& name, int32_t version, uint64_t length, VFileAllocator::Placement& placement,
                     std::string& why);
  // The database's failure that stopped the last MoveIntoPlace (success
  // when the file, not the database, failed it).
  const VStoreResult& NoteFailure() const { return m_noteFailure; }
  const std::string& Temp() const { return m_temp; }
  // The rows naming the file are committed (their transaction dropped its
  // note): it stays.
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
  bool StoreCopy(const std::string& from, const std::string& name, int32_t version,
                 VFileAllocator::Placement& placement, uint32_t& crc, uint64_t& length, std::string& why);

 private:
  // The temporary for `placement` now exists.
  void Claimed(const VFileAllocator::Placement& placement);

  VFileAllocator& m_allocator;
  VFileAllocator::Placement m_placement;  // the file's own name
  std::string m_temp;
  VStoreResult m_noteFailure;
  bool m_noted = false;  // the move to m_placement is noted
  bool m_moved = false;
  bool m_kept = false;
};
