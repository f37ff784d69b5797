#pragma once
// The process-wide settings store that stands in for the system registry: one
// file in the registry-export text format (see VRegFile), loaded on first use
// and saved whole after every change (temporary file, then rename, so a crash
// never leaves half a file).
//
// The file is $DKSRV_REGISTRY, else "registry.reg" in the server directory;
// SetPath chooses another one (tests). Key paths given here are below
// HKEY_LOCAL_MACHINE ("SOFTWARE\Velkor\..."), compared without regard to case.
//
// Thread rules: any thread may call any operation. Reads (a key that exists,
// a value) share the store's lock and never wait for one another, so that
// thousands of sessions reading a setting at once do not queue one by one;
// loading the file and every change take the lock alone. A file that cannot
// be read or parsed is never overwritten: the store then works from what it
// could load (nothing), refuses every change, and LoadError() says why. So
// is one that is not a regular file: a symbolic link in its place (which
// the account of the service could put there for root's runs) is neither
// followed nor replaced, and the temporary file is always made new.
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "platform/VRegFile.h"

class VRegistryStore {
 public:
  static VRegistryStore& Instance();

  VRegistryStore() = default;
  VRegistryStore(const VRegistryStore&) = delete;
  VRegistryStore& operator=(const VRegistryStore&) = delete;

  // Switches to another file; it is loaded at the next operation. "" goes
  // back to the default place.
  void SetPath(const std::string& path);
  std::string GetPath();
  // Why the file could not be used ("" when it loaded or did not exist yet).
  std::string LoadError();

  // Creates the key and its parents when missing; false when the key cannot
  // be created (empty path, or the store refuses changes).
  bool CreateKey(const std::string& key);
  bool KeyExists(const std::string& key);
  // Copies the value's raw bytes and type; false when the key or value is missing.
  bool QueryValue(const std::string& key, const std::string& name, std::string& data, uint32_t& type);
  // Sets (adds or replaces) a value of an existing key and saves.
  bool SetValue(const std::string& key, const std::string& name, uint32_t type, const std::string& data);
  bool DeleteValue(const std::string& key, const std::string& name);
  // Removes the key with all its sub-keys and values; true when it is gone.
  bool DeleteTree(const std::string& key);

 private:
  static std::string FullPath(const std::string& key);
  void EnsureLoaded();  // expects m_mutex held alone
  // Runs `read` under the shared lock once the file is loaded, after
  // loading it under the exclusive lock otherwise; returns what it returns.
  template <class Read>
  auto Reading(Read read);
  bool Save();          // expects m_mutex held alone

  std::shared_mutex m_mutex;
  // The fields below are guarded by m_mutex (changed only when held alone).
  std::string m_path;  // "" until resolved
  bool m_loaded = false;
  bool m_readOnly = false;  // the file is unusable: never overwrite it
  std::string m_loadError;
  VRegFile::Keys m_keys;
};
