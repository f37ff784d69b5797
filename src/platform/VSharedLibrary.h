#pragma once
// VSharedLibrary: one loaded shared library (dlopen). The object owns its
// reference: destroying it, or Close, releases the library. Not copyable; one
// thread uses an object at a time (the loader itself is thread-safe).

#include <string>

class VSharedLibrary {
 public:
  VSharedLibrary() = default;
  ~VSharedLibrary() { Close(); }
  VSharedLibrary(const VSharedLibrary&) = delete;
  VSharedLibrary& operator=(const VSharedLibrary&) = delete;

  // Loads the library at `path` (symbols kept local to it); false when it cannot.
  bool Open(const std::string& path);
  // The address of an exported symbol, or nullptr.
  void* Symbol(const char* name) const;
  void Close();
  bool IsOpen() const { return m_handle != nullptr; }

 private:
  void* m_handle = nullptr;
};
