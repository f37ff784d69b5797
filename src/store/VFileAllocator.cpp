/*
 * Picks a storage root with room for a file, the main folder or one of the configured volumes, and
 * claims a name for it there that no other file holds. Names go into a folder named for the day,
 * then into random two-letter subfolders, then get a number; each try is an exclusive claim, so
 * callers working at once never get the same name. LoadVolumes fills m_volumes from the registry
 * and SetMainPath sets the main folder; ChooseRoot, PlaceFile and RemoveLeftovers all read that
 * state, so those two are called before files are placed. RemoveLeftovers walks the same day and
 * letter folders to delete unclaimed leftovers.
 */
#include "store/VFileAllocator.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "base/VRegKey.h"
#include "platform/FileUtils.h"
#include "platform/VPaths.h"
#include "store/VStoragePaths.h"

namespace {

// Eight digits, year then month then day of the local calendar, which is the form IsDateFolder
// accepts when leftovers are swept.
std::string LocalDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[48];
  std::snprintf(text, sizeof text, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return text;
}

// An empty folder becomes "/", since only a missing trailing slash is added.
std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// a + b without wrapping past the largest value.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  // For example, a = UINT64_MAX - 1 and b = 5 gives UINT64_MAX, so a size plus a huge minSize
  // cannot wrap to a small number and pass a free-space test.
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The format takes the volume id, its path and then `tail`, in that order; a line longer than the
// buffer is cut short.
std::string VolumeLine(const char* format, const VStorageVolume& volume, const std::string& tail = "") {
  char line[600];
  std::snprintf(line, sizeof line, format, volume.volumeId, volume.path.c_str(), tail.c_str());
  return line;
}

}  // namespace

// The free-space query and the date are kept as callables, and ChooseRoot and PlaceFile go through
// them; the letter generator is seeded once per object.
VFileAllocator::VFileAllocator(const VStoragePaths& paths, VDB* ledger)
    : m_paths(paths),
      m_ledger(ledger),
      m_freeSpace(
          [](const std::string& root, uint64_t& freeBytes) { return QueryFreeDiskSpace(root.c_str(), freeBytes); }),
      m_today(LocalDate),
      m_random(std::random_device{}()) {}

// The slashed path is kept even when the folder neither exists nor can be made, and then false is
// returned.
bool VFileAllocator::SetMainPath(const std::string& path) {
  m_mainPath = WithSlash(path);
  return VPaths::IsDirectory(m_mainPath) || VPaths::CreateDirectory(m_mainPath);
}

// True only when the probe file can be both created and removed at the root.
bool VFileAllocator::WriteTest(const std::string& root) {
  const std::string probe = root + kProbeName;
  RemoveFile(probe.c_str());  // one a crash left behind
  if (!CreateNewFile(probe.c_str())) return false;
  return RemoveFile(probe.c_str());
}

// The pending suffix comes from the tag, so it changes whenever the tag does.
void VFileAllocator::SetOwnerTag(const std::string& tag) {
  m_ownerTag = tag;
  m_pendingSuffix = VUncommittedFiles::TemporarySuffix(tag);
}

// Without a ledger, nothing is noted and the call reports success.
VStoreResult VFileAllocator::NoteUncommitted(const Placement& placement) {
  if (m_ledger == nullptr) return VStoreResult::Ok();
  return VUncommittedFiles::Note(*m_ledger, placement.volumePath, placement.storedPath, m_ownerTag);
}

VStoreResult VFileAllocator::ForgetUncommitted(const Placement& placement) {
  if (m_ledger == nullptr) return VStoreResult::Ok();
  return VUncommittedFiles::Forget(*m_ledger, placement.volumePath, placement.storedPath);
}

