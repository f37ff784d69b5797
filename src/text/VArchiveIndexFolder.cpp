#include "text/VArchiveIndexFolder.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string Fingerprint(const std::string& text) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", hash);
  return hex;
}

// The identity written in `folder`; false when the folder has none.
bool ReadIdentity(const std::filesystem::path& folder, std::string& identity) {
  std::ifstream in(folder / VArchiveIndexFolder::kIdentityFile, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  identity = text.str();
  while (!identity.empty() && (identity.back() == '\n' || identity.back() == '\r')) identity.pop_back();
  return true;
}

bool WriteIdentity(const std::filesystem::path& folder, const std::string& archive, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::filesystem::path file = folder / VArchiveIndexFolder::kIdentityFile;
  const std::filesystem::path temp = folder / (std::string(VArchiveIndexFolder::kIdentityFile) + ".new");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << archive << '\n';
    out.flush();
    if (!out) {
      error = "Не записан файл " + file.string();
      return false;
    }
  }
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    error = "Не записан файл " + file.string() + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

namespace {

// The folder of `archive` for the setting's `folder`: the first candidate
// that holds its identity or none; made and stamped when `make`.
std::string Pick(const std::string& folder, const std::string& archive, bool make, std::string& error) {
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string tail = folder.size() > base.size() ? "/" : "";
  // The setting's folder first, then the archive's own beside it (and, in
  // the unlikely case that another identity has the same fingerprint, a
  // numbered one).
  for (int round = 0; round < 100; ++round) {
    std::string candidate = base;
    if (round > 0) candidate += "-" + Fingerprint(archive);
    if (round > 1) candidate += "-" + std::to_string(round);
    std::string identity;
    if (ReadIdentity(candidate, identity)) {
      if (identity == archive) return candidate + tail;
      continue;
    }
    if (make && !WriteIdentity(candidate, archive, error)) return std::string();
    return candidate + tail;
  }
  error = "Нет папки полнотекстового индекса для архива " + archive;
  return std::string();
}

}  // namespace

std::string VArchiveIndexFolder::Choose(const std::string& folder, const std::string& archive, std::string& error) {
  return Pick(folder, archive, true, error);
}

std::string VArchiveIndexFolder::Find(const std::string& folder, const std::string& archive) {
  std::string error;
  return Pick(folder, archive, false, error);
}
