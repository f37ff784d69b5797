#include "platform/FileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/VFileStream.h"

namespace {

// Closes a descriptor on every return path.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Reads up to n bytes, retrying short reads; -1 on error.
ssize_t ReadFull(int fd, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, buf + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

bool WriteFull(int fd, const char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(fd, buf + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

bool FileExists(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  Fd f(open(path, O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return false;
  struct stat st {};
  return fstat(f.fd, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool PathIsFile(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  struct stat st {};
  return stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool ReadFileBlocks(const char* path, size_t blockSize,
                    const std::function<void(const unsigned char* data, size_t length)>& block) {
  if (path == nullptr || blockSize == 0) return false;
  Fd f(open(path, O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return false;
  std::vector<char> buffer(blockSize);
  for (;;) {
    const ssize_t got = ReadFull(f.fd, buffer.data(), blockSize);
    if (got < 0) return false;
    if (got > 0) block(reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<size_t>(got));
    if (static_cast<size_t>(got) < blockSize) return true;
  }
}

bool ReadWholeFile(const char* path, std::string& content) {
  std::string read;
  const bool ok = ReadFileBlocks(path, 65536, [&read](const unsigned char* data, size_t length) {
    read.append(reinterpret_cast<const char*>(data), length);
  });
  if (ok) content.swap(read);
  return ok;
}

bool WriteWholeFile(const char* path, const std::string& content) {
  if (path == nullptr || *path == '\0') return false;
  Fd f(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  return f.fd >= 0 && WriteFull(f.fd, content.data(), content.size());
}

bool GetFileSize(const char* path, uint64_t& size) {
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

namespace {
bool SyncPath(const char* path, int flags) {
  const int fd = ::open(path, flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}
}  // namespace

bool ReplaceFileDurably(const char* from, const char* to) {
  return SyncPath(from, O_RDONLY) && RenameFlushedFileDurably(from, to);
}

namespace {
// Flushes the folder holding `path`; the rename before it is done either way.
void SyncFolderOf(const char* path) {
  std::string folder = path;
  const size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : folder.substr(0, slash);
  SyncPath(folder.c_str(), O_RDONLY | O_DIRECTORY);
}
}  // namespace

bool RenameFlushedFileDurably(const char* from, const char* to) {
  if (::rename(from, to) != 0) return false;
  SyncFolderOf(to);
  return true;
}

bool RenameNoReplace(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) {
    errno = ENOENT;
    return false;
  }
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link fails just as surely on a
  // name that exists, and the old name goes only once the new one holds.
  if (::link(from, to) != 0) return false;
  ::unlink(from);
  return true;
}

bool RenameFlushedFileNoReplace(const char* from, const char* to) {
  if (!RenameNoReplace(from, to)) return false;
  SyncFolderOf(to);
  return true;
}

bool RemoveFile(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  return unlink(path) == 0 || errno == ENOENT;
}

bool MakeOwnerOnly(const char* path, unsigned& before, bool& changed) {
  before = 0;
  changed = false;
  if (path == nullptr) return false;
  struct stat st {};
  if (stat(path, &st) != 0) return errno == ENOENT;
  before = static_cast<unsigned>(st.st_mode & 07777);
  const mode_t others = S_IRWXG | S_IRWXO;
  if ((st.st_mode & others) == 0) return true;
  if (chmod(path, st.st_mode & 07777 & ~others) != 0) return false;
  changed = true;
  return true;
}

bool CreateSymlink(const char* target, const char* link) {
  if (target == nullptr || link == nullptr) return false;
  return symlink(target, link) == 0;
}

bool CompareFiles(const char* path1, const char* path2, bool& equal) {
  if (path1 == nullptr || path2 == nullptr) return false;
  Fd a(open(path1, O_RDONLY | O_CLOEXEC));
  Fd b(open(path2, O_RDONLY | O_CLOEXEC));
  if (a.fd < 0 || b.fd < 0) return false;
  struct stat sa {
  }, sb{};
  if (fstat(a.fd, &sa) != 0 || fstat(b.fd, &sb) != 0) return false;
  if (sa.st_size != sb.st_size) {
    equal = false;
    return true;
  }
  constexpr size_t kBlock = 65536;
  std::vector<char> ba(kBlock), bb(kBlock);
  off_t left = sa.st_size;
  while (left > 0) {
    size_t want = left > static_cast<off_t>(kBlock) ? kBlock : static_cast<size_t>(left);
    ssize_t ra = ReadFull(a.fd, ba.data(), want);
    ssize_t rb = ReadFull(b.fd, bb.data(), want);
    if (ra <= 0 || rb <= 0 || ra != rb) return false;
    if (memcmp(ba.data(), bb.data(), static_cast<size_t>(ra)) != 0) {
      equal = false;
      return true;
    }
    left -= ra;
  }
  equal = true;
  return true;
}

namespace {

// The overwrite repeats one run of this many random bytes.
constexpr size_t kWipeRun = 1024;

enum class Overwrite { Done, Stopped };

// Writes one run of random bytes over the regular file `path` again and
// again, kWipeBlockBytes at a time, up to its length rounded up to a whole
// run, and flushes it; a file that cannot be opened or written (a full
// disk) is left as far as it got. Stopped when `stop` came between blocks.
Overwrite OverwriteWithRandom(const std::string& path, const std::function<bool()>& stop) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Overwrite::Done;
  // The owner's write permission, which a stored file lacks (the attributes
  // cleared); a link was refused above.
  if ((st.st_mode & S_IWUSR) == 0) chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
  VFileStream file;
  uint64_t length = 0;
  if (!file.OpenOverwrite(path) || !file.Length(length)) return Overwrite::Done;
  const uint64_t total = (length + kWipeRun - 1) / kWipeRun * kWipeRun;
  std::random_device rd;
  std::mt19937 gen(rd());
  unsigned char run[kWipeRun];
  for (unsigned char& c : run) c = static_cast<unsigned char>(gen());
  // Both sizes are whole runs, so every block is the run repeated.
  std::vector<unsigned char> block(static_cast<size_t>(std::min<uint64_t>(total, kWipeBlockBytes)));
  for (size_t at = 0; at < block.size(); at += kWipeRun) memcpy(block.data() + at, run, kWipeRun);
  for (uint64_t done = 0; done < total;) {
    if (done != 0 && stop && stop()) return Overwrite::Stopped;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), total - done));
    if (!file.Write(block.data(), n)) break;
    done += n;
    // The disk works while the next block is written: the flush at the end
    // waits only for the rest, and a stop leaves little unwritten.
    file.StartWriteback();
  }
  // An empty file has no bytes to hide, and nothing to flush.
  if (total != 0) file.Sync();
  return Overwrite::Done;
}

bool Unlinked(const std::string& path) {
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

std::string WipingPathOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  uint64_t hash = 14695981039346656037ull;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return folder + kWipeFilePrefix + std::to_string(hash % 1000000000u) + ext;
}

WipeEnd WipeFile(const std::string& path, bool finishCutOff, const std::function<bool()>& stop) {
  const std::string wiping = WipingPathOf(path);
  struct stat st {};
  if (finishCutOff && wiping != path && lstat(wiping.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (OverwriteWithRandom(wiping, stop) == Overwrite::Stopped) return WipeEnd::Stopped;
    if (!Unlinked(wiping)) return WipeEnd::Failed;
  }
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? WipeEnd::Gone : WipeEnd::Failed;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return WipeEnd::Failed;
  }
  // Never over another file: a wiping name that is taken leaves the file
  // to be deleted under its own.
  if (wiping == path || !RenameNoReplace(path.c_str(), wiping.c_str()))
    return Unlinked(path) ? WipeEnd::Gone : WipeEnd::Failed;
  if (OverwriteWithRandom(wiping, stop) == Overwrite::Stopped) return WipeEnd::Stopped;
  return Unlinked(wiping) ? WipeEnd::Gone : WipeEnd::Failed;
}

bool DeleteFileSecure(const char* path, bool wipe) {
  if (path == nullptr || *path == '\0') return false;
  if (!wipe) return unlink(path) == 0;
  struct stat st {};
  if (lstat(path, &st) != 0) return false;
  return WipeFile(path, true) == WipeEnd::Gone;
}

uint64_t GetFreeDiskSpace(const char* path) {
  if (path == nullptr || *path == '\0') return 0;
  struct statvfs vs {};
  if (statvfs(path, &vs) != 0) return 0;
  uint64_t bytes = static_cast<uint64_t>(vs.f_bavail) * static_cast<uint64_t>(vs.f_frsize);
  // A full volume must compare as small, never wrap to the largest value.
  return bytes == 0 ? 0 : bytes - 1;
}

bool QueryFreeDiskSpace(const char* path, uint64_t& freeBytes) {
  freeBytes = 0;
  if (path == nullptr || *path == '\0') return false;
  struct statvfs vs {};
  if (statvfs(path, &vs) != 0) return false;
  const uint64_t blocks = static_cast<uint64_t>(vs.f_bavail);
  const uint64_t size = static_cast<uint64_t>(vs.f_frsize);
  // Saturate rather than wrap on a volume larger than 16 EiB.
  freeBytes = size != 0 && blocks > UINT64_MAX / size ? UINT64_MAX : blocks * size;
  return true;
}

bool CreateNewFile(const char* path) {
  if (path == nullptr || *path == '\0') {
    errno = ENOENT;
    return false;
  }
  Fd f(open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  return f.fd >= 0;
}