// Slot n of the settings goes into m_volumes[n]. False is returned only when `check` answers
// kStop; otherwise true, even if no volume connected.
bool VFileAllocator::LoadVolumes(const std::string& registryPath, const StatusSink& show, const RootCheck& check) {
  VRegKey area(registryPath);
  area.GetBool("Use only additional volumes", m_onlyAdditional, false);
  area.GetBool("Infill type", m_uniform, false);
  if (m_onlyAdditional) show("Основной каталог хранилища документов не используется.");

  bool headerShown = false;
  int connected = 0;
  m_configuredRoots.clear();
  for (int n = 1; n <= kConfiguredVolumes; ++n) {
    char keyPath[512];
    std::snprintf(keyPath, sizeof keyPath, "%s\\VOLUME%02d", registryPath.c_str(), n);
    VRegKey key(keyPath);
    VStorageVolume& volume = m_volumes[static_cast<size_t>(n)];
    // Reset so that a slot which is unused or rejected keeps nothing from an earlier load.
    volume = VStorageVolume{};
    key.GetDWORD("Volume Id", volume.volumeId, 0);
    key.GetCString("Volume path", volume.path, "", VStorageVolume::kMaxText + 1);
    key.GetCString("Login as", volume.login, "", VStorageVolume::kMaxText + 1);
    key.GetCString("Password", volume.password, "", VStorageVolume::kMaxText + 1);
    key.GetDWORD("Min size", volume.minSize, 0);
    key.GetBool("Critical", volume.critical, false);
    if (!volume.IsUsed()) continue;

    bool duplicate = false;
    // A later slot whose id or path matches an earlier used slot is the one rejected.
    for (int earlier = 1; earlier < n && !duplicate; ++earlier) {
      const VStorageVolume& other = m_volumes[static_cast<size_t>(earlier)];
      duplicate = other.IsUsed() && (other.volumeId == volume.volumeId || other.path == volume.path);
    }
    if (duplicate) {
      show(VolumeLine(" Том %d: \"%s\" не подключен (не уникален ИД или путь тома).%s", volume));
      // Every rejection clears the path, as here.
      volume.path.clear();
      continue;
    }
    if (!headerShown) {
      show(m_uniform ? "Подключение томов (равномерный режим):" : "Подключение томов (последовательный режим):");
      headerShown = true;
    }
    // A share is mounted by the administrator beforehand; the login and
    // password of the settings are not used (nor ever shown).
    std::string why;
    if (!m_paths.VolumeRoot(volume.path, volume.root, why)) {
      show(VolumeLine("\tТом %d: \"%s\" не подключен (%s).", volume, why));
      volume.path.clear();
      continue;
    }
    // The root is listed before the check and the write test, so roots that are later left out or
    // unreachable are listed too.
    m_configuredRoots.push_back(volume.root);
    const bool present = VPaths::IsDirectory(volume.root);
    // With no callback, every root goes on to the write test.
    const RootDecision decision = check ? check(volume, present) : RootDecision::kGoOn;
    if (decision == RootDecision::kStop) {
      volume.path.clear();
      return false;
    }
    if (decision == RootDecision::kLeaveOut) {
      volume.path.clear();
      continue;
    }
    if (!present || !WriteTest(volume.root)) {
      show(VolumeLine("\tТом %d: \"%s\" недоступен.%s", volume));
      volume.path.clear();
      continue;
    }
    show(VolumeLine("\tТом %d: \"%s\" подключен.%s", volume));
    ++connected;
  }
  // When only extra volumes were wanted but none connected, the main folder is used again, so
  // placement still has a root.
  if (connected == 0 && m_onlyAdditional) {
    show("Тома не подключены, произведено переключение на основное хранилище.");
    m_onlyAdditional = false;
  }
  return true;
}

// Counts every slot of m_volumes, including index 0, which LoadVolumes never fills.
int VFileAllocator::CountUsedVolumes() const {
  int used = 0;
  for (const VStorageVolume& volume : m_volumes) used += volume.IsUsed() ? 1 : 0;
  return used;
}

// An empty root, such as an unset main path, reports no space and zero bytes.
bool VFileAllocator::Free(const std::string& root, uint64_t& freeBytes) const {
  freeBytes = 0;
  return !root.empty() && m_freeSpace(root, freeBytes);
}

// Sequential mode takes the main folder if it has strictly more than `size` free; otherwise it
// takes the first volume, in slot order, with more than size + minSize free.
bool VFileAllocator::ChooseRoot(uint64_t size, Placement& where, std::string& why) {
  where = Placement{};
  const VStorageVolume* chosen = nullptr;
  bool mainChosen = false;
  uint64_t freeBytes = 0;
  if (!m_uniform) {
    if (!m_onlyAdditional && Free(m_mainPath, freeBytes) && freeBytes > size) {
      mainChosen = true;
    } else {
      for (int n = 1; n <= kVolumeSlots && chosen == nullptr; ++n) {
        const VStorageVolume& volume = m_volumes[static_cast<size_t>(n)];
        if (volume.IsUsed() && Free(volume.root, freeBytes) && freeBytes > SaturatingAdd(size, volume.minSize))
          chosen = &volume;
      }
    }
  } else {
    // Uniform mode keeps whichever root has the most free space; a volume must beat the best so
    // far by its own minSize. For example, main with 100 free against a volume with 105 free and
    // minSize 10 keeps main, because 105 is not above 110.
    uint64_t best = 0;
    mainChosen = !m_onlyAdditional;
    if (mainChosen && !Free(m_mainPath, best)) best = 0;
    for (int n = 1; n <= kVolumeSlots; ++n) {
      const VStorageVolume& volume = m_volumes[static_cast<size_t>(n)];
      if (volume.IsUsed() && Free(volume.root, freeBytes) && freeBytes > SaturatingAdd(best, volume.minSize)) {
        chosen = &volume;
        mainChosen = false;
        best = freeBytes;
      }
    }
    // Even the roomiest root is refused unless it has more than `size` free.
    if (best <= size) chosen = nullptr, mainChosen = false;
  }
  // Only a volume placement carries a volume path; the main folder leaves it empty, which is also
  // how RemoveLeftovers names the main root.
  if (chosen != nullptr) {
    where.volumePath = chosen->path;
    where.root = chosen->root;
    return true;
  }
  if (mainChosen && !m_mainPath.empty()) {
    where.root = m_mainPath;
    return true;
  }
  why = "Нет места для файла размером " + std::to_string(size) + " байт ни в основном каталоге хранилища, ни на томах.";
  return false;
}

