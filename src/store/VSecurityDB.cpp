/*
 * Reads and writes security classes: a row in SecurityClassInfo plus the member tables named by
 * VSecRights::kMemberTables, one row per principal and right. Private helpers build SQL text with
 * VSQLString and run it through VDBStatement, either on a fresh connection for reads or on a
 * VDBTransaction for writes. The public operations wrap those helpers, catch MyDBException and
 * turn it into a VStoreResult. ReadSecClassInfo and AppendParentGroups report the failure through
 * m_reporter. New handles come from Draw, which uses either the source set by SetRandomSource or a
 * per-thread generator.
 */
#include "store/VSecurityDB.h"

#include <chrono>
#include <random>
#include <thread>
#include <unordered_set>

#include "base/ErrorCodes.h"
#include "base/VLogRecord.h"
#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "db/VSQLString.h"
#include "store/VStoreResult.h"
#include "wire/VPrincipals.h"

namespace {

// The store's source-file name in its reports.
constexpr char kSource[] = "Server\\dksrv\\DB\\Security";

// Each thread seeds its own generator once, from the clock mixed with the thread id, so threads
// share no generator state and need no lock.
int DrawOnThisThread() {
  thread_local std::minstd_rand generator(
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                            static_cast<long long>(std::hash<std::thread::id>()(std::this_thread::get_id()))));
  // The mask keeps 15 bits, so the result lies in 0..32767. DrawUnusedHandle relies on this to
  // keep the shifted handle inside int32_t.
  return static_cast<int>(generator() & 0x7FFF);
}

// Builds a fixed query followed by one number. For example, ("... WHERE hSecClass=", 42) gives
// "... WHERE hSecClass=42".
VSQLString Sql(const char* text, long number) {
  VSQLString sql(text);
  sql.AppendLong(number);
  return sql;
}

}  // namespace

VSecurityDB::VSecurityDB(VDB& db) : m_db(db), m_reporter(this) {}

int VSecurityDB::Draw() {
  // A set source is masked the same way, so a test source that returns 0x12345 yields 0x2345.
  return m_random ? (m_random() & 0x7FFF) : DrawOnThisThread();
}

void VSecurityDB::Exec(VDBTransaction& transaction, const VSQLString& sql) {
  VDBStatement statement(transaction.Connection());
  statement.ExecDirect(sql);
}

// Reads the first column of the first row. When the query returns no row, Fetch binds nothing and
// the result stays 0.
long VSecurityDB::Count(const VSQLString& sql) {
  VDBStatement statement(m_db.GetConnection());
  statement.Prepare(sql);
  long count = 0;
  statement.BindCol(1, &count);
  statement.Execute();
  statement.Fetch();
  return count;
}

bool VSecurityDB::ReadName(VSecClassInfo& record) {
  // The handle as an unsigned decimal.
  VSQLString sql("SELECT Name FROM SecurityClassInfo WHERE hSecClass=");
  // The handle goes through uint32_t, so -1 is written as 4294967295, while the other queries
  // write it signed with AppendLong.
  sql.AppendText(std::to_string(static_cast<uint32_t>(record.hSecClass)));
  VDBStatement statement(m_db.GetConnection());
  statement.Prepare(sql);
  // One extra byte holds the terminator. The buffer starts empty, so a row whose Name is not
  // written reads as "".
  char name[VSecClassInfo::kMaxName + 1] = "";
  statement.BindCol(1, SQL_C_CHAR, name, sizeof name);
  statement.Execute();
  // A non-zero Fetch means no row: the name is cleared and the caller treats the class as missing.
  if (statement.Fetch() != 0) {
    record.SetName("");
    return false;
  }
  record.SetName(name);
  return true;
}

void VSecurityDB::ReadList(int32_t handle, const char* table, VSecRightList& list) {
  VSQLString sql("SELECT hUserGroup, UGRight FROM ");
  sql.AppendText(table);
  sql.AppendText(" WHERE hSecurityClass=");
  sql.AppendLong(handle);
  VDBStatement statement(m_db.GetConnection());
  statement.Prepare(sql);
  long principal = 0;
  long right = 0;
  statement.BindCol(1, &principal);
  statement.BindCol(2, &right);
  statement.Execute();
  VSecRightList rows;
  while (statement.Fetch() == 0) {
    rows.push_back(VSecRightStruct{static_cast<int32_t>(principal), static_cast<int32_t>(right)});
    // Resetting the bound variables means a value the fetch leaves unwritten reads as 0, not as
    // the previous row's value.
    principal = 0;
    right = 0;
  }
  // The caller's list is replaced only after every row has been fetched, so a throw leaves it as
  // it was.
  list.swap(rows);
}

