#pragma once
// A temporary folder made with mkdtemp under $TMPDIR (or /tmp), removed with
// everything in it when the object ends. Safe for parallel test runs.
#include <string>

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "dksrv-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder, without a trailing '/'.
  const std::string& Path() const { return m_path; }
  // Path() + "/" + name.
  std::string File(const std::string& name) const { return m_path + "/" + name; }

  // Whole-file helpers for tests.
  static std::string ReadFile(const std::string& path);
  static void WriteFile(const std::string& path, const std::string& content);
  // Owner, group and permission bits of `folder` and of every entry below
  // it, a line each (links not followed): what a test compares before and
  // after something that must change none of them.
  static std::string Statuses(const std::string& folder);

 private:
  std::string m_path;
};
