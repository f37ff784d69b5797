#pragma once
// VUncommittedFiles: new stored files between the moment they take their
// name and the commit of the rows that name them, so that what a killed
// server leaves of them is known at the next start as this archive's own,
// also in a storage root another archive shares.
//
// A new stored file is written under a temporary name: its own name and the
// suffix TemporarySuffix(tag), where the tag is drawn from the archive's
// identity (TagOf); no other archive names a file so, and no stored file
// ends in kSuffix. Once whole it is moved to its own name without replacing
// anything. That move is noted first, in the table UncommittedFile (this
// module's): the note (the file's volume path and stored path, and the tag
// of its temporary) is committed before the file takes its name, and the
// transaction that writes the rows naming the file drops it (Drop). A note
// a killed server left is decided at the next start (RetireLeftovers):
//   - a row names the file: the note goes;
//   - the temporary is still there: the move never happened, and the name
//     may be another writer's (another archive's, in a shared root): the
//     note goes, then the temporary;
//   - the temporary is gone and a file has the name: it is the file moved
//     there, whose rows never committed: retired (VRetiredFiles, in the
//     transaction that drops the note), so the trash cleaner removes it
//     after the keep time;
//   - neither is there: the note goes.
// A note whose volume cannot be reached now (started without, a share not
// mounted) stays for a later start. A writer that gives up moves the file
// back under its temporary name before its note goes, and removes the
// temporary only once the note is gone (VPendingFile), so the cases above
// stay apart whatever stops the server.
//
// Thread rules: any thread at once; Drop and MoveVolume run on the caller's
// transaction and throw MyDBException; RetireLeftovers runs at start-up,
// before any writer of stored files.
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>

#include "store/VStoreResult.h"

class VDB;
class VDBConnection;
class VStoragePaths;

class VUncommittedFiles {
 public:
  // The end of every temporary name of a stored file still being written.
  static constexpr const char* kSuffix = ".~dkpart";
  static constexpr size_t kTagDigits = 8;

  // The tag of the archive whose identity is `identity` (its first
  // kTagDigits digits; "" for an empty identity).
  static std::string TagOf(const std::string& identity);
  // What follows a file's own name in its temporary name: ".<tag>" and
  // kSuffix, or kSuffix alone without a tag.
  static std::string TemporarySuffix(const std::string& tag);

  // Notes, and commits, that the file `storedPath` of the volume
  // `volumePath` ("" for the main folder), now under its temporary name of
  // `tag`, is about to take its name.
  static VStoreResult Note(VDB& db, const std::string& volumePath, const std::string& storedPath,
                           const std::string& tag);
  // Drops that note (a writer that gave the name up).
  static VStoreResult Forget(VDB& db, const std::string& volumePath, const std::string& storedPath);
  // Drops that note inside the caller's transaction, which writes the rows
  // naming the file.
  static void Drop(VDBConnection* connection, const std::string& volumePath, const std::string& storedPath);
  // A volume moved: its notes name `to` instead of `from`.
  static void MoveVolume(VDBConnection* connection, const std::string& from, const std::string& to);

  // What RetireLeftovers did.
  struct Leftovers {
    size_t retired = 0;    // files moved to their name whose rows never committed
    size_t temporary = 0;  // temporaries of moves that never happened, removed
    size_t waiting = 0;    // notes kept: their volume cannot be reached, or its tag is not this archive's alone
  };
  // Whether the files noted on the volume `volumePath` may be decided now:
  // false for a volume whose root another archive of the same tag shares.
  using Decidable = std::function<bool(const std::string& volumePath)>;
  // Decides every note left (above), retiring at `now`.
  static VStoreResult RetireLeftovers(VDB& db, const VStoragePaths& paths, time_t now, const Decidable& decidable,
                                      Leftovers& done);
};
