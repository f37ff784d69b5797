#pragma once
// VFileAllocator: the storage roots of document files (the main document
// folder and up to 32 additional volumes) and the placement of each new
// stored file. A placement picks a root with room, makes the dated folder
// ("YYYYMMDD", local date) and creates the file empty under a free name
// (base, ".<version>" when the version is not 0, extension; after a name
// collision inside a folder of two random capital letters; when the letter
// folders tried all hold the name, with "~<number>" before the extension in
// the date folder), so the name is reserved before the caller fills the
// file. Any number of files of one name fit in one day; none is replaced. The caller stores the
// placement's `volumePath` in SubVersion.FileVolumePath (empty for the main
// folder) and its `storedPath` in SubVersionFile.
//
// Free space is taken in 64 bits; a root that cannot report it counts as
// having none. A full root is passed over for the next; when none has room
// the placement fails with a message saying so. The write test of a volume
// at load leaves no file behind.
//
// A file written under a temporary name first (VPendingFile) takes the
// archive's pending suffix (PendingSuffix: the archive's tag and
// ".~dkpart"), and the move to its own name is noted in the archive's
// database beforehand (NoteUncommitted, VUncommittedFiles), so a start
// after a crash knows which such files are this archive's own.
//
// Thread rules: SetMainPath, SetOwnerTag and LoadVolumes run at start-up
// before any session exists; AllocateFile, ChooseRoot and the notes may run
// on any thread at once (CreateNewFile's exclusive create keeps two
// callers, threads or processes, from reserving one name; m_lock guards
// only the random letters). The path layer and the database given must
// outlive this object.
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "store/VStorageVolume.h"
#include "store/VStoreResult.h"
#include "store/VUncommittedFiles.h"

class VDB;
class VStoragePaths;

class VFileAllocator {
 public:
  static constexpr int kConfiguredVolumes = 32;
  static constexpr int kVolumeSlots = 100;
  static constexpr int kNameAttempts = 100;
  static constexpr const char* kProbeName = "TempForFileAllocator.del";
  // The suffix of a stored file still being written (VPendingFile). No
  // placement gives a file a name that ends so ("x.~dkpart" from a client
  // becomes "x.~dkpart_"): a backup leaves such files out by their name.
  static constexpr const char* kPendingSuffix = VUncommittedFiles::kSuffix;

  // Free bytes of the volume holding a POSIX folder; false when it cannot tell.
  using FreeSpace = std::function<bool(const std::string& root, uint64_t& freeBytes)>;
  // Where status lines go (console and controller).
  using StatusSink = std::function<void(const std::string& line)>;

  struct Placement {
    std::string volumePath;  // as stored in FileVolumePath; empty for the main folder
    std::string root;        // POSIX root, ending in '/'
    std::string storedPath;  // as stored in SubVersionFile ("20240131\QK\report.3.doc")
    std::string fullPath;    // POSIX path of the created file
  };

  // `ledger`: the database the moves of new files to their names are noted
  // in (none: nothing is noted).
  explicit VFileAllocator(const VStoragePaths& paths, VDB* ledger = nullptr);
  VFileAllocator(const VFileAllocator&) = delete;
  VFileAllocator& operator=(const VFileAllocator&) = delete;

  // Tests replace the free-space query and the date.
  void SetFreeSpace(FreeSpace freeSpace) { m_freeSpace = std::move(freeSpace); }
  void SetToday(std::function<std::string()> today) { m_today = std::move(today); }

  // The main document folder (POSIX); created (one level) when missing.
  // True when it exists afterwards.
  bool SetMainPath(const std::string& path);
  // Asked about each volume whose path resolved, before anything is written
  // there; `present`: its root is an existing folder.
  enum class RootDecision {
    kGoOn,      // tested as any volume (a missing one is unusable)
    kLeaveOut,  // left unused; the asker said why
    kStop       // the start is refused: nothing more is tested
  };
  using RootCheck = std::function<RootDecision(const VStorageVolume& volume, bool present)>;
  // Reads the area `registryPath` ("...\Volumes"): "Use only additional
  // volumes", "Infill type" and VOLUME01 to VOLUME32; tests every volume
  // (`check` first, when given) and reports each on `show`. A volume that
  // fails stays unused; when none is in use and only volumes were to be
  // used, the main folder is used after all, said on `show`. False when
  // `check` stopped the load (nothing more said then).
  bool LoadVolumes(const std::string& registryPath, const StatusSink& show, const RootCheck& check = {});
  // At start-up, once the archive's identity is known: the tag
  // (VUncommittedFiles::TagOf) that names its files still being written.
  void SetOwnerTag(const std::string& tag);
  const std::string& OwnerTag() const { return m_ownerTag; }
  // What follows a file's own name while it is written (".<tag>.~dkpart";
  // ".~dkpart" before the tag is set).
  const std::string& PendingSuffix() const { return m_pendingSuffix; }
  // The placed file, now under its pending name, is about to take its own
  // name: noted, and committed (VUncommittedFiles::Note). Success without
  // a database.
  VStoreResult NoteUncommitted(const Placement& placement);
  // That note dropped again (a writer that gave the name up).
  VStoreResult ForgetUncommitted(const Placement& placement);

