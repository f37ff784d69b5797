/*
 * Finds the file of one stored document version. Locate reads the volume path, the stored file
 * path, the code page and the type from the database. Resolve then joins the stored path to a
 * root, refusing stored paths that are absolute, carry a drive letter or contain "..". The root is
 * the volume when one is recorded, the server directory for stored paths that contain "DKB\" or
 * "DOCBASE\", and otherwise the storage folder.
 */
#include "background/VStoredPathLocator.h"

#include <cctype>

#include "base/TextUtils.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VSQLString.h"
#include "platform/VPaths.h"
#include "text/TextFileUtils.h"

namespace {

bool HasDrive(const std::string& path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// True when a part of the (POSIX) path is "..".
bool ClimbsUp(const std::string& path) {
  // Splits on '/' and checks each part. "a/../b" finds ".." in its second part; "a..b" is one
  // part, which is not "..". An empty or '/'-ended path ends with an empty part.
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    if (path.compare(begin, end - begin, "..") == 0 && end - begin == 2) return true;
    begin = end + 1;
  }
  return false;
}

std::string Trimmed(std::string text) {
  TrimString(text);
  return text;
}

}  // namespace

bool VStoredPathLocator::Resolve(const std::string& volumePath, const std::string& storedPath,
                                 const std::string& serverDirectory, const std::string& storageFolder,
                                 std::string& path, std::string& why) {
  const std::string volume = Trimmed(volumePath);
  const std::string stored = Trimmed(storedPath);
  if (stored.empty()) {
    why = "У версии нет файла.";
    return false;
  }
  const std::string relative = VPaths::ToPosix(stored);
  // The drive letter is checked on the original text, while absolute form and ".." are checked
  // after conversion to POSIX form.
  if (HasDrive(stored) || VPaths::IsAbsolute(relative) || ClimbsUp(relative)) {
    why = "Путь файла выходит за пределы тома: " + stored;
    return false;
  }
  std::string root;
  if (!volume.empty()) {
    const std::string posixVolume = VPaths::ToPosix(volume);
    // A volume may be absolute, but it may not climb with "..". A relative volume is made absolute
    // against the server directory.
    if (ClimbsUp(posixVolume)) {
      why = "Недопустимый путь тома: " + volume;
      return false;
    }
    root = VPaths::MakeAbsolute(volume, serverDirectory);
  } else if (stored.find("DKB\\") != std::string::npos || stored.find("DOCBASE\\") != std::string::npos) {
    root = serverDirectory;
  } else {
    root = storageFolder;
  }
  path = VPaths::Join(root, relative);
  return true;
}

bool VStoredPathLocator::Locate(const VIndexedVersion& version, VVersionFile& file, std::string& why) {
  VSQLString sql(
      "SELECT SubVersion.FileVolumePath, SubVersion.SubVersionFile, DocumentInfo.DocumentCodePage, "
      "DocumentInfo.Type FROM SubVersion LEFT JOIN DocumentInfo ON DocumentInfo.hDocument=SubVersion.hDocument "
      "WHERE SubVersion.hDocument=");
  sql.AppendLong(version.document.GetValue());
  sql += " AND SubVersion.hSubVersion=";
  sql.AppendLong(version.version);
  // Bound column buffers of 256 bytes each; an empty string when the column is not filled.
  char volume[256] = "";
  char stored[256] = "";
  char codePage[256] = "";
  int32_t type = 0;
  VDBStatement st(m_db.GetConnection());
  st.BindCol(1, SQL_C_CHAR, volume, sizeof volume);
  st.BindCol(2, SQL_C_CHAR, stored, sizeof stored);
  st.BindCol(3, SQL_C_CHAR, codePage, sizeof codePage);
  st.BindCol(4, SQL_C_SLONG, &type, 0);
  st.ExecDirect(sql);
  // A non-zero Fetch result means no row matched the document and version.
  if (st.Fetch() != 0) {
    why = "Версия документа не найдена.";
    return false;
  }
  // The statement is closed before the path work, which needs only the copied buffers.
  st.Close();
  if (!Resolve(volume, stored, m_serverDirectory, m_storageFolder, file.path, why)) return false;
  file.extension = ExtensionOf(file.path);
  file.codePage.name = Trimmed(codePage);
  // Only the kDosTextFlag bit of the document type decides dosText.
  file.codePage.dosText = (type & kDosTextFlag) != 0;
  return true;
}
