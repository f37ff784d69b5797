/*
 * Reads the version's row through the versions store, resolves its stored path under the volume
 * root through the path layer, and fills the extension and re-coding from the row's code page and
 * DOS-text type bit.
 */
#include "background/VVolumeFileLocator.h"

#include "base/TextUtils.h"
#include "store/VDocumentVersions.h"
#include "store/VStoragePaths.h"
#include "text/TextFileUtils.h"

bool VVolumeFileLocator::Locate(const VIndexedVersion& version, VVersionFile& file, std::string& why) {
  VDocumentVersions::VersionFile row;
  bool found = false;
  // A database failure throws VIndexingFailure here, while a version without a row leaves `found`
  // false and is refused below with `why` set.
  VIndexingFailure::ThrowIfFailed(m_versions.ReadVersionFile(version.document, version.version, row, found));
  if (!found) {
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
