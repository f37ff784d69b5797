#pragma once
// VLostFileFinder: finds a stored file that is no longer where its row says,
// inside the root (volume) it belongs to. A file counts as found only when
// its name, its size and its CRC-32 all equal the row's and it lies in a
// folder whose path ends in the same eight characters as the old folder's
// (the date folder of the placement), so an unrelated file of the same name
// is never linked to a document.
//
// The folders of a root are listed once into an index (by those eight
// characters) and reused; a search that misses lists the root again only
// when its index is older than kRescanAfter, so repeated requests never
// walk a whole volume each. Symbolic links are not followed, so a search
// stays inside its root.
//
// Thread rules: any thread at once; m_lock guards the indexes (a listing
// runs outside it).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class VLostFileFinder {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::minutes kRescanAfter{10};
  static constexpr size_t kSuffixLength = 8;

  VLostFileFinder();
  void SetClock(Clock clock) { m_clock = std::move(clock); }

  // Looks below `root` (POSIX, ending in '/') for `name` of `size` bytes and
  // CRC `crc` in a folder that ends like `originalFolder`; true with the
  // file's full path in `found`.
  bool Find(const std::string& root, const std::string& name, uint64_t size, uint32_t crc,
            const std::string& originalFolder, std::string& found);

  // How often a root was listed (for tests and statistics).
  int ScanCount() const { return m_scans.load(); }

  // The eight characters before a folder path's closing separator; empty
  // when the path (without it) is not longer than eight.
  static std::string FolderSuffix(const std::string& folder);

 private:
  struct Index {
    std::chrono::steady_clock::time_point built;
    std::multimap<std::string, std::string> folders;  // suffix -> folder ending in '/'
  };
  std::shared_ptr<const Index> Scan(const std::string& root);
  bool Search(const Index& index, const std::string& name, uint64_t size, uint32_t crc, const std::string& suffix,
              std::string& found) const;

  Clock m_clock;
  std::mutex m_lock;
  std::map<std::string, std::shared_ptr<const Index>> m_indexes;  // guarded by m_lock
  std::atomic<int> m_scans{0};
};
