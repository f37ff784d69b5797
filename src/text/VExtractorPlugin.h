// VExtractorPlugin: one extractor plug-in (ExtractorPluginApi.h), loaded for
// one registration or one extraction and unloaded when the object ends.
//
// A plug-in runs in the server's process and is trusted not to crash; what it
// answers is still checked before use: a list size beyond kMaxListSize, a
// text length below 0 or beyond kMaxTextLength, a count outside what it was
// asked for, or a write past the end of a lent buffer (guard bytes follow
// every buffer) fails the call with a message, and so does an exception that
// leaves the plug-in. One object serves one thread; a plug-in may be loaded
// by several objects on several threads at once.
//
// The extraction helper opens its plug-ins while it may still read them
// (LoadThrough), registers them each in a confined process of its own
// (RegisterWith). A helper that reads files itself loads them only once it
// has given up its rights (Hold); one that starts jobs never loads them: its
// jobs do, once confined (KeepForJobs), so no plug-in code runs with more
// than a job's rights.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/VLibrary.h"
#include "text/ExtractorPluginApi.h"

class VExtractorPlugin {
 public:
  // Loads the shared object and finds the four entry points. False with a
  // message when it cannot be loaded (the system's text) or lacks one.
  bool Load(const std::string& path, std::string& error);

  // The plug-in's extension list ("pdf.djvu"); false with a message when it
  // broke the contract.
  bool GetExtensions(std::string& list, std::string& error);

  // The text of `file` read as `extension` (with its dot), cut to a positive
  // maxLength. 1 with `text` replaced; 0 with it unchanged when the plug-in
  // gave no text (error empty) or broke the contract (error says how).
  int ExtractText(const std::string& file, const std::string& extension, int32_t maxLength, std::string& text,
                  std::string& error);

  // From now on `path` is loaded through `fd` (a descriptor of the file,
  // opened for reading; "/proc/self/fd/<fd>"), whatever the process may
  // still reach by name. Called once per plug-in, before other threads.
  static void LoadThrough(const std::string& path, int fd);
  // While a registrar is set, Load asks it for the plug-in's extension list
  // (false with why it could not be loaded) in place of loading the
  // plug-in in this process, and GetExtensions gives that list. An empty
  // function ends it.
  using Registrar = std::function<bool(const std::string& path, std::string& list, std::string& error)>;
  static void RegisterWith(Registrar registrar);
  // Loads `path` (through its descriptor, by the name it has inside the
  // jobs' root once the process is there: VJobSandbox::Inside) and keeps it
  // loaded for the process's life, so that a later Load finds it loaded, by
  // that name, where the process could not open it any more. False
  // with the system's text when it does not load; the plug-in is then
  // forgotten, as are the descriptors of those never held (ForgetUnheld).
  static bool Hold(const std::string& path, std::string& error);
  // Keeps `path` for the helper's jobs to load, without loading it in this
  // process: its name becomes the one jobs find it by (inside the jobs'
  // root, else its descriptor's), its descriptor stays open; -1 when it was
  // not opened for loading. No code of a plug-in runs in a helper that
  // starts jobs, whose memory each of its jobs starts with.
  static int KeepForJobs(const std::string& path);
  static void ForgetUnheld();
  // The name Load opens `path` by: its descriptor's (inside the jobs' root,
  // once held there), or the path itself.
  static std::string LoadName(const std::string& path);

  static constexpr int32_t kFirstListSize = 256;
  static constexpr int32_t kMaxListSize = 64 * 1024;
  static constexpr int32_t kMaxTextLength = 256 * 1024 * 1024;
  static constexpr size_t kGuardBytes = 64;

 private:
  VLibrary m_library;
  bool m_registered = false;  // listed by the registrar: m_list
  std::string m_list;
  GetProcessableExtensionsStringFn m_getExtensions = nullptr;
  GetLengthOfTextPortionFn m_getLength = nullptr;
  GetTextPortionOfDocumentFn m_getText = nullptr;
};