// Everything up to the last \, / or : is dropped, then the name is split at its last dot:
// "a/b.tar.gz" gives "b.tar" and ".gz", and ".hidden" gives an empty base.
void VFileAllocator::SplitName(const std::string& fileName, std::string& base, std::string& extension) {
  const size_t slash = fileName.find_last_of("\\/:");
  const std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  const size_t dot = name.rfind('.');
  base = dot == std::string::npos ? name : name.substr(0, dot);
  extension = dot == std::string::npos ? "" : name.substr(dot);
}

// The lock guards the shared engine. The result is two letters A–Z, so there are 676 possible
// folders.
std::string VFileAllocator::RandomLetters() {
  std::scoped_lock lock(m_lock);
  std::uniform_int_distribution<int> letter(0, 25);
  return {static_cast<char>('A' + letter(m_random)), static_cast<char>('A' + letter(m_random))};
}

// The claim returns 0 once it has created the file, or errno otherwise; with no suffix, the
// claimed path is the final one.
bool VFileAllocator::AllocateFile(const std::string& fileName, int32_t version, uint64_t size, Placement& out,
                                  std::string& why) {
  return PlaceFile(
      fileName, version, size, std::string(),
      [](const std::string& path) { return CreateNewFile(path.c_str()) ? 0 : errno; }, out, why);
}

bool VFileAllocator::PlaceFile(const std::string& fileName, int32_t version, uint64_t size, const std::string& suffix,
                               const Claim& claim, Placement& out, std::string& why) {
  std::string base, extension;
  SplitName(fileName, base, extension);
  // So that a stored file's extension never equals kPendingSuffix.
  if (extension == kPendingSuffix) extension += '_';
  // For example, "scan.pdf" at version 3 becomes "scan.3.pdf"; version 0 leaves the name
  // unchanged.
  const std::string name = base + (version != 0 ? "." + std::to_string(version) : "") + extension;
  const std::string bare = base + extension;
  // Checked on the name without its version, so a name that is empty, "." or ".." is refused.
  if (bare.empty() || bare == "." || bare == "..") {
    why = "Недопустимое имя файла: " + fileName;
    return false;
  }
  // The exclusive claim reserves the name against every other caller,
  // thread or process, so the placement itself takes no lock: sessions
  // storing files at once do not queue here.
  Placement where;
  if (!ChooseRoot(size, where, why)) return false;
  const std::string date = m_today();
  const std::string dateFolder = where.root + date + "/";
  // When the letter folders tried all hold the name already (hundreds of
  // files of one name in one day, a scanner's "scan.pdf"), the name gets a
  // number in the date folder, the lowest free one found, so a placement
  // never runs out of names and never replaces a file.
  const std::string stem = base + (version != 0 ? "." + std::to_string(version) : "");
  const auto numbered = [&](uint32_t n) { return stem + "~" + std::to_string(n) + extension; };
  const auto taken = [&](uint32_t n) {
    const std::string full = dateFolder + numbered(n);
    return VPaths::Exists(full) || (!suffix.empty() && VPaths::Exists(full + suffix));
  };
  std::string letters;
  // The first try goes straight into the date folder and later ones into random letter folders.
  // With a suffix, the path with the suffix is claimed, and an existing final file counts as
  // taken.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string folder = letters.empty() ? dateFolder : dateFolder + letters + "/";
    const std::string full = folder + name;
    const std::string claimed = full + suffix;
    int error = EEXIST;
    if (suffix.empty() || !VPaths::Exists(full)) {
      // The folders are made only when missing (the first file of a day).
      error = claim(claimed);
      // ENOENT means a folder is missing: both are made and the claim is tried once more.
      if (error == ENOENT) {
        VPaths::CreateDirectory(dateFolder);
        if (!letters.empty()) VPaths::CreateDirectory(folder);
        error = claim(claimed);
      }
    }
    if (error == 0) {
      out = where;
      out.fullPath = full;
      // Stored paths use backslashes, for example date\QK\name.
      out.storedPath = date + "\\" + (letters.empty() ? "" : letters + "\\") + name;
      return true;
    }
    if (error != EEXIST) {
      why = "Не удалось создать файл " + claimed + ": " + std::strerror(error);
      return false;
    }
    // A numbered name in use: the letter folders were found full before.
    if (attempt == 0 && taken(1)) break;
    letters = RandomLetters();
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    // Doubling finds a free number, halving the lowest one above a taken
    // one: a few tests even for thousands of files.
    uint32_t free = 1;
    while (taken(free) && free < 0x40000000u) free *= 2;
    for (uint32_t low = free / 2; free - low > 1;) {
      const uint32_t middle = low + (free - low) / 2;
      (taken(middle) ? low : free) = middle;
    }
    const std::string full = dateFolder + numbered(free);
    // Another caller may claim the same number in the meantime; that EEXIST leads to a new search,
    // up to kNameAttempts.
    int error = claim(full + suffix);
    if (error == ENOENT) {
      VPaths::CreateDirectory(dateFolder);
      error = claim(full + suffix);
    }
    if (error == 0) {
      out = where;
      out.fullPath = full;
      out.storedPath = date + "\\" + numbered(free);
      return true;
    }
    if (error != EEXIST) {
      why = "Не удалось создать файл " + full + suffix + ": " + std::strerror(error);
      return false;
    }
  }
  why = "Не найдено свободное имя для файла " + name + ".";
  return false;
}

