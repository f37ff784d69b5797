#include "platform/VRegistryStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/FileUtils.h"
#include "platform/VPaths.h"

namespace {
const char kHive[] = "HKEY_LOCAL_MACHINE\\";
const char kNotAFile[] = ": не обычный файл (символьная ссылка или иное), настройки по нему не читаются и не пишутся";

VRegValue* FindValue(VRegKeyData& key, const std::string& name) {
  std::string folded = VRegFile::FoldCase(name);
  for (VRegValue& v : key.values) {
    if (VRegFile::FoldCase(v.name) == folded) return &v;
  }
  return nullptr;
}
}  // namespace

VRegistryStore& VRegistryStore::Instance() {
  // Never destroyed: workers that outlive main may still read settings.
  static VRegistryStore* store = new VRegistryStore;
  return *store;
}

std::string VRegistryStore::FullPath(const std::string& key) {
  return VRegFile::NormalizePath(std::string(kHive) + VRegFile::NormalizePath(key));
}

void VRegistryStore::SetPath(const std::string& path) {
  std::scoped_lock lock(m_mutex);
  m_path = path;
  m_loaded = false;
}

std::string VRegistryStore::GetPath() {
  std::scoped_lock lock(m_mutex);
  EnsureLoaded();
  return m_path;
}

std::string VRegistryStore::LoadError() {
  std::scoped_lock lock(m_mutex);
  EnsureLoaded();
  return m_loadError;
}

void VRegistryStore::EnsureLoaded() {
  if (m_loaded) return;
  m_loaded = true;
  m_readOnly = false;
  m_loadError.clear();
  m_keys.clear();
  if (m_path.empty()) {
    const char* env = std::getenv("DKSRV_REGISTRY");
    m_path = (env && *env) ? std::string(env) : VPaths::Join(VPaths::ProgramDirectory(), "registry.reg");
  }
  std::string text;
  // The file is read as the file it is, never through a link: whoever may
  // change the folder (the service's account) must not make root read,
  // and then write, another file as the settings. Nor does a pipe put in
  // its place hold the reader up.
  int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return;  // a fresh store: the file appears at the first change
    m_readOnly = true;
    m_loadError = m_path + (errno == ELOOP ? std::string(kNotAFile) : ": " + std::string(std::strerror(errno)));
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    m_readOnly = true;
    m_loadError = m_path + kNotAFile;
    ::close(fd);
    return;
  }
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      m_readOnly = true;
      m_loadError = m_path + ": " + std::strerror(errno);
      ::close(fd);
      return;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  std::string error;
  if (!VRegFile::Parse(text, m_keys, error)) {
    m_readOnly = true;
    m_loadError = m_path + ", " + error;
  }
}

bool VRegistryStore::Save() {
  if (m_readOnly) return false;
  std::string text = VRegFile::Serialize(m_keys);
  std::string tmp = m_path + ".tmp." + std::to_string(getpid());
  // The store holds secrets (the database password): a new file is for its
  // owner only; a file an administrator made keeps its mode.
  mode_t mode = 0600;
  struct stat st;
  const bool existed = ::lstat(m_path.c_str(), &st) == 0;
  // A link (or anything but a file) put in the file's place since it was
  // read is neither followed nor replaced.
  if (existed && !S_ISREG(st.st_mode)) return false;
  if (existed) mode = st.st_mode & 07777;
  // The temporary name is made new, never opened through what another
  // account may have put there under it.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST && ::unlink(tmp.c_str()) == 0)
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // Root's run (an install, a removal) keeps the file the service's: the
  // service could no longer replace a file of root's in its folder.
  if (existed && ::geteuid() == 0 && st.st_uid != 0) (void)::fchown(fd, st.st_uid, st.st_gid);
  (void)::fchmod(fd, mode);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::fdatasync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  // The folder is flushed too: a value saved (a counter handed out) stays
  // saved after a power failure.
  if (!RenameFlushedFileDurably(tmp.c_str(), m_path.c_str())) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

template <class Read>
auto VRegistryStore::Reading(Read read) {
  {
    std::shared_lock lock(m_mutex);
    if (m_loaded) return read();
  }
  std::scoped_lock lock(m_mutex);
  EnsureLoaded();
  return read();
}

bool VRegistryStore::CreateKey(const std::string& key) {
  std::string full = FullPath(key);
  if (VRegFile::NormalizePath(key).empty()) return false;
  const std::string folded = VRegFile::FoldCase(full);
  // Most keys exist already: found under the shared lock.
  if (Reading([&] { return m_keys.count(folded) != 0; })) return true;
  std::scoped_lock lock(m_mutex);
  EnsureLoaded();
  if (m_keys.count(folded)) return true;
  if (m_readOnly) return false;
  // Create every missing level, like the system call does.
  size_t pos = 0;
  while (true) {
    size_t next = full.find('\\', pos);
    std::string part = full.substr(0, next);
    VRegKeyData& k = m_keys[VRegFile::FoldCase(part)];
    if (k.path.empty()) k.path = part;
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return Save();
}

bool VRegistryStore::KeyExists(const std::string& key) {
  const std::string folded = VRegFile::FoldCase(FullPath(key));
  return Reading([&] { return m_keys.count(folded) != 0; });
}

bool VRegistryStore::QueryValue(const std::string& key, const std::string& name, std::string& data, uint32_t& type) {
  const std::string folded = VRegFile::FoldCase(FullPath(key));
  return Reading([&] {
    auto it = m_keys.find(folded);
    if (it == m_keys.end()) return false;
    VRegValue* v = FindValue(it->second, name);
    if (!v) return false;
    data = v->data;
    type = v->type;
    return true;
  });
}

bool VRegistryStore::SetValue(const std::string& key, const std::string& name, uint32_t type, const std::string& data) {
  std::scoped_lock lock(m_mutex);
  EnsureLoaded();
  if (m_readOnly) return false;
  auto it = m_keys.find(VRegFile::FoldCase(FullPath(key)));
  if (it == m_keys.end()) return false;
  VRegValue* v = FindValue(it->second, name);
  if (v) {
    if (v->type == type && v->data == data) return true;
    v->type = type;
    v->data = data;
  } else {
    it->second.values.push_back(VRegValue{name, type, data});
  }
  return Save();
}

bool VRegistryStore::DeleteValue(const std::string& key, const std::string& name) {
  std::scoped_lock lock(m_mutex);
  EnsureLoaded();
  if (m_readOnly) return false;
  auto it = m_keys.find(VRegFile::FoldCase(FullPath(key)));
  if (it == m_keys.end()) return false;
  auto& values = it->second.values;
  std::string folded = VRegFile::FoldCase(name);
  for (auto v = values.begin(); v != values.end(); ++v) {
    if (VRegFile::FoldCase(v->name) == folded) {
      values.erase(v);
      return Save();
    }
  }
  return false;
}

bool VRegistryStore::DeleteTree(const std::string& key) {
  std::scoped_lock lock(m_mutex);
  EnsureLoaded();
  if (m_readOnly) return false;
  std::string folded = VRegFile::FoldCase(FullPath(key));
  bool changed = false;
  for (auto it = m_keys.begin(); it != m_keys.end();) {
    if (it->first == folded || it->first.compare(0, folded.size() + 1, folded + "\\") == 0) {
      it = m_keys.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  return changed ? Save() : true;
}
