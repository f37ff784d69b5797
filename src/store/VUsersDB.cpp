/*
 * Keeps the users and groups stored in UserGroupInfo and their memberships in UserGroupStruct.
 * Loaders read a raw row with FetchUser, add the administrator bit and group member counts in
 * CompleteRecord, then fill the shared cache. Writers run one statement through Execute and then
 * invalidate the handle, or for a membership change clear both the security cache's member lists
 * and the whole user cache. Public methods catch database exceptions and answer them as
 * VStoreResult::Database, while private helpers let them propagate. Personal folder work goes to
 * m_folders when it is set, and its failures after a rename or delete are only reported.
 */
#include "store/VUsersDB.h"

#include <cstring>
#include <ctime>
#include <random>
#include <set>

#include "base/TextUtils.h"
#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "cache/VKeyLock.h"
#include "cache/VLockTables.h"
#include "cache/VSecurityCache.h"
#include "db/MyDBException.h"
#include "db/SqlDates.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VSQLString.h"
#include "db/VSearchFold.h"
#include "platform/VClock.h"
#include "platform/VConsole.h"
#include "store/VIntQuery.h"
#include "store/VStoredPassword.h"
#include "store/VUserFolders.h"
#include "wire/VFixedText.h"
#include "wire/VPrincipals.h"
#include "wire/VUserGroupInfo.h"

namespace {

// The columns both loaders read, in this order.
constexpr char kUserColumns[] =
    "SELECT hUG, Password, hWorkingFolder, hSearchFolder, hRecentListFolder, hSecurity, MaxLoginCount, Priority, "
    "RecentListSize, Account, Credit, FullName, Descr, AsGroup, Type, Name, EMail, VelkorMail, ICQ, PagerNum, "
    "PagerCompanyName, PasswordEncrypted, PasswordCreatingDate FROM UserGroupInfo WHERE ";

// One column of a row and its value (a text when `isText`), for the
// statements that write rows.
struct ColumnValue {
  // Numbers take this constructor and texts the next one, which sets isText; AppendColumnValue
  // uses that flag to choose AppendValue or AppendLong.
  ColumnValue(const char* n, long value) : name(n), number(value) {}
  ColumnValue(const char* n, std::string value) : name(n), isText(true), text(std::move(value)) {}
  const char* name;
  bool isText = false;
  long number = 0;
  std::string text;
};

void AppendColumnValue(VSQLString& sql, const ColumnValue& column) {
  if (column.isText) {
    sql.AppendValue(column.text);
  } else {
    sql.AppendLong(column.number);
  }
}

// The columns both the update and the insert write; the name first.
std::vector<ColumnValue> CommonColumns(const VUserGroupInfo& info) {
  // Name is kept first so UpdateUser can overwrite columns[0].text and AddUserGroup can insert hUG
  // ahead of it; the folder handles are written as their raw values.
  return {{"Name", VFixedText::Get(info.Name)},
          {"hSecurity", static_cast<long>(info.hSecurity)},
          {"hWorkingFolder", static_cast<long>(info.hWorkingFolder.GetValue())},
          {"hSearchFolder", static_cast<long>(info.hSearchFolder.GetValue())},
          {"hRecentListFolder", static_cast<long>(info.hRecentListFolder.GetValue())},
          {"Priority", static_cast<long>(info.Priority)},
          {"MaxLoginCount", static_cast<long>(info.MaxLoginCount)}};
}

int DefaultDraw() {
  // Each thread seeds its own generator once from random_device, so draws share no state. The mask
  // keeps the low 15 bits, 0 to 32767.
  thread_local std::minstd_rand generator{std::random_device{}()};
  return static_cast<int>(generator() & 0x7FFF);
}

}  // namespace

VUsersDB::VUsersDB(VDB& db, UserCache& cache, VLockTables& locks) : m_db(db), m_cache(cache), m_locks(locks) {}

