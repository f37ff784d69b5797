#include "store/VRetiredFiles.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "platform/FileUtils.h"
#include "store/VStoragePaths.h"
#include "text/VStoredText.h"

namespace {

// Whole minutes since the epoch: a 32-bit column holds them for millennia.
long RetiredMinuteOf(time_t seconds) { return static_cast<long>(seconds / 60); }

struct RetiredNote {
  std::string storedPath;
  std::string volumePath;
  long minute = 0;
};

// Notes read at a time: any number of them costs the memory of a batch.
constexpr size_t kNoteBatch = 500;
// The notes of removed files are dropped in one transaction when this many
// wait, or once this long has passed since the last (large files).
constexpr size_t kNotesPerCommit = 100;
constexpr std::chrono::seconds kCommitEvery{1};

// Up to `count` notes, from the `skip`-th on, of those retired by minute
// `*due` (of all with no `due`), in an order that is the same from one
// call to the next: oldest first. Throws MyDBException.
void ReadNotes(VDB& db, const long* due, size_t skip, size_t count, std::vector<RetiredNote>& notes) {
  notes.clear();
  std::string sql = "SELECT SubVersionFile, COALESCE(FileVolumePath,''), RetiredMinute FROM RetiredFile";
  if (due != nullptr) sql += " WHERE RetiredMinute<=?";
  // LIMIT and OFFSET are understood by both databases; the numbers are ours.
  sql += " ORDER BY RetiredMinute, SubVersionFile, FileVolumePath LIMIT " + std::to_string(count) + " OFFSET " +
         std::to_string(skip);
  VDBStatement st(db.GetConnection());
  st.Prepare(sql.c_str());
  if (due != nullptr) st.BindLong(1, *due);
  char stored[256];
  char volume[256];
  long minute = 0;
  st.BindCol(1, SQL_C_CHAR, stored, sizeof stored);
  st.BindCol(2, SQL_C_CHAR, volume, sizeof volume);
  st.BindCol(3, &minute);
  st.Execute();
  for (;;) {
    stored[0] = volume[0] = '\0';
    minute = 0;
    if (st.Fetch() != 0) break;
    notes.push_back({stored, volume, minute});
  }
}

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
                                      size_t limit, VEventHandler& reporter, Drained& done,
                                      const std::function<bool()>& stop) {
  done = Drained{};
  const long due = RetiredMinuteOf(now) - static_cast<long>(keepHours) * 60;
  size_t worked = 0;
  std::vector<RetiredNote> notes;
  // Worked through: their notes go together, a hundred at a time or once a
  // second. A crash before that leaves notes whose files are gone already,
  // which the next removal drops.
  std::vector<RetiredNote> gone;
  auto lastCommit = std::chrono::steady_clock::now();
  auto dropNotes = [&] {
    if (gone.empty()) return;
    VDBTransaction tx(db);
    for (const RetiredNote& note : gone) {
      VDBStatement st(tx.Connection());
      st.Prepare("DELETE FROM RetiredFile WHERE SubVersionFile=? AND COALESCE(FileVolumePath,'')=? AND "
                 "RetiredMinute=?");
      st.BindText(1, note.storedPath);
      st.BindText(2, note.volumePath);
      st.BindLong(3, note.minute);
      st.Execute();
    }
    tx.Commit();
    done.removed += gone.size();
    gone.clear();
    lastCommit = std::chrono::steady_clock::now();
  };
  try {
    while (worked < limit && !done.stopped) {
      // The notes of the batches before are gone but for those that stayed,
      // which keep their places in front: this batch starts after them.
      ReadNotes(db, &due, done.stayed + done.waiting, std::min(kNoteBatch, limit - worked), notes);
      if (notes.empty()) break;
      for (const RetiredNote& note : notes) {
        if (stop && stop()) {
          done.stopped = true;
          break;
        }
        // A file on a volume out of reach stays noted until it can be found.
        if (!paths.ReachesVolume(note.volumePath)) {
          ++done.waiting;
          continue;
        }
        ++worked;
        // A row that names the file again (a restored database, a lost file
        // found again) keeps it; the note goes all the same.
        if (!NamedByAVersion(db.GetConnection(), note.volumePath, note.storedPath)) {
          const auto namedByARow = [&](const std::string& stored) {
            return NamedByAVersion(db.GetConnection(), note.volumePath, stored);
          };
          const VStoragePaths::Removal removal =
              paths.RemoveStoredFile(note.volumePath, note.storedPath, reporter, namedByARow, stop);
          if (removal == VStoragePaths::Removal::Stopped) {
            done.stopped = true;
            break;
          }
          if (removal == VStoragePaths::Removal::Stayed) {
            ++done.stayed;
            continue;
          }
        }
        gone.push_back(note);
        if (gone.size() >= kNotesPerCommit || std::chrono::steady_clock::now() - lastCommit >= kCommitEvery)
          dropNotes();
      }
      // Before the next batch is read: it counts on the notes in front.
      dropNotes();
    }
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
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

VStoreResult VRetiredFiles::MeasureWaiting(VDB& db, const VStoragePaths& paths, long& count, uint64_t& bytes) {
  bytes = 0;
  const VStoreResult counted = CountWaiting(db, count);
  if (!counted) return counted;
  // A file's bytes are where it is: under its name, or under its wiping
  // name while an overwrite cut off waits to be finished.
  auto sizeOf = [](const std::string& file) {
    uint64_t size = 0;
    if (GetFileSize(file.c_str(), size) || GetFileSize(WipingPathOf(file).c_str(), size)) return size;
    return uint64_t{0};
  };
  std::vector<RetiredNote> notes;
  for (size_t skip = 0;; skip += notes.size()) {
    try {
      ReadNotes(db, nullptr, skip, kNoteBatch, notes);
    } catch (const MyDBException& error) {
      return VStoreResult::Database(error);
    }
    if (notes.empty()) break;
    for (const RetiredNote& note : notes) {
      std::string path;
      std::string why;
      if (paths.Resolve(note.volumePath, note.storedPath, path, why))
        bytes += sizeOf(path) + sizeOf(VStoredText::CompanionPath(path));
    }
  }
  return VStoreResult::Ok();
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
