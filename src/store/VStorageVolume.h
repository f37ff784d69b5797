#pragma once
// VStorageVolume: one additional storage volume of the file allocator, as
// its settings key "Volumes\VOLUMEnn" describes it. `path` keeps the form
// the settings give ("D:\Store\", "\\host\share\docs\"), the form rows store
// in SubVersion.FileVolumePath; `root` is where that lies on this machine.
// The password is kept only because the settings hold it: it is never shown
// or logged. A plain value, owned by the allocator's table.
#include <cstdint>
#include <string>

struct VStorageVolume {
  static constexpr size_t kMaxText = 259;

  int32_t volumeId = 0;
  std::string path;  // empty: the entry is not in use
  std::string root;  // POSIX, ending in '/'; set when the volume was tested
  std::string login;
  std::string password;
  uint32_t minSize = 0;  // bytes that must stay free beyond a new file
  bool critical = false;

  bool IsUsed() const { return !path.empty(); }
  bool IsNetworkPath() const { return path.size() >= 2 && path[0] == '\\' && path[1] == '\\'; }
};
