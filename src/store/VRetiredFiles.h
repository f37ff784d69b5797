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
// called by the trash cleaner at its start and at each pass, removes the
// notes whose time is over, each file only while no row names it (a
// restored database, a lost file found again).
//
// Thread rules: any thread at once; Retire runs on the caller's
// transaction.
#include <cstddef>
#include <cstdint>
#include <ctime>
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
  // Removes up to `limit` files retired at least `keepHours` before `now`
  // (with their text companions) and their notes; a file a row names again
  // stays, its note goes. A note of a volume out of reach now (a volume
  // started without, a share not mounted, a moved volume whose path is not
  // set yet: VStoragePaths::ReachesVolume) stays, uncounted, until its file
  // can be found. `removed` counts the notes that went.
  static VStoreResult RemoveDue(VDB& db, const VStoragePaths& paths, time_t now, uint32_t keepHours, size_t limit,
                                VEventHandler& reporter, size_t& removed);
  // A volume moved: the notes of its files name `to` instead of `from`,
  // inside the caller's transaction; throws MyDBException.
  static void MoveVolume(VDBConnection* connection, const std::string& from, const std::string& to);
  // How many files wait (tests, the console).
  static VStoreResult CountWaiting(VDB& db, long& count);
};
