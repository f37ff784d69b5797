#include "background/VVolumeFileLocator.h"

#include "base/TextUtils.h"
#include "db/VDB.h"
#include "store/VDocumentVersions.h"
#include "store/VStoragePaths.h"
#include "text/TextFileUtils.h"

bool VVolumeFileLocator::Locate(const VIndexedVersion& version, VVersionFile& file, std::string& why) {
  VDocumentVersions::VersionFile row;
  if (!VDocumentVersions::ReadVersionFile(m_db.GetConnection(), version.document, version.version, row)) {
    why = "Версия документа не найдена.";
    return false;
  }
  if (!m_paths.Resolve(row.volumePath, row.storedPath, file.path, why)) return false;
  file.extension = ExtensionOf(file.path);
  file.codePage.name = row.codePage;
  TrimString(file.codePage.name);
  file.codePage.dosText = (row.documentType & kDosTextFlag) != 0;
  return true;
}
