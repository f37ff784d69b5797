#pragma once
// Where the server's files are, and the one helper that turns paths taken from
// settings (written for Windows: backslashes, drive letters) into POSIX paths.
//
// The server directory is the folder of the program file. Tests that run
// inside a test program point it elsewhere with OverrideProgramDirectory.
// All functions are safe to call from any thread; the override is meant to be
// set once before any worker starts.
#include <string>

class VPaths {
 public:
  // Full path of the running program file.
  static std::string ProgramFile();
  // Folder of the program file, always ending in '/'.
  static std::string ProgramDirectory();
  // Makes ProgramDirectory() return `dir` (a trailing '/' is added); an empty
  // text restores the real folder.
  static void OverrideProgramDirectory(const std::string& dir);

  // Folder of the local pipe and the controller socket: $DKSRV_PIPE_DIR, else
  // "pipe/" in the server directory; always ending in '/'.
  static std::string PipeDirectory();

  // Backslashes become '/', a leading drive letter ("C:") is dropped, so
  // "C:\Store\" becomes "/Store/" and "DOCBASE\" becomes "DOCBASE/".
  static std::string ToPosix(const std::string& settingPath);
  // A POSIX path is absolute when it starts with '/'.
  static bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }
  // `path` converted with ToPosix and, when relative, put below `base`.
  static std::string MakeAbsolute(const std::string& settingPath, const std::string& base);
  // Joins a folder and a name with exactly one '/' between them.
  static std::string Join(const std::string& dir, const std::string& name);
  // The folder part of a path, ending in '/' ("" when it has none).
  static std::string DirectoryOf(const std::string& path);

  static bool Exists(const std::string& path);
  static bool IsDirectory(const std::string& path);
  // Creates one folder level (the parent must exist); true when it exists afterwards.
  static bool CreateDirectory(const std::string& path);
};
