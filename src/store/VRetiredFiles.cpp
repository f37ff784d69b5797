#include "store/VRetiredFiles.h"

#include <vector>

#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "store/VStoragePaths.h"

namespace {

// Whole minutes since the epoch: a 32-bit column holds them for millennia.
long RetiredMinuteOf(time_t seconds) { return static_cast<long>(seconds / 60); }

struct RetiredNote {
  std::string storedPath;
  std::string volumePath;
  long minute = 0;
};

}  // namespace

void VRetiredFiles::Retire(VDBConnection* connection, const std::string& volumePath, const std::string& storedPath,
                           time_t now) {
  if (storedPath.empty()) return;
  VDBStatement st(connection);
  st.Prepare("INSERT INTO RetiredFile (SubVersionFile, FileVolumePath, RetiredMinute) VALUES (?,?,?)");
  st.BindText(1, storedPath);
  st.BindText(2, volumePath);
  st.BindLong(3, RetiredMinuteOf(now));
  st.Execute();
}

VStoreResult VRetiredFiles::RemoveDue(VDB& db, const VStoragePaths& paths, time_t now, uint32_t keepHours,
                                      size_t limit, VEventHandler& reporter, size_t& removed) {
  removed = 0;
  const long due = RetiredMinuteOf(now) - static_cast<long>(keepHours) * 60;
  std::vector<RetiredNote> notes;
  try {
    VDBStatement st(db.GetConnection());
    st.Prepare("SELECT SubVersionFile, COALESCE(FileVolumePath,''), RetiredMinute FROM RetiredFile "
               "WHERE RetiredMinute<=? ORDER BY RetiredMinute");
    st.BindLong(1, due);
    char stored[256];
    char volume[256];
    long minute = 0;
    st.BindCol(1, SQL_C_CHAR, stored, sizeof stored);
    st.BindCol(2, SQL_C_CHAR, volume, sizeof volume);
    st.BindCol(3, &minute);
    st.Execute();
    while (notes.size() < limit) {
      stored[0] = volume[0] = '\0';
      if (st.Fetch() != 0) break;
      // A file on a volume out of reach stays noted until it can be found.
      if (!paths.ReachesVolume(volume)) continue;
      notes.push_back({stored, volume, minute});
    }
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  for (const RetiredNote& note : notes) {
    try {
      // A row that names the file again (a restored database, a lost file
      // found again) keeps it; the note goes all the same.
      if (!NamedByAVersion(db.GetConnection(), note.volumePath, note.storedPath))
        paths.RemoveStoredFile(note.volumePath, note.storedPath, reporter);
      VDBStatement st(db.GetConnection());
      st.Prepare("DELETE FROM RetiredFile WHERE SubVersionFile=? AND COALESCE(FileVolumePath,'')=? AND "
                 "RetiredMinute=?");
      st.BindText(1, note.storedPath);
      st.BindText(2, note.volumePath);
      st.BindLong(3, note.minute);
      st.Execute();
      ++removed;
    } catch (const MyDBException& error) {
      return VStoreResult::Database(error);
    }
  }
  return VStoreResult::Ok();
}

void VRetiredFiles::MoveVolume(VDBConnection* connection, const std::string& from, const std::string& to) {
  VDBStatement st(connection);
  st.Prepare("UPDATE RetiredFile SET FileVolumePath=? WHERE FileVolumePath=?");
  st.BindText(1, to);
  st.BindText(2, from);
  st.Execute();
}

VStoreResult VRetiredFiles::CountWaiting(VDB& db, long& count) {
  count = 0;
  try {
    VDBStatement st(db.GetConnection());
    st.Prepare("SELECT COUNT(*) FROM RetiredFile");
    st.BindCol(1, &count);
    st.Execute();
    st.Fetch();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

bool VRetiredFiles::NamedByAVersion(VDBConnection* connection, const std::string& volumePath,
                                    const std::string& storedPath) {
  VDBStatement st(connection);
  st.Prepare("SELECT COUNT(*) FROM SubVersion WHERE SubVersionFile=? AND COALESCE(FileVolumePath,'')=?");
  st.BindText(1, storedPath);
  st.BindText(2, volumePath);
  long rows = 0;
  st.BindCol(1, &rows);
  st.Execute();
  return st.Fetch() == 0 && rows != 0;
}
