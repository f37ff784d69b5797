/*
 * Makes and removes uniquely named folders for tests, and gives whole-file read and write helpers
 * plus a listing of owner, group and mode for a folder tree. mkdtemp needs a writable,
 * null-terminated buffer, so the template is copied into a vector before its trailing XXXXXX is
 * replaced. The destructor uses the error_code overload of remove_all, so it does not throw.
 */
#include "support/TempDir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

TempDir::TempDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; for example, prefix "dksrv-verify" gives
  // "/tmp/dksrv-verify-XXXXXX".
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + templ);
  m_path = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  // A file that cannot be opened inserts nothing here, so ReadFile gives an empty string instead
  // of throwing.
  s << in.rdbuf();
  return s.str();
}

void TempDir::WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string TempDir::Statuses(const std::string& folder) {
  std::string text;
  const auto one = [&text](const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
      text += path + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
              std::to_string(st.st_mode & 07777) + "\n";
  };
  one(folder);
  // Entries whose lstat fails are left out of the text rather than reported.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) one(entry.path());
  return text;
}
