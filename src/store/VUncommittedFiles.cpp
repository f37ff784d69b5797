/*
 * Records and settles the notes of stored files about to take their own name. Note writes a note;
 * Drop removes it inside the transaction that writes the rows naming the file, and Forget removes
 * it outside one. RetireLeftovers reads every note into memory first, then settles each in turn.
 * It drops a note whose file a version names, keeps one whose volume cannot be resolved or
 * decided, removes a leftover temporary only after its note, and retires a file that took its name
 * together with dropping its note.
 */
#include "store/VUncommittedFiles.h"

#include <vector>

#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "platform/FileUtils.h"
#include "platform/VFileStream.h"
#include "store/VRetiredFiles.h"
#include "store/VStoragePaths.h"

namespace {

// One note as read, held so that the whole table is read before any note is settled.
struct UncommittedNote {
  std::string volumePath;
  std::string storedPath;
  std::string tag;
};

void DropNote(VDBConnection* connection, const UncommittedNote& note) {
  VUncommittedFiles::Drop(connection, note.volumePath, note.storedPath);
}

}  // namespace

// For example, identity "1234567890" gives "12345678"; a shorter identity comes whole, and an
// empty one gives "".
std::string VUncommittedFiles::TagOf(const std::string& identity) {
  return identity.substr(0, kTagDigits);
}

std::string VUncommittedFiles::TemporarySuffix(const std::string& tag) {
  // For example, tag "ab" gives ".ab.~dkpart", and an empty tag gives ".~dkpart" alone.
  return tag.empty() ? std::string(kSuffix) : "." + tag + kSuffix;
}

VStoreResult VUncommittedFiles::Note(VDB& db, const std::string& volumePath, const std::string& storedPath,
                                     const std::string& tag) {
  try {
    VDBStatement st(db.GetConnection());
    st.Prepare("INSERT INTO UncommittedFile (SubVersionFile, FileVolumePath, PendingTag) VALUES (?,?,?)");
    st.BindText(1, storedPath);
    st.BindText(2, volumePath);
    st.BindText(3, tag);
    st.Execute();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VUncommittedFiles::Forget(VDB& db, const std::string& volumePath, const std::string& storedPath) {
  try {
    Drop(db.GetConnection(), volumePath, storedPath);
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

void VUncommittedFiles::Drop(VDBConnection* connection, const std::string& volumePath, const std::string& storedPath) {
  VDBStatement st(connection);
  // COALESCE lets a volume path of "" match a note whose FileVolumePath is null, which is the main
  // folder.
  st.Prepare("DELETE FROM UncommittedFile WHERE SubVersionFile=? AND COALESCE(FileVolumePath,'')=?");
  st.BindText(1, storedPath);
  st.BindText(2, volumePath);
  st.Execute();
}

void VUncommittedFiles::MoveVolume(VDBConnection* connection, const std::string& from, const std::string& to) {
  VDBStatement st(connection);
  // Only notes whose path equals `from` move; a null FileVolumePath never compares equal.
  st.Prepare("UPDATE UncommittedFile SET FileVolumePath=? WHERE FileVolumePath=?");
  st.BindText(1, to);
  st.BindText(2, from);
  st.Execute();
}

VStoreResult VUncommittedFiles::RetireLeftovers(VDB& db, const VStoragePaths& paths, time_t now,
                                                const Decidable& decidable, Leftovers& done) {
  // The counts start from zero on every call, even when the read below fails.
  done = Leftovers{};
  std::vector<UncommittedNote> notes;
  try {
    VDBStatement st(db.GetConnection());
    st.Prepare("SELECT SubVersionFile, COALESCE(FileVolumePath,''), COALESCE(PendingTag,'') FROM UncommittedFile");
    char stored[256];
    char volume[256];
    char tag[32];
    st.BindCol(1, SQL_C_CHAR, stored, sizeof stored);
    st.BindCol(2, SQL_C_CHAR, volume, sizeof volume);
    st.BindCol(3, SQL_C_CHAR, tag, sizeof tag);
    st.Execute();
    for (;;) {
      // Reset on each pass so that nothing of the previous row carries into this one.
      stored[0] = volume[0] = tag[0] = '\0';
      if (st.Fetch() != 0) break;
      notes.push_back({volume, stored, tag});
    }
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  for (const UncommittedNote& note : notes) {
    try {
      if (VRetiredFiles::NamedByAVersion(db.GetConnection(), note.volumePath, note.storedPath)) {
        DropNote(db.GetConnection(), note);
        continue;
      }
      std::string path, why;
      // An unresolved volume, or one the decider refuses, keeps its note and counts as waiting; an
      // empty decider lets every volume be decided.
      if (!paths.Resolve(note.volumePath, note.storedPath, path, why) || (decidable && !decidable(note.volumePath))) {
        ++done.waiting;
        continue;
      }
      const std::string temporary = path + TemporarySuffix(note.tag);
      if (PathIsFile(temporary.c_str())) {
        // Not moved: whatever has the name is not this file. The note goes
        // first, so a temporary is never gone while its note stands.
        DropNote(db.GetConnection(), note);
        VFileStream::SetReadOnly(temporary, false);
        if (RemoveFile(temporary.c_str())) ++done.temporary;
        continue;
      }
      if (!PathIsFile(path.c_str())) {
        DropNote(db.GetConnection(), note);
        continue;
      }
      // Retiring and dropping commit together, so the note never goes while its file is neither
      // named nor retired.
      VDBTransaction tx(db);
      VRetiredFiles::Retire(tx.Connection(), note.volumePath, note.storedPath, now);
      DropNote(tx.Connection(), note);
      tx.Commit();
      ++done.retired;
    } catch (const MyDBException& error) {
      return VStoreResult::Database(error);
    }
  }
  return VStoreResult::Ok();
}