namespace {

// The day folders PlaceFile makes: exactly eight digits.
bool IsDateFolder(const std::string& name) {
  return name.size() == 8 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The letter folders RandomLetters names: exactly two capitals.
bool IsLetterFolder(const std::string& name) {
  return name.size() == 2 && std::all_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Removes the regular files of `folder` (its stored form `storedFolder`,
// such as "20240131\\QK\\", below the root of `volumePath`) that are
// `leftover` and that no row names.
int RemoveLeftoversOf(const std::filesystem::path& folder, const std::string& volumePath,
                      const std::string& storedFolder, const VFileAllocator::Leftover& leftover,
                      const VFileAllocator::Named& named) {
  int removed = 0;
  std::error_code error;
  const std::string folderName = folder.string();
  // With the error_code form, a folder that is missing or unreadable yields no entries instead of
  // throwing.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!leftover(folderName, name)) continue;
    std::error_code ignored;
    // Only plain files are removed; directories and symbolic links stay even when their names
    // match.
    if (!entry.is_regular_file(ignored) || entry.is_symlink(ignored)) continue;
    if (named(volumePath, storedFolder + name)) continue;  // a client's file of that name
    if (std::filesystem::remove(entry.path(), ignored)) ++removed;
  }
  return removed;
}

}  // namespace

// A name matches only when it is longer than the suffix and ends with it; an empty suffix removes
// nothing.
int VFileAllocator::RemoveLeftovers(const std::string& suffix, const Named& named) {
  if (suffix.empty()) return 0;
  return RemoveLeftovers(
      [&suffix](const std::string&, const std::string& name) {
        return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
      },
      named);
}

// Walks the main folder, under an empty volume path, and every used volume, only two levels deep
// (day folders, then their letter folders), and returns how many files were removed.
int VFileAllocator::RemoveLeftovers(const Leftover& leftover, const Named& named) {
  std::vector<std::pair<std::string, std::string>> roots;  // (volume path as rows hold it, POSIX root)
  if (!m_mainPath.empty()) roots.emplace_back("", m_mainPath);
  for (int i = 1; i <= kVolumeSlots; ++i) {
    const VStorageVolume& volume = m_volumes[static_cast<size_t>(i)];
    if (volume.IsUsed()) roots.emplace_back(volume.path, volume.root);
  }
  int removed = 0;
  for (const auto& [volumePath, root] : roots) {
    std::error_code error;
    for (const auto& day : std::filesystem::directory_iterator(root, error)) {
      std::error_code ignored;
      const std::string date = day.path().filename().string();
      if (!IsDateFolder(date) || day.is_symlink(ignored) || !day.is_directory(ignored)) continue;
      removed += RemoveLeftoversOf(day.path(), volumePath, date + "\\", leftover, named);
      for (const auto& letters : std::filesystem::directory_iterator(day.path(), ignored)) {
        std::error_code e;
        const std::string pair = letters.path().filename().string();
        if (IsLetterFolder(pair) && !letters.is_symlink(e) && letters.is_directory(e))
          removed += RemoveLeftoversOf(letters.path(), volumePath, date + "\\" + pair + "\\", leftover, named);
      }
    }
  }
  return removed;
}
