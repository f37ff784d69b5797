#pragma once
// VArchiveIdentity: the owner of the table ArchiveIdentity, which holds the
// archive's identity in its one row: 32 hexadecimal digits drawn from the
// system's random source when the archive is first started (a new archive,
// or one made before identities were kept). The archive's storage folders
// carry the same identity (VStorageRootIdentity), so that a folder of
// another archive, or an empty one, found where a storage folder should be
// is told from the archive's own.
//
// Keep stores an identity only while the table has none, so two servers
// starting on one database at once end with one identity: the slot's
// primary key refuses the second row, and both read the first. The
// identity survives an archive emptied and filled again ("Init DB on
// start"): the clear scripts leave the table alone.
//
// It owns the table ArchiveRoots too: the storage roots the archive has
// marked with its identity, each by the volume path its rows name it with
// ("" for the main folder). A root recorded there and later found without
// the identity has been unmounted, replaced or emptied, whether or not
// rows name files on it; a root is new to the archive only while it is not
// recorded. A root is recorded only once its identity file is written.
//
// Every operation answers a VStoreResult: success, or a database failure
// (code 1). Nothing is logged here. Stateless over the database given,
// which must outlive it; any thread at once.
#include <string>
#include <vector>

#include "store/VStoreResult.h"

class VDB;

class VArchiveIdentity {
 public:
  static constexpr size_t kDigits = 32;

  explicit VArchiveIdentity(VDB& db) : m_db(db) {}
  VArchiveIdentity(const VArchiveIdentity&) = delete;
  VArchiveIdentity& operator=(const VArchiveIdentity&) = delete;

  // The archive's identity; `found` false (and `identity` empty) when it has
  // none yet.
  VStoreResult Read(std::string& identity, bool& found);
  // Stores `identity` as the archive's unless it has one already; either
  // way `identity` is the archive's afterwards.
  VStoreResult Keep(std::string& identity);

  // The volume paths of the roots the archive has marked ("" for the main
  // folder); empty for an archive of a server that kept no record.
  VStoreResult ReadMarkedRoots(std::vector<std::string>& volumePaths);
  // Records the root of `volumePath` as marked (nothing when it is).
  VStoreResult RecordMarkedRoot(const std::string& volumePath);
  // A volume moved: its mark is recorded under `to` and dropped under `from`.
  VStoreResult MoveMarkedRoot(const std::string& from, const std::string& to);

  // A new identity (kDigits lower-case hexadecimal digits).
  static std::string Make();
  // True for a text of that form.
  static bool IsIdentity(const std::string& text);

 private:
  VDB& m_db;
};
