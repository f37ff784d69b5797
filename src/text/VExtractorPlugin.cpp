/*
 * Loads one extractor plug-in and calls its entry points, checking each answer. It also keeps a
 * process-wide table of plug-ins opened through descriptors, so that a confined process can still
 * load them. LoadThrough records a path's descriptor under its /proc/self/fd name. Hold then loads
 * the plug-in once by the name it has inside the jobs' root; KeepForJobs instead marks it kept and
 * leaves its descriptor open for jobs; ForgetUnheld closes the rest. Load asks the registrar while
 * one is set, and otherwise opens the name LoadName gives. Every buffer lent to a plug-in is
 * followed by guard bytes, and a write past them fails the call.
 */
#include "text/VExtractorPlugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

#include "platform/VJobSandbox.h"

namespace {

// The plug-ins opened for loading through a descriptor (LoadThrough): the
// descriptor's name, and whether the process holds the plug-in loaded.
struct Opened {
  std::string name;
  int fd = -1;
  // True once Hold loaded the plug-in or KeepForJobs kept it; such entries survive ForgetUnheld,
  // and LoadThrough does not close their descriptor when it replaces them.
  bool held = false;
};

// Guards the table below; each static member holds it for its whole body, dlopen in Hold included.
std::mutex g_openedMutex;
std::map<std::string, Opened>& OpenedPlugins() {
  static std::map<std::string, Opened> opened;
  return opened;
}
VExtractorPlugin::Registrar g_registrar;  // set only while the helper starts

// `text` with every `from` named as `to`.
std::string Renamed(std::string text, const std::string& from, const std::string& to) {
  // After each replacement the search resumes past the inserted text, so a `to` that contains
  // `from` is not replaced again, and an empty `from` leaves the text as it is. Example: from
  // "/proc/self/fd/7" to "/srv/a.so" turns a loader message that names the descriptor into one
  // that names the path.
  for (size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

constexpr char kGuard = '\xA5';

// A buffer of `size` bytes for a plug-in to fill, followed by guard bytes
// that tell afterwards whether it wrote beyond what it was lent.
class LentBuffer {
 public:
  // Allocates size + kGuardBytes bytes, all set to the guard value, then zeroes the first `size`;
  // size 257 gives 321 bytes, and the last 64 must still hold the guard afterwards.
  explicit LentBuffer(size_t size) : m_size(size), m_bytes(size + VExtractorPlugin::kGuardBytes, kGuard) {
    std::fill(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(size), '\0');
  }
  char* Data() { return m_bytes.data(); }
  bool Overrun() const {
    return std::any_of(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_size), m_bytes.end(),
                       [](char c) { return c != kGuard; });
  }
  // The text in the first `count` bytes, up to the first zero byte.
  std::string Text(size_t count) const { return std::string(m_bytes.data(), strnlen(m_bytes.data(), count)); }

 private:
  size_t m_size;
  std::vector<char> m_bytes;
};

std::string Describe(const char* what, const std::string& path) {
  return std::string(what) + path;
}

}  // namespace

void VExtractorPlugin::LoadThrough(const std::string& path, int fd) {
  std::scoped_lock lock(g_openedMutex);
  Opened& opened = OpenedPlugins()[path];
  // A replaced entry's descriptor is closed only when the entry is not held, so a descriptor kept
  // for jobs stays open.
  if (opened.fd >= 0 && !opened.held) close(opened.fd);
  opened = Opened{"/proc/self/fd/" + std::to_string(fd), fd, false};
}

void VExtractorPlugin::RegisterWith(Registrar registrar) { g_registrar = std::move(registrar); }

std::string VExtractorPlugin::LoadName(const std::string& path) {
  std::scoped_lock lock(g_openedMutex);
  const auto found = OpenedPlugins().find(path);
  return found == OpenedPlugins().end() ? path : found->second.name;
}

bool VExtractorPlugin::Hold(const std::string& path, std::string& error) {
  error.clear();
  std::scoped_lock lock(g_openedMutex);
  const auto found = OpenedPlugins().find(path);
  if (found == OpenedPlugins().end()) {
    error = Describe("Не удалось загрузить ", path);
    return false;
  }
  // In the root of its jobs (VJobSandbox) the helper has no /proc/self:
  // the file is loaded, and found later, by its name there.
  found->second.name = VJobSandbox::Inside(found->second.name);
  // Never closed: the loaded object keeps that name, which every later
  // Load of the path matches without opening anything.
  if (dlopen(found->second.name.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr) {
    found->second.held = true;
  } else {
    const char* why = dlerror();
    // The loader's message names the inner name; it is rewritten so that it names the plug-in's
    // own path.
    error = why != nullptr ? Renamed(why, found->second.name, path) : Describe("Не удалось загрузить ", path);
  }
  // The file itself is needed no more: what is held is mapped.
  close(found->second.fd);
  found->second.fd = -1;
  // An entry that did not load is dropped, so a later Load of the path opens the path itself.
  if (!found->second.held) OpenedPlugins().erase(found);
  return error.empty();
}

int VExtractorPlugin::KeepForJobs(const std::string& path) {
  std::scoped_lock lock(g_openedMutex);
  const auto found = OpenedPlugins().find(path);
  if (found == OpenedPlugins().end()) return -1;
  // Unlike Hold, nothing is loaded and the descriptor stays open for the caller's jobs; marking
  // the entry held keeps ForgetUnheld and LoadThrough from closing it.
  found->second.name = VJobSandbox::Inside(found->second.name);
  found->second.held = true;
  return found->second.fd;
}

void VExtractorPlugin::ForgetUnheld() {
  std::scoped_lock lock(g_openedMutex);
  for (auto it = OpenedPlugins().begin(); it != OpenedPlugins().end();) {
    if (it->second.held) {
      ++it;
      continue;
    }
    if (it->second.fd >= 0) close(it->second.fd);
    it = OpenedPlugins().erase(it);
  }
}

bool VExtractorPlugin::Load(const std::string& path, std::string& error) {
  // Entry points are cleared first, so after a failed Load the methods GetExtensions and
  // ExtractText return false or 0 without calling anything.
  m_getExtensions = nullptr;
  m_getLength = nullptr;
  m_getText = nullptr;
  m_registered = false;
  // With a registrar set, nothing is loaded in this process; the registrar's list goes to m_list
  // for GetExtensions.
  if (g_registrar) {
    m_registered = g_registrar(path, m_list, error);
    return m_registered;
  }
  const std::string name = LoadName(path);
  if (!m_library.Load(name.c_str())) {
    error = m_library.LoadError().empty() ? Describe("Не удалось загрузить ", path)
                                          : Renamed(m_library.LoadError(), name, path);
    return false;
  }
  auto getExtensions = m_library.GetProc("GetProcessableExtensionsString");
  auto getDescription = m_library.GetProc("GetDescription");
  auto getLength = m_library.GetProc("GetLengthOfTextPortion");
  auto getText = m_library.GetProc("GetTextPortionOfDocument");
  if (!getExtensions || !getDescription || !getLength || !getText) {
    m_library.Free();
    error = "Неверный тип Dll : " + path + "\r\n : Отсутствуют необходимые функции-обработчики.";
    return false;
  }
  m_getExtensions = reinterpret_cast<GetProcessableExtensionsStringFn>(getExtensions);
  m_getLength = reinterpret_cast<GetLengthOfTextPortionFn>(getLength);
  m_getText = reinterpret_cast<GetTextPortionOfDocumentFn>(getText);
  return true;
}

bool VExtractorPlugin::GetExtensions(std::string& list, std::string& error) {
  if (m_registered) {
    list = m_list;
    return true;
  }
  if (m_getExtensions == nullptr) return false;
  try {
    // The first call lends kFirstListSize bytes, and the plug-in answers with the size it needs;
    // any answer up to 256, zero or negative included, means the first buffer already holds the
    // list.
    LentBuffer first(kFirstListSize);
    int32_t needed = m_getExtensions(first.Data(), kFirstListSize);
    if (first.Overrun()) {
      error = "Модуль записал список расширений за пределы буфера.";
      return false;
    }
    if (needed <= kFirstListSize) {
      list = first.Text(kFirstListSize);
      return true;
    }
    // Example: an answer of 1000 lends a second buffer of exactly 1000 bytes, and the second
    // return value is ignored; an answer above 65536 is refused before anything is allocated.
    if (needed > kMaxListSize) {
      error = "Модуль запросил буфер недопустимого размера для списка расширений.";
      return false;
    }
    LentBuffer second(static_cast<size_t>(needed));
    m_getExtensions(second.Data(), needed);
    if (second.Overrun()) {
      error = "Модуль записал список расширений за пределы буфера.";
      return false;
    }
    list = second.Text(static_cast<size_t>(needed));
    return true;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "Исключение в модуле извлечения текста.";
  }
  return false;
}

int VExtractorPlugin::ExtractText(const std::string& file, const std::string& extension, int32_t maxLength,
                                  std::string& text, std::string& error) {
  error.clear();
  if (m_getLength == nullptr || m_getText == nullptr) return 0;
  try {
    int32_t length = m_getLength(file.c_str(), extension.c_str());
    // The cap is applied before the range check: a length of 5000 with maxLength 1000 lends 1001
    // bytes plus guard and asks for 1000.
    if (maxLength > 0) length = std::min(length, maxLength);
    if (length < 0 || length > kMaxTextLength) {
      error = "Модуль сообщил недопустимую длину текста.";
      return 0;
    }
    // One byte more than `length`, so that a terminating zero byte fits inside the lent area.
    LentBuffer buffer(static_cast<size_t>(length) + 1);
    int32_t written = m_getText(file.c_str(), buffer.Data(), length, extension.c_str());
    if (buffer.Overrun() || written < 0 || written > length) {
      error = "Модуль записал текста больше, чем ему было разрешено.";
      return 0;
    }
    // No text is not an error: the result is 0 with `error` empty and `text` untouched.
    if (written == 0) return 0;
    text = buffer.Text(static_cast<size_t>(written));
    return 1;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "Исключение в модуле извлечения текста.";
  }
  return 0;
}
