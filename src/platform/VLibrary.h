// One dynamically loaded shared library (dlopen). The object owns the handle:
// Free (and the destructor) unloads it. Not copyable; one thread at a time.
#pragma once

#include <string>

class VLibrary {
 public:
  VLibrary() = default;
  ~VLibrary();
  VLibrary(const VLibrary&) = delete;
  VLibrary& operator=(const VLibrary&) = delete;

  // Loads the library through the system's search; false (and no report)
  // when it is missing. A library already loaded is freed first.
  bool Load(const char* fileName);
  // The system's text for why the last Load failed ("" after a success).
  const std::string& LoadError() const { return m_loadError; }
  // The named entry point, or null when missing or nothing is loaded.
  void* GetProc(const char* name) const;
  // Unloads the library when one is loaded.
  void Free();
  bool IsLoaded() const { return m_hModule != nullptr; }

 private:
  void* m_hModule = nullptr;
  std::string m_loadError;
};
