#pragma once
// VRetiredFiles: stored files that no row names any more (a file replaced,
// a version deleted, a document destroyed) wait in the table RetiredFile
// (this module's) before they are removed. A backup copies the database
// first and the storage folders after it; a file removed in between would
// be missing from the copy, and its name, once free, could be given to
// another upload, so the restored row would name another document's bytes.
// A retired file stays on the disk, and its name taken, for the keep time
// (the trash cleaner's setting): a backup that ends within it copies every
// file its database names. Since new files are named below the day's
// folder, a keep time of a day or more also keeps a name from ever being
// given again.
//
// The note is written in the transaction that takes the file's row away,
// so a file is never forgotten, whatever stops the server; RemoveDue,
// called by the trash cleaner, removes the files whose time is over, each
// only while no row names it (a restored database, a lost file found
// again), and a note goes only once its file is gone: a removal cut off (a
// crash, a stop) keeps its note, and the next one finds the file, or its
// overwrite cut off under its wiping name, and finishes it.
//
// Thread rules: any thread at once, but RemoveDue on one thread at a time
// (the trash cleaner's: two would wipe one file at once); Retire runs on
// the caller's transaction.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "store/VStoreResult.h"

class VDB;
class VDBConnection;
class VEventHandler;
class VStoragePaths;

class VRetiredFiles {
 public:
  // The keep time's default: a nightly backup ends within it.
  static constexpr uint32_t kDefaultKeepHours = 24;
  // Whether a version row names the stored file `storedPath` of the volume
  // `volumePath` ("" for the main folder): such a file is never removed.
  static bool NamedByAVersion(VDBConnection* connection, const std::string& volumePath,
                              const std::string& storedPath);

  // Notes the file `storedPath` of the volume `volumePath` ("" for the main
  // folder), retired at `now`, inside the caller's transaction; throws
  // MyDBException. An empty path notes nothing.
  static void Retire(VDBConnection* connection, const std::string& volumePath, const std::string& storedPath,
                     time_t now);
  // What one RemoveDue did.
  struct Drained {
    size_t removed = 0;  // notes that went: their files gone, or named by a row again
    size_t stayed = 0;   // notes kept: their file could not be removed (logged; tried again)
    size_t waiting = 0;  // notes kept: their volume is out of reach now (ReachesVolume)
    bool stopped = false;  // `stop` ended the call; the rest waits for the next
  };
  // Removes the files retired at least `keepHours` before `now` (with their
  // text companions), oldest first, up to `limit` notes worked through, and
  // the notes of those that are gone; a file a row names again stays, its
  // note goes. A note of a volume out of reach now (a volume started
  // without, a share not mounted, a moved volume whose path is not set yet:
  // VStoragePaths::ReachesVolume) stays, uncounted in `limit`, until its
  // file can be found. The notes are read a batch at a time, so any number of them
  // costs memory for one batch. `stop` is asked before each file and
  // between the blocks of a file's overwrite: the file then waiting under
  // its wiping name keeps its note.
  static VStoreResult RemoveDue(VDB& db, const VStoragePaths& paths, time_t now, uint32_t keepHours, size_t limit,
                                VEventHandler& reporter, Drained& done, const std::function<bool()>& stop = {});
  // How many files wait, and the bytes they (and their companions, or the
  // overwrite cut off in their place) hold on the disk: every note, due or
  // not (the console's line at each pass).
  static VStoreResult MeasureWaiting(VDB& db, const VStoragePaths& paths, long& count, uint64_t& bytes);
  // A volume moved: the notes of its files name `to` instead of `from`,
  // inside the caller's transaction; throws MyDBException.
  static void MoveVolume(VDBConnection* connection, const std::string& from, const std::string& to);
  // How many files wait (tests, the console).
  static VStoreResult CountWaiting(VDB& db, long& count);
};
