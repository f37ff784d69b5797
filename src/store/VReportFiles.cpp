#include "store/VReportFiles.h"

#include <cstdio>

#include "platform/VIniFile.h"
#include "platform/VPaths.h"
#include "store/VCacheUserInfo.h"
#include "store/VUsersDB.h"
#include "wire/VURL.h"

namespace {

constexpr int kFolderPlaces = 50;
constexpr size_t kValueBuffer = 1024;
constexpr size_t kKeyBuffer = 64;

VIniFile File(const char* name) {
  return VIniFile((VPaths::ProgramDirectory() + name).c_str());
}

// What a key's absence reads as: no value holds this character.
constexpr char kMissing[] = "\x01";

// The value (at most buffer - 1 characters), or kMissing.
std::string Read(const VIniFile& ini, const char* section, const std::string& key, size_t buffer) {
  std::vector<char> value(buffer, '\0');
  ini.GetString(section, key.c_str(), kMissing, value.data(), value.size());
  return value.data();
}

std::string HugKey(int32_t user) {
  return "HUG" + std::to_string(user);
}

}  // namespace

std::string GetZMTDateText(TIMESTAMP_STRUCT date) {
  char text[40];
  std::snprintf(text, sizeof text, "%02lu.%02lu.%02lu", static_cast<unsigned long>(date.day),
                static_cast<unsigned long>(date.month), static_cast<unsigned long>(static_cast<uint16_t>(date.year)));
  return text;
}

std::string GetDepartmentName(int32_t user) {
  const VIniFile ini = File("departments.ini");
  const std::string key = std::to_string(static_cast<uint32_t>(user));
  const std::string value = Read(ini, "Departments", key, kValueBuffer);
  if (value != kMissing) return value;
  (void)ini.WriteString("Departments", key.c_str(), "?");  // a placeholder; the report goes on without it
  return "?";
}

VStoreResult GetUserDepartment(VUsersDB& users, int32_t user, std::string& out) {
  const VIniFile ini = File("depts.ini");
  out = Read(ini, "Departments", HugKey(user), kValueBuffer);
  if (out == kMissing) out.clear();
  if (!out.empty()) return VStoreResult::Ok();
  VCacheUserInfo record;
  bool found = false;
  VStoreResult loaded = users.LoadUser(user, record, found);
  if (loaded && found) (void)ini.WriteString("Departments", HugKey(user).c_str(), record.Name.c_str());
  return loaded;
}

void GetUserChief(int32_t user, std::string& out) {
  const VIniFile ini = File("depts.ini");
  out = Read(ini, "Chiefs", HugKey(user), kValueBuffer);
  // An empty key is its own placeholder already: written back only when missing.
  if (out != kMissing) return;
  out.clear();
  (void)ini.WriteString("Chiefs", HugKey(user).c_str(), "");
}

std::vector<VFolderHandle> GetReportFolders(int32_t selector) {
  std::vector<VFolderHandle> folders;
  if (selector != 0 && selector != 1) return folders;
  const VIniFile ini = File(selector == 0 ? "report3.ini" : "report6.ini");
  for (int place = 0; place < kFolderPlaces; ++place) {
    const std::string key = Read(ini, "Folders", "FolderURL" + std::to_string(place), kKeyBuffer);
    if (key.empty() || key == kMissing) continue;
    VFolderHandle folder;
    if (VURL(key.c_str()).GetFolder(folder)) folders.push_back(folder);
  }
  return folders;
}
