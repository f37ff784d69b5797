#pragma once
// VUsersDB: the users and groups of the archive in the tables UserGroupInfo
// (one row per user or group) and UserGroupStruct (memberships): loading
// user records through the user cache, member lists through the members
// cache, the user tree, and the changes of rows and memberships.
//
// Principals with fixed handles: 1 the administrators group (its members are
// administrators: bit 0 of Type in memory), 2 "Все пользователи" (no row; all
// users are its members), 5 the built-in Administrator (its row is changed
// only by itself, never renamed, deleted or removed from group 1; its name is
// reserved), -1 the root of the group tree (its members: group 2, then every
// group).
//
// Failures: every operation answers a VStoreResult and logs nothing (the
// tree walk excepted, as it says): a database failure (code 1), or the
// refusal the client is to see: 206 for a name another row has, 210 when no
// free handle is found, 600 for anything else the rules forbid (the
// built-in Administrator and the administrators' group, a member that is a
// group or has no row, group 2 as a target). Operations of several
// statements run without a transaction: a failed step leaves the earlier
// steps done, as the callers expect.
//
// Ownership: the database, the user cache and the lock tables are the
// process objects'; the security cache, the personal folders and the event
// handler are set once before use and must outlive the store.
// Thread rules: every operation may run on any thread at once; LoadUser holds
// the user's key lock while it reads the row (never while a password is
// checked).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/ErrorCodes.h"
#include "cache/VServerCache.h"
#include "cache/VSimpleArray.h"
#include "store/VCacheUserInfo.h"
#include "store/VStoreReporter.h"
#include "store/VStoreResult.h"
#include "wire/ShortUserGroupInfo.h"
#include "wire/VUserGroupStruct.h"

class VDB;
class VEventHandler;
class VLockTables;
class VSecurityCache;
class VSQLString;
class VUserFolders;
struct VUserGroupInfo;

class VUsersDB {
 public:
  static constexpr int32_t ADMINISTRATORS_GROUP = 1;
  static constexpr int32_t ALL_USERS_GROUP = 2;
  static constexpr int32_t GROUP_TREE_ROOT = -1;
  static constexpr int32_t TRASH_FOLDER = 4;
  // Draws of a new handle before GenerateUserGroupHandle gives up.
  static constexpr int kMaxHandleDraws = 1000;
  // Deepest group nesting the tree walks follow (the groups form a tree; a
  // damaged database must not make a walk endless).
  static constexpr int kMaxGroupDepth = 64;
  static constexpr char kAdministratorName[] = "Администратор";
  static constexpr char kAllUsersName[] = "Все пользователи";

  using UserCache = VServerCache<int32_t, VCacheUserInfo>;
  // One value 0..32767 of the calling thread's generator.
  using RandomSource = std::function<int()>;

  VUsersDB(VDB& db, UserCache& cache, VLockTables& locks);
  VUsersDB(const VUsersDB&) = delete;
  VUsersDB& operator=(const VUsersDB&) = delete;

  // Collaborators, set before the store is used (null: none).
  void SetEventHandler(VEventHandler* handler) { m_reporter.SetEventHandler(handler); }
  // Member lists are kept there; every change of users, groups or
  // memberships clears it whole (principals, decisions and the user tree
  // derive from memberships).
  void SetSecurityCache(VSecurityCache* cache) { m_security = cache; }
  void SetFolders(VUserFolders* folders) { m_folders = folders; }
  void SetRandomSource(RandomSource source) { m_random = std::move(source); }

  // The row named `name` (exact). The record's Name is the given name even
  // when nothing is found; `found` false when there is none. Its working
  // folder is given as the personal folder above it (-1 when that is not
  // there or may not be opened by the user). A database failure is the
  // result (not reported, but for one under the personal folder's read,
  // which the folder store reports).
  VStoreResult LoadUserByName(const std::string& name, VCacheUserInfo& record, bool& found);
  // The row of `handle` from the user cache, else from the database (then
  // cached); 2 is made up. `found` false for 0 and for no row. A database
  // failure is the result (not reported).
  VStoreResult LoadUser(int32_t handle, VCacheUserInfo& record, bool& found);

  // Member lists: -1 the groups (2 first), 2 the users by name, any other
  // group its members by name. Through the members cache; a list that failed
  // part-way is the database failure (not reported), holds what was read and
  // is not kept in the cache.
  VStoreResult GetMembers(int32_t group, std::vector<int32_t>& members);
  VStoreResult GetMemberCount(int32_t group, int32_t& count);
  // The stored password of a row and its form, read apart from the cache;
  // `found` false when there is no row.
  static VStoreResult ReadPasswordRow(VDB& db, int32_t handle, std::string& password, int32_t& form, bool& found);
  // Whether `handle` is a member of group 1.
  VStoreResult IsAdministrator(int32_t handle, bool& administrator);