bool VSecurityDB::ReadClass(int32_t handle, VSecClassInfo& record) {
  // Resetting the record drops any lists and name it held, so rows from an earlier read cannot mix
  // in.
  record = VSecClassInfo(handle);
  if (!ReadName(record)) return false;
  // The ten lists in one statement: one read, so a rewrite committed in the
  // middle of it is seen whole or not at all.
  VSQLString sql("");
  // Each branch tags its rows with the list index. For example, with index 2 the rows come from
  // kMemberTables[2] as "SELECT 2, hUserGroup, UGRight FROM ...".
  for (int index = 0; index < VSecRights::kCount; ++index) {
    if (index != 0) sql.AppendText(" UNION ALL ");
    sql.AppendText("SELECT ");
    sql.AppendLong(index);
    sql.AppendText(", hUserGroup, UGRight FROM ");
    sql.AppendText(VSecRights::kMemberTables[index]);
    sql.AppendText(" WHERE hSecurityClass=");
    sql.AppendLong(handle);
  }
  VDBStatement statement(m_db.GetConnection());
  statement.Prepare(sql);
  long index = 0;
  long principal = 0;
  long right = 0;
  statement.BindCol(1, &index);
  statement.BindCol(2, &principal);
  statement.BindCol(3, &right);
  statement.Execute();
  while (statement.Fetch() == 0) {
    // A tag outside 0..kCount-1 is dropped rather than indexing past the record's lists.
    if (index >= 0 && index < VSecRights::kCount)
      record.MemberList(static_cast<int>(index))
          .push_back(VSecRightStruct{static_cast<int32_t>(principal), static_cast<int32_t>(right)});
    principal = 0;
    right = 0;
  }
  return true;
}

VStoreResult VSecurityDB::ReadSecClassInfo(int32_t handle, VSecClassInfo& record, bool& found) {
  // Set before the read, so found stays false when ReadClass throws.
  found = false;
  try {
    found = ReadClass(handle, record);
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    // The failure is logged here with this file's source and line, and the result is marked
    // Reported so callers do not log it again.
    VStoreResult::ReportDatabase(*m_reporter, error, kSource, __LINE__);
    return VStoreResult::Reported(ERR_DATABASE);
  }
}

VStoreResult VSecurityDB::LoadSecClassInfo(int32_t handle, VSecClassInfo& record) {
  bool found = false;
  VStoreResult read = ReadSecClassInfo(handle, record, found);
  // Only a successful read without a row becomes ERR_SECCLASS_NOT_FOUND. A database failure passes
  // through unchanged.
  if (read && !found) return VStoreResult(ERR_SECCLASS_NOT_FOUND);
  return read;
}

void VSecurityDB::ReadClassList(VSecClassVectorInfo& list) {
  // The list is cleared first, so it ends up holding only this query's rows.
  list.Clear();
  VDBStatement statement(m_db.GetConnection());
  statement.Prepare("SELECT hSecClass,Name FROM SecurityClassInfo");
  long handle = 0;
  char name[VSecClassInfo::kMaxName + 1] = "";
  statement.BindCol(1, &handle);
  statement.BindCol(2, SQL_C_CHAR, name, sizeof name);
  statement.Execute();
  while (statement.Fetch() == 0) {
    list.Add(static_cast<int32_t>(handle), name);
    // Clearing the buffer keeps a row whose Name is not written from repeating the previous name.
    name[0] = '\0';
  }
}

