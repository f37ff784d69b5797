// BenchTempFolder: a temporary folder for a benchmark's archive and
// settings, made with mkdtemp under /tmp and removed with everything in it
// when the process ends normally, even where the objects that use it are
// never destroyed (a dispatcher whose threads run until the end).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

inline std::string BenchTempFolder(const char* prefix = "dksrv-bench") {
  static std::mutex guard;
  static std::vector<std::string>* made = nullptr;  // guarded by `guard`; read once at exit
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  std::scoped_lock lock(guard);
  if (made == nullptr) {
    made = new std::vector<std::string>;
    std::atexit([] {
      std::scoped_lock atExit(guard);
      for (const std::string& folder : *made) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
      }
    });
  }
  made->push_back(pattern);
  return pattern;
}
