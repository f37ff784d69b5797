#include "base/ErrorText.h"

#include <sys/stat.h>

#include <atomic>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/FileUtils.h"
#include "platform/VIniFile.h"
#include "platform/VPaths.h"

namespace {
struct LanguageProvider {
  std::mutex lock;
  ThreadLanguageFn fn = nullptr;  // guarded by lock
  void* context = nullptr;        // guarded by lock
};

LanguageProvider& Provider() {
  static LanguageProvider provider;
  return provider;
}

long CallingThreadLanguage() {
  LanguageProvider& provider = Provider();
  ThreadLanguageFn fn = nullptr;
  void* context = nullptr;
  {
    std::scoped_lock lock(provider.lock);
    fn = provider.fn;
    context = provider.context;
  }
  return fn ? fn(context) : 0;
}
// The texts of errmsg.ini as last read, by lower-case section and key. An
// error reply looks its text up here; the file is read again only when its
// identity, size or modification time differ from what was read.
struct TextCache {
  std::mutex lock;
  // All guarded by lock.
  std::string path;
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  std::map<std::string, std::map<std::string, std::string>> sections;
};

TextCache& Cache() {
  static TextCache cache;
  return cache;
}

std::atomic<unsigned long> g_fileReads{0};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Brings the cache up to the file as it is now; the caller holds its lock.
void Refresh(TextCache& cache, const std::string& path) {
  struct stat info {};
  const bool present = ::stat(path.c_str(), &info) == 0;
  if (path == cache.path && present == cache.present &&
      (!present || (info.st_dev == cache.device && info.st_ino == cache.inode && info.st_size == cache.size &&
                    info.st_mtim.tv_sec == cache.modified.tv_sec && info.st_mtim.tv_nsec == cache.modified.tv_nsec)))
    return;
  cache.path = path;
  cache.present = present;
  cache.sections.clear();
  if (!present) return;
  cache.device = info.st_dev;
  cache.inode = info.st_ino;
  cache.size = info.st_size;
  cache.modified = info.st_mtim;
  std::string content;
  ++g_fileReads;
  if (!ReadWholeFile(path.c_str(), content)) {
    // Unreadable now: the next call tries again.
    cache.present = false;
    return;
  }
  for (VIniFile::Entry& entry : VIniFile::Parse(std::move(content)))
    cache.sections[Lower(entry.section)].emplace(Lower(entry.key), std::move(entry.value));
}
}  // namespace

unsigned long ErrorTextFileReads() {
  return g_fileReads.load();
}

void SetThreadLanguageProvider(ThreadLanguageFn fn, void* context) {
  LanguageProvider& provider = Provider();
  std::scoped_lock lock(provider.lock);
  provider.fn = fn;
  provider.context = context;
}

std::string GetErrorTextForLanguage(long code, long language) {
  const char* section = language == 1 ? "ErrRussian" : language == 2 ? "ErrNational" : "ErrEnglish";
  std::string text = "Нет описания ошибки";
  {
    TextCache& cache = Cache();
    std::scoped_lock lock(cache.lock);
    Refresh(cache, VPaths::ProgramDirectory() + "errmsg.ini");
    const auto found = cache.sections.find(Lower(section));
    if (found != cache.sections.end()) {
      const auto value = found->second.find(std::to_string(code));
      if (value != found->second.end()) text = value->second;
    }
  }
  // At most 254 characters, and none after a NUL, as a fixed buffer holds it.
  text.resize(std::min<size_t>(std::strlen(text.c_str()), 254));
  return text;
}

std::string GetErrorText(long code, std::string* out) {
  std::string text = GetErrorTextForLanguage(code, CallingThreadLanguage());
  if (out) *out = text;
  return text;
}
