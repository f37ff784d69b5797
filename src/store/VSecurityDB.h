#pragma once
// VSecurityDB: the security classes in the database: the table
// SecurityClassInfo (one row per class) and the ten right tables (one row per
// principal and right of a class, walked in member order). It loads, creates,
// renames and deletes classes and their rows, draws new class handles, builds
// the personal class of a new user, tells whether a class is private to one
// object, and gathers the principals of a user from the group memberships.
//
// Writes that belong together run in one transaction (VDBTransaction): a
// class with its lists, a class deleted with its rows, a list or all lists
// replaced. A failure leaves the database as it was: never half a class.
//
// Failures: every operation answers a VStoreResult. The reads the right
// checks make on a cache miss (ReadSecClassInfo, LoadSecClassInfo,
// GetPrincipals, AppendParentGroups) report a database failure through the
// reporter as a record of type 5 (number 1, the driver's message, the failed
// statement as detail) and answer code 1 marked as reported, so nobody logs
// it again. A missing class row is no failure: the read finds nothing.
//
// The other operations report nothing themselves: 601 for a class that does
// not exist, 604 for a class that may not be deleted, 1 after a database
// failure. Their `...On` forms write on a transaction the caller opened, so
// a class and the objects that come to name it change together; they throw
// MyDBException.
//
// A class is read with one statement for its ten lists, so a reader sees the
// lists as they were before a rewrite or after it, never a mixture.
//
// The object holds no data (the process objects hold the one instance, over
// their database); any thread may call it at once. It takes no lock. The
// caller clears the security caches after a change (VSecurityCache).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/VEventHandler.h"
#include "store/VStoreResult.h"
#include "wire/VSecClassInfo.h"
#include "wire/VSecClassVectorInfo.h"

class VDB;
class VDBTransaction;
class VSQLString;
class MyDBException;

class VSecurityDB : public VEventHandler {
 public:
  // Draws of a new handle that each met a class before the generator gives
  // up.
  static constexpr int kMaxHandleDraws = 1000;
  // The name of a personal class: this prefix and the user name, at most
  // 255 characters in all.
  static constexpr const char* kPersonalClassPrefix = "Личный ";

  // `db` must outlive the store (it may still be unconnected).
  explicit VSecurityDB(VDB& db);
  VSecurityDB(const VSecurityDB&) = delete;
  VSecurityDB& operator=(const VSecurityDB&) = delete;

  // Where failures are reported (the store itself, writing main.slg, until
  // set); not owned, must outlive its use. Set before any thread uses the store.
  void SetReporter(VEventHandler* reporter) { m_reporter = reporter != nullptr ? reporter : this; }
  // Draws one value 0..32767 (the run-time generator of the calling thread
  // unless set; tests replace it). Set before any thread uses the store.
  using RandomSource = std::function<int()>;
  void SetRandomSource(RandomSource source) { m_random = std::move(source); }

  // Classes.
  // The class with its ten lists; `found` false when it has no row. Virtual,
  // with GetPrincipals, so tests of the checks can stand in for the database.
  virtual VStoreResult ReadSecClassInfo(int32_t handle, VSecClassInfo& record, bool& found);
  // The same; a class without a row is 601 (not reported).
  VStoreResult LoadSecClassInfo(int32_t handle, VSecClassInfo& record);
  // Stores the whole class under the handle (set in the record), in one
  // transaction.
  VStoreResult CreateSecClass(int32_t handle, VSecClassInfo& record);