void VSecurityDB::InsertList(VDBTransaction& transaction, const char* table, int32_t handle,
                             const VSecRightList& list) {
  // One INSERT per entry, so an empty list writes nothing.
  for (const VSecRightStruct& entry : list) {
    VSQLString sql("INSERT INTO ");
    sql.AppendText(table);
    sql.AppendText(" (hSecurityClass,hUserGroup,UGRight) VALUES (");
    sql.AppendLong(handle);
    sql.AppendText(",");
    sql.AppendLong(entry.hUserGroup);
    sql.AppendText(",");
    sql.AppendLong(entry.UGRight);
    sql.AppendText(")");
    Exec(transaction, sql);
  }
}

void VSecurityDB::InsertLists(VDBTransaction& transaction, const VSecClassInfo& record) {
  for (int index = 0; index < VSecRights::kCount; ++index)
    InsertList(transaction, VSecRights::kMemberTables[index], record.hSecClass, record.MemberList(index));
}

void VSecurityDB::DeleteRows(VDBTransaction& transaction, int32_t handle, const char* table) {
  VSQLString sql("DELETE From ");
  sql.AppendText(table);
  sql.AppendText(" WHERE hSecurityClass=");
  sql.AppendLong(handle);
  Exec(transaction, sql);
}

VStoreResult VSecurityDB::CreateSecClass(int32_t handle, VSecClassInfo& record) {
  // The handle is stored in the record before the try, so the record carries it even when the
  // write fails.
  record.hSecClass = handle;
  try {
    VDBTransaction transaction(m_db);
    CreateSecClassOn(transaction, record);
    // An exception thrown before this line skips Commit.
    transaction.Commit();
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
}

bool VSecurityDB::IsRightListChanged(const VSecRightList& stored, const VSecRightList& fresh) {
  // Order is ignored: {A,B} and {B,A} have the same size and each entry is found, so the result is
  // false.
  if (stored.size() != fresh.size()) return true;
  for (const VSecRightStruct& entry : stored) {
    bool found = false;
    for (const VSecRightStruct& other : fresh) found = found || other == entry;
    if (!found) return true;
  }
  return false;
}

VStoreResult VSecurityDB::CreatePersonalSecClass(int32_t user, const std::string& userName, int32_t& handle) {
  VSecClassInfo record;
  for (int32_t bit :
       {VSecRights::RONCN, VSecRights::RONCS, VSecRights::ROND, VSecRights::RONO, VSecRights::RONRM, VSecRights::RONV})
    record.AddRight(bit, user, VSecRightStruct::kAllow);
  for (int32_t bit : {VSecRights::RONO, VSecRights::RONV, VSecRights::RONCS})
    record.AddRight(bit, VPrincipals::ADMINISTRATORS_GROUP, VSecRightStruct::kAllow);
  // The prefix and the name are joined before SetName, whose cut applies to the whole string.
  record.SetName(std::string(kPersonalClassPrefix) + userName);  // cut at 255 characters
  try {
    // InsertUnderNewHandle throws, so its database failures are caught here.
    return InsertUnderNewHandle(record, handle);
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
}

std::vector<int32_t> VSecurityDB::ReadGroupsOf(int32_t handle) {
  VDBStatement statement(m_db.GetConnection());
  statement.Prepare(Sql("SELECT hGroup FROM UserGroupStruct WHERE hUserGroup=", handle));
  long group = 0;
  statement.BindCol(1, &group);
  statement.Execute();
  std::vector<int32_t> groups;
  while (statement.Fetch() == 0) groups.push_back(static_cast<int32_t>(group));
  return groups;
}

VStoreResult VSecurityDB::AppendParentGroups(int32_t handle, std::vector<int32_t>& principals) {
  // Depth-first without recursion: each group is followed by its own groups
  // before its next sibling. A group is walked once; met again, it is only
  // listed again.
  std::unordered_set<int32_t> walked{handle};
  // Each level is stored reversed, so back() is the next sibling in row order.
  std::vector<std::vector<int32_t>> pending;  // per level: the siblings still to list, last first
  try {
    // Example: the user is in G1 and G2, and G1 is in G3. Pending becomes [[G2,G1]], then G1 is
    // listed and [G3] pushed, G3 is listed, the empty levels are popped, then G2 is listed. The
    // result is G1, G3, G2.
    std::vector<int32_t> groups = ReadGroupsOf(handle);
    pending.emplace_back(groups.rbegin(), groups.rend());
    while (!pending.empty()) {
      if (pending.back().empty()) {
        pending.pop_back();
        continue;
      }
      const int32_t group = pending.back().back();
      pending.back().pop_back();
      principals.push_back(group);
      // The group is listed before the walked check, so a group met twice appears twice. The
      // user's handle is in walked from the start, so a cycle back to the user lists it but does
      // not walk it.
      if (!walked.insert(group).second) continue;
      groups = ReadGroupsOf(group);
      pending.emplace_back(groups.rbegin(), groups.rend());
    }
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    VStoreResult::ReportDatabase(*m_reporter, error, kSource, __LINE__);
    return VStoreResult::Reported(ERR_DATABASE);
  }
}

VStoreResult VSecurityDB::GetPrincipals(int32_t user, std::vector<int32_t>& principals) {
  principals.clear();
  principals.push_back(user);
  // The user and the all-users group always lead the list, even when AppendParentGroups then
  // fails.
  principals.push_back(VPrincipals::ALL_USERS_GROUP);
  return AppendParentGroups(user, principals);
}

// The security commands' operations.

VStoreResult VSecurityDB::GetSecClass(int32_t handle, VSecClassInfo& record) {
  // Handle 0 is refused without touching the database.
  if (handle == 0) return VStoreResult(ERR_SECCLASS_NOT_FOUND);
  try {
    return ReadClass(handle, record) ? VStoreResult::Ok() : VStoreResult(ERR_SECCLASS_NOT_FOUND);
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
}

VStoreResult VSecurityDB::ListSecClasses(VSecClassVectorInfo& list) {
  try {
    ReadClassList(list);
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    // A failure partway through the read leaves no partial list for the caller.
    list.Clear();
    return VStoreResult::Database(error);
  }
}

bool VSecurityDB::DrawUnusedHandle(int32_t& handle) {
  for (int draw = 0; draw < kMaxHandleDraws; ++draw) {
    const int high = Draw();
    const int low = Draw();
    // high is at most 32767, so the largest value is 32767*65536+32767 = 2147450879, which fits in
    // int32_t. For example, high 1 and low 2 give 65538.
    handle = static_cast<int32_t>((high << 16) + low);
    // Zero is rejected before the query, so it costs no round trip.
    if (handle != 0 && Count(Sql("SELECT COUNT(*) From SecurityClassInfo WHERE hSecClass=", handle)) == 0) return true;
  }
  return false;
}

VStoreResult VSecurityDB::InsertUnderNewHandle(VSecClassInfo& record, int32_t& handle) {
  // The handle is drawn before the transaction opens, and the draw's queries run on their own
  // connection.
  if (!DrawUnusedHandle(handle)) return VStoreResult(ERR_INTERNAL);
  record.hSecClass = handle;
  VDBTransaction transaction(m_db);
  CreateSecClassOn(transaction, record);
  transaction.Commit();
  return VStoreResult::Ok();
}

VStoreResult VSecurityDB::NewSecClassHandle(int32_t& handle) {
  try {
    // Only draws a free handle; no row is written.
    return DrawUnusedHandle(handle) ? VStoreResult::Ok() : VStoreResult(ERR_INTERNAL);
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
}

void VSecurityDB::CreateSecClassOn(VDBTransaction& transaction, const VSecClassInfo& record) {
  VSQLString sql("INSERT INTO SecurityClassInfo (hSecClass,Name) VALUES (");
  sql.AppendLong(record.hSecClass);
  sql.AppendText(",");
  // The name goes in through AppendValue, while the handle and fixed text go through AppendLong
  // and AppendText.
  sql.AppendValue(record.GetName());
  sql.AppendText(")");
  Exec(transaction, sql);
  InsertLists(transaction, record);
}

void VSecurityDB::ReplaceRightRowsOn(VDBTransaction& transaction, const VSecClassInfo& record) {
  // Rows are deleted from every member table before any are inserted, so an entry in an old list
  // does not survive. The class row is left untouched.
  for (const char* table : VSecRights::kMemberTables) DeleteRows(transaction, record.hSecClass, table);
  InsertLists(transaction, record);
}

void VSecurityDB::DeleteSecClassOn(VDBTransaction& transaction, int32_t handle) {
  // The class row is deleted first, then its rows in each member table, all on the same
  // transaction.
  Exec(transaction, Sql("DELETE From SecurityClassInfo WHERE hSecClass=", handle));
  for (const char* table : VSecRights::kMemberTables) DeleteRows(transaction, handle, table);
}

VStoreResult VSecurityDB::CreateEmptySecClass(const std::string& name, int32_t& handle) {
  try {
    if (!DrawUnusedHandle(handle)) return VStoreResult(ERR_INTERNAL);
    VDBTransaction transaction(m_db);
    // The record is built with the name, so SetName's cut applies before the insert.
    CreateSecClassOn(transaction, VSecClassInfo(handle, name));
    transaction.Commit();
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
}

VStoreResult VSecurityDB::CopySecClass(int32_t handle, int32_t& copy) {
  try {
    VSecClassInfo record;
    // The source must exist; handle 0 is refused without a query.
    if (handle == 0 || !ReadClass(handle, record)) return VStoreResult(ERR_SECCLASS_NOT_FOUND);
    // "Copy of " is prefixed before the cut, so a long name loses its tail, not the prefix.
    record.SetName("Copy of " + record.GetName());  // cut at 255 characters
    return InsertUnderNewHandle(record, copy);
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
}

VStoreResult VSecurityDB::RenameExistingSecClass(int32_t handle, const std::string& name) {
  try {
    VDBTransaction transaction(m_db);
    VSecClassInfo record(handle);
    // Existence is checked through ReadName. The name it reads is then overwritten.
    if (handle == 0 || !ReadName(record)) return VStoreResult(ERR_SECCLASS_NOT_FOUND);
    // SetName cuts the new name, so the stored name is the cut one.
    record.SetName(name);
    VSQLString sql("UPDATE SecurityClassInfo SET Name=");
    sql.AppendValue(record.GetName());
    sql.AppendText(" WHERE hSecClass=");
    sql.AppendLong(handle);
    Exec(transaction, sql);
    transaction.Commit();
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
}

long VSecurityDB::UserCount(int32_t handle) {
  // Sums three subqueries in one statement. For example, 2 documents, 1 folder and 0 users give 3.
  VSQLString sql("SELECT (SELECT COUNT(*) FROM DocumentInfo WHERE hSecurity=");
  sql.AppendLong(handle);
  sql.AppendText(")+(SELECT COUNT(*) FROM FolderInfo WHERE hSecurity=");
  sql.AppendLong(handle);
  sql.AppendText(")+(SELECT COUNT(*) FROM UserGroupInfo WHERE hSecurity=");
  sql.AppendLong(handle);
  sql.AppendText(")");
  return Count(sql);
}

VStoreResult VSecurityDB::CountClassUsers(int32_t handle, long& users) {
  try {
    users = UserCount(handle);
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
}

VStoreResult VSecurityDB::RemoveSecClass(int32_t handle) {
  // Handle 0 counts as already removed and never reaches the database.
  if (handle == 0) return VStoreResult::Ok();
  if (handle == VPrincipals::DEFAULT_SECURITY_CLASS) return VStoreResult(ERR_SECCLASS_IN_USE);
  try {
    VDBTransaction transaction(m_db);
    // The early return skips Commit, so nothing is deleted.
    if (UserCount(handle) > 0) return VStoreResult(ERR_SECCLASS_IN_USE);
    DeleteSecClassOn(transaction, handle);
    transaction.Commit();
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
}

VStoreResult VSecurityDB::SetRightList(int32_t handle, int32_t bit, const VSecRightList& list, bool& changed) {
  changed = false;
  const int index = VSecRights::MemberIndex(bit);
  // MemberIndex is negative for a value that maps to no member table, and such a value is refused
  // before any query.
  if (index < 0) return VStoreResult(ERR_INTERNAL);
  const char* table = VSecRights::kMemberTables[index];
  try {
    VDBTransaction transaction(m_db);
    VSecRightList stored;
    ReadList(handle, table, stored);
    // Equal lists return Ok with changed false and write nothing.
    if (!IsRightListChanged(stored, list)) return VStoreResult::Ok();
    DeleteRows(transaction, handle, table);
    InsertList(transaction, table, handle, list);
    transaction.Commit();
    // Set only after Commit, so a failure leaves changed false.
    changed = true;
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
}