  // Success when no principal but `except` goes by `name`: a row's name, or
  // "Все пользователи", compared with blanks off both ends and letter case
  // folded (Cyrillic too), so that no one can pass for another in a list;
  // else 206 (the detail names the name), 1 when the rows cannot be read.
  VStoreResult NameTaken(const std::string& name, int32_t except);
  // The same test for a full name, which lists and messages show in place
  // of the name: against the other principals' names and full names.
  VStoreResult FullNameTaken(const std::string& fullName, int32_t except);

  // The changeable columns of a row; `sessionUser` is the calling session's.
  // A new name or full name must be free (NameTaken, FullNameTaken). A user
  // whose name changes has the personal folder renamed with it (the change
  // does not depend on that).
  VStoreResult UpdateUser(const VUserGroupInfo& info, int32_t sessionUser);
  VStoreResult RenameUserGroup(const VUserGroupInfo& info);
  VStoreResult RenameUserFolder(const VUserGroupInfo& info, int32_t sessionUser);
  // A new handle that is neither 0 nor 2 nor taken; 210 after
  // kMaxHandleDraws draws without one.
  VStoreResult GenerateUserGroupHandle(int32_t& handle);
  // A new row; the password goes in as given, plain.
  VStoreResult AddUserGroup(const VUserGroupInfo& info);
  // Stores a new password in the modern form and stamps its date (the hash
  // is made before any statement runs).
  VStoreResult SetPassword(int32_t handle, const std::string& password);

  VStoreResult AddMember(int32_t group, int32_t member);
  VStoreResult RemoveMember(int32_t group, int32_t member);
  VStoreResult MoveMember(int32_t member, int32_t from, int32_t to);
  VStoreResult AddToGroup(int32_t member, int32_t to);
  // Removes the membership alone: a group removed from a group keeps its row
  // and its own members.
  VStoreResult RemoveFromGroup(int32_t member, int32_t group);
  // The row and its memberships; a user's personal folder then goes to the
  // trash (a folder that cannot be moved is logged and stays).
  VStoreResult DeleteUserGroup(int32_t handle);
  VStoreResult RemoveAllLinks(int32_t handle, bool isGroup);
  VStoreResult DeleteUserGroupRow(int32_t handle);

  // Appends the subtree of `group`, depth first: an entry per place a
  // principal occupies, and the link {group, member} beside it.
  // The caller holds the lock of the arrays (the security cache's TreeLock).
  // A member list that cannot be read fails the whole tree (code 1, the
  // failure reported) and leaves both arrays empty.
  VStoreResult BuildUserTree(int32_t group, VSimpleArray<ShortUserGroupInfo>& entries, VSimpleArray<VUserGroupStruct>& links);

 private:
  // Fills the record from the first row of `sql`; false when there is none.
  bool FetchUser(const VSQLString& sql, VCacheUserInfo& record);
  // Steps after a row was read: trimmed password, administrator bit, group
  // names and member counts. Throws MyDBException.
  void CompleteRecord(VCacheUserInfo& record);
  // Whether `handle` is a member of group 1 (throws MyDBException).
  bool InAdministratorsGroup(int32_t handle);
  // The handles of the first column (throw MyDBException).
  void ReadHandles(const VSQLString& sql, std::vector<int32_t>& handles);
  void ListUsers(std::vector<int32_t>& users);
  void ListGroups(std::vector<int32_t>& groups);
  void ListMembers(int32_t group, std::vector<int32_t>& members);
  // GetMembers' list through the members cache; throws MyDBException.
  void ReadMembers(int32_t group, std::vector<int32_t>& members);
  VStoreResult Execute(const VSQLString& sql);
  // 600 for the row named.
  static VStoreResult Refused(int32_t handle);
  // NameTaken and FullNameTaken: 206 when `text` matches a name (and, with
  // `fullNames`, a full name) of a principal other than `except`.
  VStoreResult PrincipalTextTaken(const std::string& text, int32_t except, bool fullNames);
  // The row of a member to change: 600 when it has none.
  VStoreResult LoadMember(int32_t handle, VCacheUserInfo& record);
  VStoreResult TestHandle(int32_t handle, bool& used);
  void MembershipChanged();
  // `out`: the personal folder above the user's working folder, -1 when
  // none (VUserFolders::PersonalFolderOf); a database failure answers 1.
  VStoreResult PersonalFolderOf(int32_t user, int32_t workingFolder, int32_t& out);
  bool BuildSubtree(int32_t group, int depth, VSimpleArray<ShortUserGroupInfo>& entries,
                    VSimpleArray<VUserGroupStruct>& links);
  int Draw();

  VDB& m_db;
  UserCache& m_cache;
  VLockTables& m_locks;
  VStoreReporter m_reporter{"Server\\dksrv\\DB\\Users"};
  VSecurityCache* m_security = nullptr;
  VUserFolders* m_folders = nullptr;
  RandomSource m_random;
};
