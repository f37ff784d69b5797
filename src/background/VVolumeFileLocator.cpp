#include "background/VVolumeFileLocator.h"

#include "base/TextUtils.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "store/VStoragePaths.h"
#include "text/TextFileUtils.h"

bool VVolumeFileLocator::Locate(const VIndexedVersion& version, VVersionFile& file, std::string& why) {
  VDBStatement st(m_db.GetConnection());
  st.Prepare(
      "SELECT SubVersion.FileVolumePath, SubVersion.SubVersionFile, DocumentInfo.DocumentCodePage, "
      "DocumentInfo.Type FROM SubVersion LEFT JOIN DocumentInfo ON DocumentInfo.hDocument=SubVersion.hDocument "
      "WHERE SubVersion.hDocument=? AND SubVersion.hSubVersion=?");
  st.BindLong(1, version.document.GetValue());
  st.BindLong(2, version.version);
  char volume[256] = "";
  char stored[256] = "";
  char codePage[256] = "";
  int32_t type = 0;
  st.BindCol(1, SQL_C_CHAR, volume, sizeof volume);
  st.BindCol(2, SQL_C_CHAR, stored, sizeof stored);
  st.BindCol(3, SQL_C_CHAR, codePage, sizeof codePage);
  st.BindCol(4, SQL_C_SLONG, &type, 0);
  st.Execute();
  if (st.Fetch() != 0) {
    why = "Версия документа не найдена.";
    return false;
  }
  st.Close();
  if (!m_paths.Resolve(volume, stored, file.path, why)) return false;
  file.extension = ExtensionOf(file.path);
  file.codePage.name = codePage;
  TrimString(file.codePage.name);
  file.codePage.dosText = (type & kDosTextFlag) != 0;
  return true;
}