  // The security commands' operations.
  // The class with its lists; 601 for handle 0 or a class without a row.
  VStoreResult GetSecClass(int32_t handle, VSecClassInfo& record);
  VStoreResult ListSecClasses(VSecClassVectorInfo& list);
  // A new class without rights named `name` (cut at 255 characters).
  VStoreResult CreateEmptySecClass(const std::string& name, int32_t& handle);
  // A copy of the class and its lists named "Copy of " and the old name,
  // cut at 255 characters.
  VStoreResult CopySecClass(int32_t handle, int32_t& copy);
  // 601 when the class has no row.
  VStoreResult RenameExistingSecClass(int32_t handle, const std::string& name);
  // Deletes the class with its rows. Refused (604) for the default class and
  // for a class that a document, folder or user still names: their checks
  // would fall back to no class and refuse everyone but the Administrator.
  // Handle 0 and a class without a row succeed with nothing deleted.
  VStoreResult RemoveSecClass(int32_t handle);
  // The list of one right bit of the class (the class row is not required)
  // replaced by `list` when the two differ (IsRightListChanged); `changed`
  // tells whether anything was written. A value that is not one right bit
  // is refused (2).
  VStoreResult SetRightList(int32_t handle, int32_t bit, const VSecRightList& list, bool& changed);
  // How many documents, folders and users name the class as their own.
  VStoreResult CountClassUsers(int32_t handle, long& users);
  // A new handle, (r1 << 16) + r2 from two draws, not 0 and not used; 2
  // after kMaxHandleDraws draws without one.
  VStoreResult NewSecClassHandle(int32_t& handle);
  // On the caller's transaction: a new class row with its lists; all ten
  // lists of the record's class replaced; a class row deleted with its rows.
  void CreateSecClassOn(VDBTransaction& transaction, const VSecClassInfo& record);
  void ReplaceRightRowsOn(VDBTransaction& transaction, const VSecClassInfo& record);
  void DeleteSecClassOn(VDBTransaction& transaction, int32_t handle);

  // True when the lists differ in size, or an entry of `stored` is missing
  // from `fresh`.
  static bool IsRightListChanged(const VSecRightList& stored, const VSecRightList& fresh);

  // The personal class of a new user: the user allowed RONCN, RONCS, ROND,
  // RONO, RONRM, RONV; the Administrators group allowed RONO, RONV, RONCS;
  // named "Личный " and the user name. `handle` receives the new class. The
  // handle is drawn as NewSecClassHandle draws it; the class row and its
  // lists are written in one transaction. Reports nothing.
  VStoreResult CreatePersonalSecClass(int32_t user, const std::string& userName, int32_t& handle);

  // Principals of a user: the user, the all-users group, then the user's
  // groups depth-first (each group followed by its own groups). A group met
  // again on another road is listed again but not walked again, so a cycle
  // in the memberships ends. When the memberships cannot be read the
  // failure is reported and `principals` keeps what was gathered.
  virtual VStoreResult GetPrincipals(int32_t user, std::vector<int32_t>& principals);
  // The groups of `handle`, depth-first, appended to `principals`.
  VStoreResult AppendParentGroups(int32_t handle, std::vector<int32_t>& principals);

 private:
  // Throwing forms of the reads: false when the class has no row.
  bool ReadName(VSecClassInfo& record);
  bool ReadClass(int32_t handle, VSecClassInfo& record);
  void ReadList(int32_t handle, const char* table, VSecRightList& list);
  void ReadClassList(VSecClassVectorInfo& list);
  // A handle not in use (throws); false after kMaxHandleDraws draws.
  bool DrawUnusedHandle(int32_t& handle);
  // The record's class with its lists under a handle drawn for it, in one
  // transaction (throws); 2 when no handle was found.
  VStoreResult InsertUnderNewHandle(VSecClassInfo& record, int32_t& handle);
  long UserCount(int32_t handle);
  // Runs one statement that returns no rows, inside the transaction.
  void Exec(VDBTransaction& transaction, const VSQLString& sql);
  void InsertList(VDBTransaction& transaction, const char* table, int32_t handle, const VSecRightList& list);
  void InsertLists(VDBTransaction& transaction, const VSecClassInfo& record);
  void DeleteRows(VDBTransaction& transaction, int32_t handle, const char* table);
  // The groups `handle` is a direct member of, in row order.
  std::vector<int32_t> ReadGroupsOf(int32_t handle);
  long Count(const VSQLString& sql);
  int Draw();

  VDB& m_db;
  VEventHandler* m_reporter;
  RandomSource m_random;
};