  // The root for a new file of `size` bytes (sequential or uniform filling);
  // false, with `why`, when no root has room.
  bool ChooseRoot(uint64_t size, Placement& where, std::string& why);
  // Places and creates an empty file for `fileName` (its folder parts are
  // ignored) of version `version`; false, with `why`, when no root has room
  // or no file can be created.
  bool AllocateFile(const std::string& fileName, int32_t version, uint64_t size, Placement& out, std::string& why);
  // Takes a name for a file first written under "<name><suffix>": the
  // placement of AllocateFile, but `claim` makes "<fullPath><suffix>"
  // exclusively (0, or the errno why not) and the final name is only checked
  // free, so an upload makes one file, not two. A name whose final or
  // suffixed file exists is passed over. The caller moves the claimed file
  // to `fullPath` without replacing (RenameNoReplace) and, when that name
  // was taken meanwhile, claims a fresh one.
  using Claim = std::function<int(const std::string& path)>;
  bool PlaceFile(const std::string& fileName, int32_t version, uint64_t size, const std::string& suffix,
                 const Claim& claim, Placement& out, std::string& why);

  // Whether a row names the stored file `storedPath` ("20240131\QK\a.1.doc")
  // of the volume `volumePath` ("" for the main folder); true when that
  // cannot be told, so the file stays.
  using Named = std::function<bool(const std::string& volumePath, const std::string& storedPath)>;
  // Removes the files a writer killed mid-way left under their claimed
  // names: "<name><suffix>" in a date folder ("YYYYMMDD") or a letter folder
  // below one, of the main folder and every volume in use, when no row
  // (`named`) holds that name. Run at
  // start-up, before any writer exists; other files are never touched. The
  // count removed.
  int RemoveLeftovers(const std::string& suffix, const Named& named);
  // The same walk for leftovers told by their whole name: `leftover` is
  // asked with the folder (a POSIX path) and the file's name.
  using Leftover = std::function<bool(const std::string& folder, const std::string& name)>;
  int RemoveLeftovers(const Leftover& leftover, const Named& named);

  const std::string& GetMainPath() const { return m_mainPath; }
  bool UsesOnlyAdditionalVolumes() const { return m_onlyAdditional; }
  // Entries 1 to 100 (index 0 unused), as loaded.
  const VStorageVolume& Volume(int index) const { return m_volumes.at(static_cast<size_t>(index)); }
  // The volumes in use.
  int CountUsedVolumes() const;
  // The POSIX roots of every configured volume whose path resolved at load,
  // in use or not (a volume that failed its write test still holds files).
  const std::vector<std::string>& ConfiguredRoots() const { return m_configuredRoots; }

  // "report.doc" -> "report" and ".doc"; folder parts dropped.
  static void SplitName(const std::string& fileName, std::string& base, std::string& extension);

 private:
  bool Free(const std::string& root, uint64_t& freeBytes) const;
  // The write test: the probe file created and removed again.
  static bool WriteTest(const std::string& root);
  std::string RandomLetters();

  const VStoragePaths& m_paths;
  VDB* m_ledger;
  std::string m_ownerTag;
  std::string m_pendingSuffix = kPendingSuffix;
  FreeSpace m_freeSpace;
  std::function<std::string()> m_today;
  std::string m_mainPath;  // POSIX, ending in '/'
  std::array<VStorageVolume, kVolumeSlots + 1> m_volumes;
  std::vector<std::string> m_configuredRoots;
  bool m_onlyAdditional = false;
  bool m_uniform = false;
  std::mutex m_lock;      // held while drawing random letters
  std::mt19937 m_random;  // guarded by m_lock
};