// Runs one statement on a new statement object of the connection. A database exception becomes a
// Database result instead of escaping, so each writer can test and return it.
VStoreResult VUsersDB::Execute(const VSQLString& sql) {
  try {
    VDBStatement statement(m_db.GetConnection());
    statement.ExecDirect(sql);
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
}

VStoreResult VUsersDB::Refused(int32_t handle) {
  // Every refusal of this store is ERR_ACCESS_DENIED with the handle as detail, e.g. handle 42
  // gives "hUG=42".
  return VStoreResult(ERR_ACCESS_DENIED, std::string(), "hUG=" + std::to_string(handle));
}

namespace {
// The text is taken by value, so trimming leaves the caller's string as it was.
bool IsBlankText(std::string text) {
  TrimString(text);
  return text.empty();
}

// The form in which two names count as one: blanks off both ends, capitals.
std::string Comparable(std::string text) {
  // Trimming before folding makes " Anna" and "Anna " compare equal.
  TrimString(text);
  return VSearchFold::Fold(text);
}
}  // namespace

// Scans every row and compares the folded text with each Name, and also with each non-empty
// FullName when fullNames is set. The row whose handle is `except` is skipped, so a principal
// never collides with its own texts. The all-users group's name is reserved for every other handle
// before any row is read.
VStoreResult VUsersDB::PrincipalTextTaken(const std::string& text, int32_t except, bool fullNames) {
  const std::string wanted = Comparable(text);
  if (except != ALL_USERS_GROUP && wanted == Comparable(kAllUsersName))
    return VStoreResult(ERR_USER_EXISTS, std::string(), text);
  VSQLString sql("SELECT hUG, Name, FullName FROM UserGroupInfo");
  try {
    long handle = 0;
    char name[255] = {}, fullName[255] = {};
    VDBStatement statement(m_db.GetConnection());
    statement.Prepare(sql);
    statement.BindCol(1, &handle);
    statement.BindCol(2, SQL_C_CHAR, name, sizeof name);
    statement.BindCol(3, SQL_C_CHAR, fullName, sizeof fullName);
    statement.Execute();
    for (;;) {
      // The buffers are cleared before each fetch, so a column the fetch leaves unwritten reads as
      // empty rather than as the previous row's text.
      name[0] = fullName[0] = '\0';
      // Any non-zero Fetch result ends the scan, including the end of the rows.
      if (statement.Fetch() != 0) break;
      if (handle == except) continue;
      if (wanted == Comparable(name) || (fullNames && fullName[0] != '\0' && wanted == Comparable(fullName)))
        return VStoreResult(ERR_USER_EXISTS, std::string(), text);
    }
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VUsersDB::NameTaken(const std::string& name, int32_t except) {
  return PrincipalTextTaken(name, except, false);
}

// A full name is tested against both the names and the full names of the other principals, while a
// name is tested against names only.
VStoreResult VUsersDB::FullNameTaken(const std::string& fullName, int32_t except) {
  return PrincipalTextTaken(fullName, except, true);
}

VStoreResult VUsersDB::LoadMember(int32_t handle, VCacheUserInfo& record) {
  bool found = false;
  if (VStoreResult loaded = LoadUser(handle, record, found); !loaded) return loaded;
  // A handle without a row is answered as a refusal (600) rather than as not found, so each caller
  // that acts on a member stops there.
  return found ? VStoreResult::Ok() : Refused(handle);
}

// Reads the first row the query returns, if any, into `record` and leaves `record` untouched when
// there is none. Database errors are thrown to the caller. The column numbers follow kUserColumns,
// so a column added there must be bound here in the same position.
bool VUsersDB::FetchUser(const VSQLString& sql, VCacheUserInfo& record) {
  char password[255] = {}, fullName[255] = {}, descr[255] = {}, name[255] = {}, email[255] = {}, velkorMail[255] = {},
       pagerNum[255] = {}, pagerCompany[255] = {};
  VCacheUserInfo row;  // NULL columns keep these initial values
  VDBStatement statement(m_db.GetConnection());
  statement.Prepare(sql);
  statement.BindCol(1, SQL_C_SLONG, &row.hUG, 0);
  statement.BindCol(2, SQL_C_CHAR, password, sizeof password);
  // A NULL folder is no folder (-1), whatever the driver leaves in the buffer.
  SQLLEN folderNull[3] = {};
  // Each folder column has its own indicator, folderNull[0] to [2], which is tested after the
  // fetch below.
  statement.BindCol(3, SQL_C_SLONG, &row.hWorkingFolder, 0, &folderNull[0]);
  statement.BindCol(4, SQL_C_SLONG, &row.hSearchFolder, 0, &folderNull[1]);
  statement.BindCol(5, SQL_C_SLONG, &row.hRecentListFolder, 0, &folderNull[2]);
  statement.BindCol(6, SQL_C_SLONG, &row.hSecurity, 0);
  statement.BindCol(7, SQL_C_SLONG, &row.MaxLoginCount, 0);
  statement.BindCol(8, SQL_C_SLONG, &row.Priority, 0);
  statement.BindCol(9, SQL_C_SLONG, &row.RecentListSize, 0);
  statement.BindCol(10, SQL_C_SLONG, &row.Account, 0);
  statement.BindCol(11, SQL_C_SLONG, &row.Credit, 0);
  statement.BindCol(12, SQL_C_CHAR, fullName, sizeof fullName);
  statement.BindCol(13, SQL_C_CHAR, descr, sizeof descr);
  statement.BindCol(14, SQL_C_SLONG, &row.AsGroup, 0);
  statement.BindCol(15, SQL_C_SLONG, &row.Type, 0);
  statement.BindCol(16, SQL_C_CHAR, name, sizeof name);
  statement.BindCol(17, SQL_C_CHAR, email, sizeof email);
  statement.BindCol(18, SQL_C_CHAR, velkorMail, sizeof velkorMail);
  statement.BindCol(19, SQL_C_SLONG, &row.ICQ, 0);
  statement.BindCol(20, SQL_C_CHAR, pagerNum, sizeof pagerNum);
  statement.BindCol(21, SQL_C_CHAR, pagerCompany, sizeof pagerCompany);
  statement.BindCol(22, SQL_C_SLONG, &row.PasswordEncrypted, 0);
  statement.BindCol(23, SQL_C_TIMESTAMP, &row.PasswordCreatingDate, 0);
  statement.Execute();
  const bool found = statement.Fetch() == 0;
  statement.Close();
  if (found) {
    if (folderNull[0] == SQL_NULL_DATA) row.hWorkingFolder = -1;
    if (folderNull[1] == SQL_NULL_DATA) row.hSearchFolder = -1;
    if (folderNull[2] == SQL_NULL_DATA) row.hRecentListFolder = -1;
    row.Password = TrimSpaces(password, nullptr);
    row.FullName = VFixedText::Get(fullName);
    row.Descr = VFixedText::Get(descr);
    row.Name = VFixedText::Get(name);
    row.EMail = VFixedText::Get(email);
    row.VelkorMail = VFixedText::Get(velkorMail);
    row.PagerNum = VFixedText::Get(pagerNum);
    row.PagerCompanyName = VFixedText::Get(pagerCompany);
    // The record is assigned only when a row was found, so a miss keeps the caller's record as it
    // was.
    record = std::move(row);
  }
  // The password buffer is zeroed after its text has been copied, whether or not a row was found.
  std::memset(password, 0, sizeof password);
  return found;
}

// Adds what the row does not hold: the administrator bit from a link under group 1, and for a
// group its member count and one shared text for Name and FullName. A non-empty Name wins over
// FullName, and an empty Name takes FullName. Its queries may throw.
void VUsersDB::CompleteRecord(VCacheUserInfo& record) {
  if (InAdministratorsGroup(record.hUG)) record.Type |= VUserGroupInfo::kTypeAdministrator;
  if (record.IsGroup()) {
    std::vector<int32_t> members;
    ReadMembers(record.hUG, members);
    record.MemberCount = static_cast<int32_t>(members.size());
    if (record.Name.empty()) {
      record.Name = record.FullName;
    } else {
      record.FullName = record.Name;
    }
  }
}

// record.Name is set to the first 254 characters before the lookup, so even a miss leaves the
// asked name in the record, while the query matches the whole name. The cache gets the record with
// the working folder, but the caller gets hWorkingFolder replaced by the personal folder above it,
// or -1.
VStoreResult VUsersDB::LoadUserByName(const std::string& name, VCacheUserInfo& record, bool& found) {
  found = false;
  record.Name = name.substr(0, 254);
  VSQLString sql(kUserColumns);
  sql.AppendText("Name=");
  sql.AppendValue(name);
  try {
    VCacheUserInfo loaded;
    if (!FetchUser(sql, loaded)) return VStoreResult::Ok();
    CompleteRecord(loaded);
    // The cache is only filled when it holds no entry for the handle, so an entry stored meanwhile
    // by another thread is kept. It is filled before the folder swap below.
    if (!m_cache.Contains(loaded.hUG)) m_cache.SetAt(loaded.hUG, loaded);
    if (loaded.hWorkingFolder != -1) {
      int32_t personal = -1;
      // A failure here returns with found still false, though the cache entry was already stored.
      if (VStoreResult read = PersonalFolderOf(loaded.hUG, loaded.hWorkingFolder, personal); !read) return read;
      loaded.hWorkingFolder = personal;
    }
    record = std::move(loaded);
    found = true;
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
}

// With a folder store the right check decides. Without one, the parent of an existing folder row
// is answered with no right check, and -1 is answered when there is no row.
VStoreResult VUsersDB::PersonalFolderOf(int32_t user, int32_t workingFolder, int32_t& out) {
  out = -1;
  if (m_folders != nullptr) return m_folders->PersonalFolderOf(user, workingFolder, out);
  // Without the folder store: the parent as the tree stores it.
  VSQLString sql("SELECT hParentFolder FROM FolderInfo WHERE hFolder=");
  sql.AppendLong(workingFolder);
  try {
    int32_t parent = -1;
    if (VIntQuery::ReadFirst(m_db, sql, parent)) out = parent;
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

// found starts true for the all-users and cache paths and drops to false before any database read.
// The all-users group is built in memory on each call and never cached; a failed member count
// answers found=false with the failure. Handle 0 is answered as not found without a query.
VStoreResult VUsersDB::LoadUser(int32_t handle, VCacheUserInfo& record, bool& found) {
  found = true;
  if (handle == ALL_USERS_GROUP) {
    VCacheUserInfo all;
    all.hUG = ALL_USERS_GROUP;
    all.Name = kAllUsersName;
    all.AsGroup = 1;
    if (VStoreResult counted = GetMemberCount(ALL_USERS_GROUP, all.MemberCount); !counted) {
      found = false;
      return counted;
    }
    all.Predefined = 1;
    record = std::move(all);
    return VStoreResult::Ok();
  }
  if (m_cache.Lookup(handle, record)) return VStoreResult::Ok();
  found = false;
  if (handle == 0) return VStoreResult::Ok();
  // A per-handle lock serialises database loads of one handle, so concurrent misses read the row
  // once; the second cache lookup below catches a load finished while waiting.
  VKeyLock<int32_t> lock(handle, 1, m_locks);
  if (m_cache.Lookup(handle, record)) {  // loaded while this thread waited
    found = true;
    return VStoreResult::Ok();
  }
  VSQLString sql(kUserColumns);
  sql.AppendText("hUG=");
  sql.AppendLong(handle);
  try {
    VCacheUserInfo loaded;
    if (!FetchUser(sql, loaded)) return VStoreResult::Ok();
    CompleteRecord(loaded);
    // Only the Administrator's row is marked predefined here; the all-users record is marked
    // above.
    loaded.Predefined = handle == VPrincipals::ADMINISTRATOR_USER ? 1 : 0;
    if (!m_cache.Contains(handle)) m_cache.SetAt(handle, loaded);
    record = std::move(loaded);
    found = true;
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
}

void VUsersDB::ReadHandles(const VSQLString& sql, std::vector<int32_t>& handles) {
  VIntQuery::ReadAll(m_db, sql, handles);
}

// Serves the list from the security cache when it holds the group. Otherwise GROUP_TREE_ROOT lists
// all groups, ALL_USERS_GROUP lists all users, and any other group lists its UserGroupStruct
// links, each sorted by name. Throws on database errors.
void VUsersDB::ReadMembers(int32_t group, std::vector<int32_t>& members) {
  if (m_security != nullptr && m_security->LookupMembers(group, members)) return;
  // A change between this read and the store below takes the list out again.
  const uint64_t generation = m_security != nullptr ? m_security->GetGeneration() : 0;
  // Cleared so the list holds only this read and no entries from the cache lookup.
  members.clear();
  if (group == GROUP_TREE_ROOT) {
    ListGroups(members);
  } else if (group == ALL_USERS_GROUP) {
    ListUsers(members);
  } else {
    ListMembers(group, members);
  }
  // Only a whole list is kept: one that failed part-way threw above, so the
  // next read asks the database again.
  if (m_security != nullptr) m_security->StoreMembers(group, members, generation);
}

VStoreResult VUsersDB::GetMembers(int32_t group, std::vector<int32_t>& members) {
  try {
    ReadMembers(group, members);
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);  // `members` holds what was read
  }
}

VStoreResult VUsersDB::GetMemberCount(int32_t group, int32_t& count) {
  std::vector<int32_t> members;
  VStoreResult listed = GetMembers(group, members);
  // count is the size of what was read even on failure, so a partial count comes with the failure
  // result.
  count = static_cast<int32_t>(members.size());
  return listed;
}

void VUsersDB::ListUsers(std::vector<int32_t>& users) {
  ReadHandles("SELECT hUG,Name FROM UserGroupInfo WHERE AsGroup=0 ORDER BY Name ASC", users);
}

void VUsersDB::ListGroups(std::vector<int32_t>& groups) {
  // The all-users group is put first, ahead of the groups read in name order.
  groups.push_back(ALL_USERS_GROUP);
  ReadHandles("SELECT hUG,Name FROM UserGroupInfo WHERE AsGroup=1 ORDER BY Name ASC", groups);
}

void VUsersDB::ListMembers(int32_t group, std::vector<int32_t>& members) {
  // The members of the all-users group are all users, not the rows linked under it.
  if (group == ALL_USERS_GROUP) return ListUsers(members);
  VSQLString sql(
      "SELECT UserGroupStruct.hUserGroup, UserGroupInfo.Name FROM UserGroupStruct,UserGroupInfo WHERE "
      "UserGroupInfo.hUG=UserGroupStruct.hUserGroup AND UserGroupStruct.hGroup=");
  sql.AppendLong(group);
  sql.AppendText(" ORDER BY UserGroupInfo.Name ASC");
  VIntQuery::ReadAll(m_db, sql, members);
}

// Reads the stored password text and its form for one handle using a bound parameter. form stays 0
// and found stays false when there is no row, and a database failure is returned, not thrown.
VStoreResult VUsersDB::ReadPasswordRow(VDB& db, int32_t handle, std::string& password, int32_t& form, bool& found) {
  char text[255] = {};
  form = 0;
  found = false;
  try {
    VDBStatement statement(db.GetConnection());
    statement.Prepare("SELECT Password, PasswordEncrypted FROM UserGroupInfo WHERE hUG=?");
    statement.BindLong(1, handle);
    statement.BindCol(1, SQL_C_CHAR, text, sizeof text);
    statement.BindCol(2, SQL_C_SLONG, &form, 0);
    statement.Execute();
    if (statement.Fetch() == 0) {
      password = text;
      found = true;
    }
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

bool VUsersDB::InAdministratorsGroup(int32_t handle) {
  VSQLString sql("SELECT COUNT(*) FROM UserGroupStruct WHERE hGroup=1 AND hUserGroup=");
  sql.AppendLong(handle);
  int32_t count = 0;
  // A count query that returns no row counts as not a member. Database errors are thrown, and
  // IsAdministrator catches them.
  return VIntQuery::ReadFirst(m_db, sql, count) && count > 0;
}

VStoreResult VUsersDB::IsAdministrator(int32_t handle, bool& administrator) {
  administrator = false;
  try {
    administrator = InAdministratorsGroup(handle);
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
}

// Only the Administrator's own session may change the Administrator's row. Uniqueness is only
// tested for texts that differ from the stored record, so saving unchanged texts never collides. A
// group's FullName is forced to its Name, and a blank full name is never tested.
VStoreResult VUsersDB::UpdateUser(const VUserGroupInfo& info, int32_t sessionUser) {
  if (info.hUG == VPrincipals::ADMINISTRATOR_USER && sessionUser != VPrincipals::ADMINISTRATOR_USER) return Refused(info.hUG);
  const std::string name = VFixedText::Get(info.Name);
  std::string fullName = VFixedText::Get(info.FullName);
  if (info.AsGroup != 0) fullName = name;
  VCacheUserInfo stored;
  bool loaded = false;
  if (VStoreResult read = LoadUser(info.hUG, stored, loaded); !read) return read;
  if (loaded && stored.Name != name) {
    if (VStoreResult taken = NameTaken(name, info.hUG); !taken) return taken;
  }
  // A group's full name is its name, tested above.
  if (loaded && info.AsGroup == 0 && stored.FullName != fullName && !IsBlankText(fullName)) {
    if (VStoreResult taken = FullNameTaken(fullName, info.hUG); !taken) return taken;
  }
  // The rename uses info's working folder and name and is checked against the session user's view
  // right; the stored record only decides whether a user's name changed.
  if (loaded && !stored.IsGroup() && stored.Name != name) {
    // The personal folder follows the name; the change does not depend on
    // it, so a folder that keeps its old name is only logged.
    m_reporter.Report(RenameUserFolder(info, sessionUser), __LINE__);
  }
  std::vector<ColumnValue> columns = CommonColumns(info);
  // Column 0 is Name (see CommonColumns) and takes the same text that was tested for uniqueness
  // above.
  columns[0].text = name;
  columns.push_back({"FullName", fullName});
  columns.push_back({"Descr", VFixedText::Get(info.Descr)});
  columns.push_back({"EMail", VFixedText::Get(info.EMail)});
  columns.push_back({"VelkorMail", VFixedText::Get(info.VelkorMail)});
  columns.push_back({"ICQ", static_cast<long>(info.ICQ)});
  columns.push_back({"PagerNum", VFixedText::Get(info.PagerNum)});
  columns.push_back({"PagerCompanyName", VFixedText::Get(info.PagerCompanyName)});
  VSQLString sql("UPDATE UserGroupInfo SET ");
  // Builds "Name=..., hSecurity=..., ..." in the order of `columns`. Password, AsGroup,
  // RecentListSize, Account and Credit are not in the list, so an update leaves them unchanged.
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql.AppendText(", ");
    sql.AppendText(columns[i].name);
    sql.AppendText("=");
    AppendColumnValue(sql, columns[i]);
  }
  sql.AppendText(" WHERE hUG=");
  sql.AppendLong(info.hUG);
  if (VStoreResult done = Execute(sql); !done) return done;
  // Only this handle's cache entry is dropped, so the next LoadUser reads the row again.
  m_cache.Invalidate(info.hUG);
  return VStoreResult::Ok();
}

// Refuses the Administrator's row and any other principal taking the Administrator's name. The
// name is then tested even when unchanged, which passes because the handle's own row is skipped.
VStoreResult VUsersDB::RenameUserGroup(const VUserGroupInfo& info) {
  const std::string name = VFixedText::Get(info.Name);
  if (info.hUG == VPrincipals::ADMINISTRATOR_USER || name == kAdministratorName) return Refused(info.hUG);
  if (VStoreResult taken = NameTaken(name, info.hUG); !taken) return taken;
  VSQLString sql("UPDATE UserGroupInfo SET Name=");
  sql.AppendValue(name);
  sql.AppendText(" WHERE hUG=");
  sql.AppendLong(info.hUG);
  if (VStoreResult done = Execute(sql); !done) return done;
  m_cache.Invalidate(info.hUG);
  return VStoreResult::Ok();
}

VStoreResult VUsersDB::RenameUserFolder(const VUserGroupInfo& info, int32_t sessionUser) {
  // Without a folder store the answer is 305 with a message, which UpdateUser only reports.
  if (m_folders == nullptr) return VStoreResult(ERR_FOLDER_NOT_FOUND, "no folder store");
  return m_folders->RenamePersonalFolder(sessionUser, info.hWorkingFolder.GetValue(), VFixedText::Get(info.Name));
}

int VUsersDB::Draw() {
  // A set m_random replaces the per-thread generator, and either way only the low 15 bits are
  // kept.
  return (m_random ? m_random() : DefaultDraw()) & 0x7FFF;
}

// Each candidate joins two 15-bit draws with r1 high and r2 low; e.g. r1=3 and r2=5 give 3*65536+5
// = 196613. The largest is 0x7FFF7FFF, so a candidate is never negative. 0 and ALL_USERS_GROUP are
// skipped and a taken handle is drawn again. After kMaxHandleDraws tries the answer is
// ERR_NO_USER_HANDLE, and a failed test ends the search with that failure.
VStoreResult VUsersDB::GenerateUserGroupHandle(int32_t& handle) {
  for (int draw = 0; draw < kMaxHandleDraws; ++draw) {
    const int r1 = Draw();
    const int r2 = Draw();
    const int32_t candidate = (r1 << 16) + r2;
    if (candidate == 0 || candidate == ALL_USERS_GROUP) continue;
    bool used = true;
    if (VStoreResult tested = TestHandle(candidate, used); !tested) return tested;
    if (!used) {
      handle = candidate;
      return VStoreResult::Ok();
    }
    VConsole::WriteLine("Found duplicate handle <UserGroup> ...");
  }
  return VStoreResult(ERR_NO_USER_HANDLE, std::string(), "no free handle of a user or group was drawn");
}

VStoreResult VUsersDB::TestHandle(int32_t handle, bool& used) {
  VSQLString sql("SELECT COUNT(*) From UserGroupInfo WHERE hUG=");
  sql.AppendLong(handle);
  try {
    int32_t count = 0;
    // A count query that returns no row counts as used, and so does a failure, so no caller takes
    // a handle it could not test.
    used = !VIntQuery::ReadFirst(m_db, sql, count) || count > 0;
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    used = true;
    return VStoreResult::Database(error);
  }
}

// The Administrator's name is reserved for the Administrator's handle. The insert writes hUG
// before the CommonColumns, the password text as given in info, and fixed starting values:
// RecentListSize 100, and Account and Credit 1000 each.
VStoreResult VUsersDB::AddUserGroup(const VUserGroupInfo& info) {
  const std::string name = VFixedText::Get(info.Name);
  if (name == kAdministratorName && info.hUG != VPrincipals::ADMINISTRATOR_USER) return Refused(info.hUG);
  std::vector<ColumnValue> columns = CommonColumns(info);
  columns.insert(columns.begin(), {"hUG", static_cast<long>(info.hUG)});
  columns.push_back({"Password", VFixedText::Get(info.Password)});
  columns.push_back({"AsGroup", static_cast<long>(info.AsGroup)});
  columns.push_back({"RecentListSize", 100L});
  columns.push_back({"Account", 1000L});
  columns.push_back({"Credit", 1000L});
  columns.push_back({"FullName", VFixedText::Get(info.FullName)});
  columns.push_back({"Descr", VFixedText::Get(info.Descr)});
  VSQLString sql("INSERT INTO UserGroupInfo (");
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql.AppendText(",");
    sql.AppendText(columns[i].name);
  }
  sql.AppendText(") VALUES(");
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql.AppendText(",");
    AppendColumnValue(sql, columns[i]);
  }
  sql.AppendText(")");
  if (VStoreResult done = Execute(sql); !done) return done;
  MembershipChanged();  // the lists of group 2 or -1 grew
  return VStoreResult::Ok();
}

VStoreResult VUsersDB::SetPassword(int32_t handle, const std::string& password) {
  // An empty result from MakeModern is refused before any write, so the row keeps its old
  // password. PasswordEncrypted is set to the kArgon2id form.
  const std::string stored = VStoredPassword::MakeModern(password);
  // Nothing is stored without its hash (as before, the client sees error 1).
  if (stored.empty()) return VStoreResult(ERR_DATABASE, "the password could not be hashed");
  VSQLString sql("UPDATE UserGroupInfo SET Password=");
  sql.AppendValue(stored);
  sql.AppendText(", PasswordEncrypted=");
  sql.AppendLong(VStoredPassword::kArgon2id);
  // In UTC, as the expiry check reads it (VCacheUserInfo::HasExpired): a
  // change of the server's time zone or summer time moves no expiry.
  sql.AppendText(", PasswordCreatingDate='");
  const time_t seconds = VClock::NowSeconds();
  struct tm utc {};
  // gmtime_r breaks the seconds into UTC fields, not local ones.
  gmtime_r(&seconds, &utc);
  const VLocalTime now = VClock::FromTm(utc);
  AppendSqlDateTime(sql, &now);
  sql.AppendText("' WHERE hUG=");
  sql.AppendLong(handle);
  if (VStoreResult done = Execute(sql); !done) return done;
  m_cache.Invalidate(handle);
  return VStoreResult::Ok();
}

void VUsersDB::MembershipChanged() {
  // Every cached member list and record is dropped, because one link can change the counts and
  // administrator bits of records other than the two involved.
  if (m_security != nullptr) m_security->ClearAll();
  // Records carry the administrator bit and the member counts.
  m_cache.Clear();
}

VStoreResult VUsersDB::AddMember(int32_t group, int32_t member) {
  VSQLString sql("INSERT INTO UserGroupStruct (hGroup,hUserGroup) VALUES(");
  sql.AppendLong(group);
  sql.AppendText(",");
  sql.AppendLong(member);
  sql.AppendText(")");
  if (VStoreResult done = Execute(sql); !done) return done;
  MembershipChanged();
  return VStoreResult::Ok();
}

VStoreResult VUsersDB::RemoveMember(int32_t group, int32_t member) {
  VSQLString sql("DELETE FROM UserGroupStruct WHERE hGroup= ");
  sql.AppendLong(group);
  sql.AppendText(" AND hUserGroup=");
  sql.AppendLong(member);
  if (VStoreResult done = Execute(sql); !done) return done;
  MembershipChanged();
  return VStoreResult::Ok();
}

VStoreResult VUsersDB::RemoveAllLinks(int32_t handle, bool isGroup) {
  VSQLString sql("DELETE FROM UserGroupStruct WHERE ");
  // For a group the links with it as hGroup are deleted; for a user the links with it as
  // hUserGroup are deleted.
  sql.AppendText(isGroup ? "hGroup=" : "hUserGroup=");
  sql.AppendLong(handle);
  if (VStoreResult done = Execute(sql); !done) return done;
  MembershipChanged();
  return VStoreResult::Ok();
}

VStoreResult VUsersDB::DeleteUserGroupRow(int32_t handle) {
  VSQLString sql("DELETE FROM UserGroupInfo WHERE hUG=");
  sql.AppendLong(handle);
  if (VStoreResult done = Execute(sql); !done) return done;
  MembershipChanged();
  return VStoreResult::Ok();
}

VStoreResult VUsersDB::MoveMember(int32_t member, int32_t from, int32_t to) {
  VCacheUserInfo record;
  if (VStoreResult loaded = LoadMember(member, record); !loaded) return loaded;
  // Only users move, and never into the all-users group. Moving from the all-users group only adds
  // a link, since its members are not stored as links.
  if (record.IsGroup() || to == ALL_USERS_GROUP) return Refused(member);
  if (from == ALL_USERS_GROUP) return AddMember(to, member);
  // The Administrator never leaves the administrators' group.
  if (member == VPrincipals::ADMINISTRATOR_USER && from == ADMINISTRATORS_GROUP) return Refused(member);
  if (VStoreResult removed = RemoveMember(from, member); !removed) return removed;
  return AddMember(to, member);
}

VStoreResult VUsersDB::AddToGroup(int32_t member, int32_t to) {
  VCacheUserInfo record;
  if (VStoreResult loaded = LoadMember(member, record); !loaded) return loaded;
  if (record.IsGroup() || to == ALL_USERS_GROUP) return Refused(member);
  return AddMember(to, member);
}

VStoreResult VUsersDB::RemoveFromGroup(int32_t member, int32_t group) {
  if (member == VPrincipals::ADMINISTRATOR_USER && group == ADMINISTRATORS_GROUP) return Refused(member);
  // A group removed from its group is deleted: the administrators' group stays.
  if (member == ADMINISTRATORS_GROUP) return Refused(member);
  VCacheUserInfo record;
  if (VStoreResult loaded = LoadMember(member, record); !loaded) return loaded;
  return RemoveMember(group, member);
}

// Deletes the links first, then the row, then moves a user's personal folder to the trash. The
// record is loaded before the deletes, because its group flag chooses which links go and its
// working folder finds the personal folder.
VStoreResult VUsersDB::DeleteUserGroup(int32_t handle) {
  // Without them nobody could administer the users any more.
  if (handle == VPrincipals::ADMINISTRATOR_USER || handle == ADMINISTRATORS_GROUP) return Refused(handle);
  VCacheUserInfo record;
  if (VStoreResult loaded = LoadMember(handle, record); !loaded) return loaded;
  if (VStoreResult unlinked = RemoveAllLinks(handle, record.IsGroup()); !unlinked) return unlinked;
  if (VStoreResult deleted = DeleteUserGroupRow(handle); !deleted) return deleted;
  // The user is gone whatever becomes of the folder: a folder that stays
  // where it was is logged, not answered.
  if (!record.IsGroup() && record.hWorkingFolder != -1 && m_folders != nullptr) {
    const VStoreResult moved = m_folders->MovePersonalFolderToTrash(record.hWorkingFolder);
    m_reporter.Report(moved, __LINE__);
  }
  return VStoreResult::Ok();
}

VStoreResult VUsersDB::BuildUserTree(int32_t group, VSimpleArray<ShortUserGroupInfo>& entries,
                                     VSimpleArray<VUserGroupStruct>& links) {
  // Each entry gets a matching link (group, member), so entries and links grow in step. On failure
  // both are emptied.
  if (BuildSubtree(group, 0, entries, links)) return VStoreResult::Ok();
  // A tree with a group left out is no tree to keep or show.
  entries.RemoveAll();
  links.RemoveAll();
  return VStoreResult(ERR_DATABASE, "the members of a group could not be read");
}

bool VUsersDB::BuildSubtree(int32_t group, int depth, VSimpleArray<ShortUserGroupInfo>& entries,
                            VSimpleArray<VUserGroupStruct>& links) {
  // Reaching kMaxGroupDepth stops the descent and counts as success, which bounds groups that
  // contain each other.
  if (depth >= kMaxGroupDepth) return true;
  std::vector<int32_t> members;
  if (VStoreResult listed = GetMembers(group, members); !listed) {
    m_reporter.Report(listed, __LINE__);
    return false;
  }
  for (const int32_t member : members) {
    VCacheUserInfo record;
    bool found = false;
    if (VStoreResult loaded = LoadUser(member, record, found); !loaded) {
      m_reporter.Report(loaded, __LINE__);
      return false;
    }
    if (!found) continue;  // gone since the list was read
    VUserGroupInfo info;
    record.ExportTo(info);
    entries.Add(ShortUserGroupInfo(info));
    VUserGroupStruct link;
    link.hGroup = group;
    link.hUserGroup = member;
    links.Add(link);
    // A group that lists itself is not descended into, and longer cycles are cut by the depth
    // limit. A group reached along two paths is listed once for each path.
    if (record.IsGroup() && member != group && !BuildSubtree(member, depth + 1, entries, links)) return false;
  }
  return true;
}
