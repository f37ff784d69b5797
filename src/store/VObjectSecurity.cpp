/*
 * Changes and reports which security class governs each document and folder, and the rights
 * principals hold under those classes. Each change reads the object's row first, makes its
 * database writes inside one VDBTransaction, and after the commit clears every security-related
 * cache, so that later checks read the new rows. Reports read all their rows into memory before
 * running right checks. Principal lists and class records go through the security cache, with its
 * generation taken before the database read. Folder walks, up the home parents as well as down the
 * subfolder links, stop at kMaxDepth and at any folder met before.
 */
#include "store/VObjectSecurity.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <unordered_set>
#include <utility>

#include "base/ErrorCodes.h"
#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "cache/VSecurityCache.h"
#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "store/VDocumentPlacement.h"
#include "store/VFolderDB.h"
#include "store/VSecurityChecks.h"
#include "store/VSecurityDB.h"
#include "store/VServerMemoryCache.h"
#include "wire/VPrincipals.h"
#include "wire/VURL.h"

namespace {

// The rights byte a client sent, as a right value.
int32_t RightValue(int8_t byte) {
  // Any positive byte allows and any negative one denies: 1 gives kAllow, -3 gives kDeny, and 0
  // means no entry.
  return byte > 0 ? VSecRightStruct::kAllow : byte < 0 ? VSecRightStruct::kDeny : 0;
}

// Copies at most 255 characters into the record's name field.
void SetRecordName(VSecObjectInfo& record, const std::string& name) {
  // A 300-character name keeps its first sizeof Name - 1 characters. The memset leaves the rest
  // zero, so the field is always terminated.
  const size_t length = std::min(name.size(), sizeof record.Name - 1);
  std::memset(record.Name, 0, sizeof record.Name);
  std::memcpy(record.Name, name.data(), length);
}

// Notes a right check that failed for the database (the read that failed
// logged it), so the report can tell it from a refusal.
class FailedCheck : public VEventHandler {
 public:
  // Only an event numbered ERR_DATABASE sets failed; a plain refusal leaves it false. The flag is
  // never cleared, so one instance marks a whole report.
  void HandleEvent(const VLogRecord& record) override {
    if (record.GetNumber() == ERR_DATABASE) failed = true;
  }
  bool failed = false;
};

}  // namespace

VObjectSecurity::VObjectSecurity(VDB& db, VSecurityDB& classes, VSecurityChecks& checks, VSecurityCache& cache,
                                 VServerMemoryCache& memory, VFolderDB& folders,
                                 VDocumentPlacement& documents)
    : m_db(db),
      m_classes(classes),
      m_checks(checks),
      m_cache(cache),
      m_memory(memory),
      m_folders(folders),
      m_documents(documents) {}

// A key holding 'D' is read as a document before any 'F' is looked at. A document handle must be
// positive, while a folder handle may be 0.
VStoreResult VObjectSecurity::ParseKey(const VURL& key, Object& object) {
  if (key.Contains('D')) {
    VDocumentHandle document;
    if (!key.GetDocument(document) || document.GetValue() <= 0) return VStoreResult(ERR_BAD_OBJECT_KEY);
    object = Object{true, document.GetValue()};
    return VStoreResult::Ok();
  }
  if (key.Contains('F')) {
    VFolderHandle folder;
    if (!key.GetFolder(folder) || folder.GetValue() < 0) return VStoreResult(ERR_BAD_OBJECT_KEY);
    object = Object{false, folder.GetValue()};
    return VStoreResult::Ok();
  }
  return VStoreResult(ERR_BAD_OBJECT_KEY);
}

VStoreResult VObjectSecurity::Missing(const Object& object) {
  return VStoreResult(object.document ? ERR_DOCUMENT_NOT_FOUND : ERR_FOLDER_NOT_FOUND);
}

// False only when no row matches; a database failure throws MyDBException to the caller.
bool VObjectSecurity::ReadRow(const Object& object, Row& row) {
  VDBStatement statement(m_db.GetConnection());
  statement.Prepare(object.document
                        ? "SELECT hSecurity, hParentFolder, DocumentName FROM DocumentInfo WHERE hDocument=?"
                        : "SELECT hSecurity, hParentFolder, Name FROM FolderInfo WHERE hFolder=?");
  statement.BindLong(1, object.handle);
  long security = 0;
  // parent starts at -1 and name empty before the fetch.
  long parent = -1;
  char name[VSecClassInfo::kMaxName + 1] = "";
  statement.BindCol(1, &security);
  statement.BindCol(2, &parent);
  statement.BindCol(3, SQL_C_CHAR, name, sizeof name);
  statement.Execute();
  if (statement.Fetch() != 0) return false;
  row.security = static_cast<int32_t>(security);
  row.parent = static_cast<int32_t>(parent);
  row.name = name;
  return true;
}

// Runs a statement with one bound integer parameter and collects the first column of every row, in
// fetch order.
std::vector<int32_t> VObjectSecurity::ReadHandles(const char* sql, int32_t value) {
  VDBStatement statement(m_db.GetConnection());
  statement.Prepare(sql);
  statement.BindLong(1, value);
  long handle = 0;
  statement.BindCol(1, &handle);
  statement.Execute();
  std::vector<int32_t> handles;
  while (statement.Fetch() == 0) handles.push_back(static_cast<int32_t>(handle));
  return handles;
}

int32_t VObjectSecurity::GetEffectiveClass(const Object& object) {
  // The class the checks say applies, which may come from a parent rather than the row's own
  // hSecurity; UpdateObjectsRights skips an object for which this is 0.
  return object.document ? m_checks.GetDocumentSecurity(VDocumentHandle(object.handle), 0)
                         : m_checks.GetFolderSecurity(VFolderHandle(object.handle));
}

void VObjectSecurity::ReadPath(int32_t folder, std::string& path) {
  // Up the home parents to the folder below the root; a parent met before
  // (rows that go round in a circle) or kMaxDepth levels end the walk.
  path.clear();
  std::unordered_set<int32_t> met;
  // Folder 7 named C, parent 5 named B, parent 2 named A, parent 0 gives "A\B\C". A folder of 0 or
  // less gives an empty path.
  for (int depth = 0; folder > 0 && depth < kMaxDepth && met.insert(folder).second; ++depth) {
    Row row;
    // A row that cannot be found ends the walk with the path built so far.
    if (!ReadRow(Object{false, folder}, row)) break;
    path = path.empty() ? row.name : row.name + "\\" + path;
    folder = row.parent;
  }
}

// Clears the security cache's classes, rights and object classes, and the whole server memory
// cache with its version and class caches, then marks its rights stale.
void VObjectSecurity::ClearCaches() {
  m_cache.ClearClassesAndRights();
  m_cache.ClearObjectClasses();
  m_memory.ClearAll();
  m_memory.m_documentVersionCache.Clear();
  m_memory.m_documentSecurityClassCache.Clear();
  m_memory.m_folderSecurityClassCache.Clear();
  m_memory.InvalidateSecurityRights();
}

// A class that only this object uses is rewritten in place, keeping its handle and name. With a
// shared class, the default class or no class, the object gets a new class named by the document
// or folder prefix plus its name, and its row is pointed at it.
VStoreResult VObjectSecurity::SetObjectRights(const Object& object, const VSecClassInfo& lists, int32_t& handle) {
  try {
    Row row;
    if (!ReadRow(object, row)) return Missing(object);
    VSecClassInfo record = lists;
    bool rewrite = false;
    if (row.security != 0 && row.security != VPrincipals::DEFAULT_SECURITY_CLASS) {
      long users = 0;
      VStoreResult counted = m_classes.CountClassUsers(row.security, users);
      // A failed count ends the call before anything is written.
      if (!counted) return counted;
      VSecClassInfo stored;
      const VStoreResult read = m_classes.GetSecClass(row.security, stored);
      // Only a database failure ends the call here. A class that cannot be found makes read not
      // Ok, so rewrite stays false and a new class is made instead.
      if (read.IsDatabaseFailure()) return read;
      rewrite = users == 1 && read.IsOk();
      if (rewrite) {
        record.hSecClass = stored.hSecClass;
        record.SetName(stored.GetName());
      }
    }
    if (!rewrite) {
      VStoreResult drawn = m_classes.NewSecClassHandle(record.hSecClass);
      if (!drawn) return drawn;
      record.SetName(std::string(object.document ? kDocumentClassPrefix : kFolderClassPrefix) + row.name);
    }
    {
      // The class rows and the object's pointer to a new class are written in one transaction and
      // committed together.
      VDBTransaction transaction(m_db);
      if (rewrite) {
        m_classes.ReplaceRightRowsOn(transaction, record);
      } else {
        m_classes.CreateSecClassOn(transaction, record);
        if (object.document) {
          m_documents.SetDocumentSecurityOn(transaction, VDocumentHandle(object.handle), record.hSecClass);
        } else {
          m_folders.SetFolderSecurityOn(transaction, VFolderHandle(object.handle), record.hSecClass);
        }
      }
      transaction.Commit();
    }
    ClearCaches();
    // handle is set only after the commit and the cache clear succeeded.
    handle = record.hSecClass;
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
}

VStoreResult VObjectSecurity::RemoveObjectSecurity(const Object& object) {
  try {
    Row row;
    if (!ReadRow(object, row)) return Missing(object);
    {
      VDBTransaction transaction(m_db);
      long users = 0;
      // With no class or the default class, users stays 0, so no class is deleted.
      if (row.security != 0 && row.security != VPrincipals::DEFAULT_SECURITY_CLASS) {
        VStoreResult counted = m_classes.CountClassUsers(row.security, users);
        if (!counted) return counted;
      }
      if (object.document) {
        m_documents.SetDocumentSecurityOn(transaction, VDocumentHandle(object.handle), 0);
      } else {
        m_folders.SetFolderSecurityOn(transaction, VFolderHandle(object.handle), 0);
      }
      // A class nothing else names goes with the object's claim on it.
      if (users == 1) m_classes.DeleteSecClassOn(transaction, row.security);
      transaction.Commit();
    }
    ClearCaches();
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
}

VStoreResult VObjectSecurity::SetObjectClass(const Object& object, int32_t securityClass) {
  try {
    Row row;
    if (!ReadRow(object, row)) return Missing(object);
    // Class 0 takes the object's own class away. Any other class must be readable; otherwise
    // GetSecClass's failure is returned before any write.
    if (securityClass != 0) {
      VSecClassInfo stored;
      VStoreResult read = m_classes.GetSecClass(securityClass, stored);
      if (!read) return read;
    }
    {
      VDBTransaction transaction(m_db);
      if (object.document) {
        m_documents.SetDocumentSecurityOn(transaction, VDocumentHandle(object.handle), securityClass);
      } else {
        m_folders.SetFolderSecurityOn(transaction, VFolderHandle(object.handle), securityClass);
      }
      transaction.Commit();
    }
    ClearCaches();
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
}

VStoreResult VObjectSecurity::ResetBelow(int32_t folder, int32_t* folders) {
  try {
    Row row;
    if (!ReadRow(Object{false, folder}, row)) return VStoreResult(ERR_FOLDER_NOT_FOUND);
    // Breadth first over home rows and links; each folder once.
    std::vector<int32_t> visited{folder};
    std::unordered_set<int32_t> met{folder};
    std::deque<std::pair<int32_t, int>> pending{{folder, 0}};
    while (!pending.empty()) {
      const auto [current, depth] = pending.front();
      pending.pop_front();
      // A folder at kMaxDepth stays in visited but is not expanded, so the reset goes no deeper
      // than that.
      if (depth >= kMaxDepth) continue;
      for (int32_t sub : ReadHandles("SELECT hSubFolder FROM FolderStruct WHERE hFolder=?", current)) {
        if (!met.insert(sub).second) continue;
        visited.push_back(sub);
        pending.emplace_back(sub, depth + 1);
      }
    }
    {
      VDBTransaction transaction(m_db);
      for (int32_t current : visited) {
        // For each folder reached, the classes of its subfolders and of its documents are cleared,
        // with the starting folder passed as well.
        m_folders.ClearSubfolderSecurityOn(transaction, VFolderHandle(current), VFolderHandle(folder));
        m_documents.ClearDocumentSecurityOn(transaction, VFolderHandle(current));
      }
      transaction.Commit();
    }
    ClearCaches();
    // folders may be null when the caller needs no count.
    if (folders != nullptr) *folders = static_cast<int32_t>(visited.size());
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
}

VStoreResult VObjectSecurity::Principals(int32_t principal, std::vector<int32_t>& principals) {
  // A cached list is returned as it stands. On a miss, the generation is taken before the read and
  // handed to StorePrincipals with the result.
  if (m_cache.LookupPrincipals(principal, principals)) return VStoreResult::Ok();
  const std::uint64_t generation = m_cache.GetGeneration();
  if (VStoreResult read = m_classes.GetPrincipals(principal, principals); !read) return read;
  m_cache.StorePrincipals(principal, principals, generation);
  return VStoreResult::Ok();
}

// Lists every document and folder with a class of its own that both user and principal may open
// and under whose class the principal holds some right.
VStoreResult VObjectSecurity::GetObjectsWithOwnSecurity(int32_t user, int32_t principal, VSecObjectsArray& out) {
  struct Found {
    int32_t handle;
    int32_t security;
    int32_t parent;
    std::string name;
  };
  try {
    // The rows first, then the checks: no statement stays open meanwhile.
    const auto read = [&](const char* sql) {
      std::vector<Found> rows;
      VDBStatement statement(m_db.GetConnection());
      statement.Prepare(sql);
      long handle = 0;
      long security = 0;
      long parent = -1;
      char name[VSecClassInfo::kMaxName + 1] = "";
      statement.BindCol(1, &handle);
      statement.BindCol(2, &security);
      statement.BindCol(3, &parent);
      statement.BindCol(4, SQL_C_CHAR, name, sizeof name);
      statement.Execute();
      while (statement.Fetch() == 0) {
        rows.push_back(Found{static_cast<int32_t>(handle), static_cast<int32_t>(security),
                             static_cast<int32_t>(parent), name});
        // name and parent are reset after each row, so a value from one row cannot carry into the
        // next.
        name[0] = '\0';
        parent = -1;
      }
      return rows;
    };
    const std::vector<Found> documents = read(
        "SELECT hDocument,hSecurity,hParentFolder,DocumentName FROM DocumentInfo "
        "WHERE hSecurity IS NOT NULL AND hSecurity<>0");
    const std::vector<Found> folders = read(
        "SELECT hFolder,hSecurity,hParentFolder,Name FROM FolderInfo WHERE hSecurity IS NOT NULL AND hSecurity<>0");

    // The record of one object both may open, added when the principal has
    // any right under its class.
    const auto add = [&](const Found& found, bool document, const std::string& name) {
      VSecObjectInfo record;
      record.kind = document ? VSecObjectInfo::kDocument : VSecObjectInfo::kFolder;
      (document ? record.hDocument : record.hFolder) = found.handle;
      record.hParentFolder = found.parent;
      record.hSecurity = found.security;
      SetRecordName(record, name);
      // When the cache has no rights vector for the class and principal, the rights are zeroed and
      // HasRights then drops the record.
      if (!m_checks.GetCachedRightsVector(found.security, principal, record.rights))
        std::memset(record.rights, 0, sizeof record.rights);
      if (record.HasRights()) out.Add(record);
    };
    std::string path;
    // An object whose check failed for the database is no refusal: the
    // report fails rather than go out without it.
    FailedCheck noting;
    for (const Found& found : documents) {
      const VSecuredObjects::Document document{found.handle, found.security, found.parent};
      // The user and the principal must both be allowed to open; the principal is not checked once
      // the user is refused.
      if (!m_checks.CheckReadDocumentRight(document, user, VSecRights::kOpen, false, &noting) ||
          !m_checks.CheckReadDocumentRight(document, principal, VSecRights::kOpen, false, &noting)) {
        // A refusal that came from a failed database read ends the report as ERR_DATABASE, already
        // reported.
        if (noting.failed) return VStoreResult::Reported(ERR_DATABASE);
        continue;
      }
      ReadPath(found.parent, path);
      // A document's path is its parent folder's path plus its own name. A folder's path already
      // ends in its own name, because ReadPath starts at the folder itself.
      add(found, true, path.empty() ? found.name : path + "\\" + found.name);
    }
    for (const Found& found : folders) {
      const VFolderHandle folder(found.handle);
      if (!m_checks.CheckFolderRight(folder, user, VSecRights::kOpen, false, &noting) ||
          !m_checks.CheckFolderRight(folder, principal, VSecRights::kOpen, false, &noting)) {
        if (noting.failed) return VStoreResult::Reported(ERR_DATABASE);
        continue;
      }
      ReadPath(found.handle, path);
      add(found, false, path);
    }
    // On an early return, out keeps the records added before it.
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
}

// Keeps the objects whose class names the principal directly. For the others, each principal of
// the expansion that their classes name becomes one kPrincipal entry, listed once across the whole
// array in first-found order.
VStoreResult VObjectSecurity::FindPrincipalInObjects(int32_t principal, VSecObjectsArray& array) {
  std::vector<int32_t> principals;
  if (VStoreResult read = Principals(principal, principals); !read) return read;
  VSecObjectsArray result;
  std::vector<int32_t> groups;  // found for records that do not name the principal, in order
  for (size_t i = 0; i < array.GetSize(); ++i) {
    const VSecObjectInfo& item = array.GetAt(i);
    VSecClassInfo record;
    // On a cache miss the class is read and cached under the generation taken before the read.
    if (!m_cache.LookupClass(item.hSecurity, record)) {
      const std::uint64_t generation = m_cache.GetGeneration();
      bool found = false;
      // A class that cannot be read would drop its objects from the list.
      if (VStoreResult read = m_classes.ReadSecClassInfo(item.hSecurity, record, found); !read) return read;
      if (found) {
        m_cache.StoreClass(item.hSecurity, record, generation);
      } else {
        // A class with no row is looked at as VSecClassInfo constructed from its handle.
        record = VSecClassInfo(item.hSecurity);
      }
    }
    bool named = false;
    std::vector<int32_t> found;
    // The scan stops at the first right list that names the principal. Groups already collected
    // for that object are then ignored, because a direct mention wins.
    for (int index = 0; index < VSecRights::kCount && !named; ++index) {
      for (const VSecRightStruct& entry : *record.GetRightList(VSecRights::RightIndexToFlag(index))) {
        if (entry.hUserGroup == principal) {
          named = true;
          break;
        }
        for (int32_t other : principals)
          if (other == entry.hUserGroup && std::find(found.begin(), found.end(), other) == found.end())
            found.push_back(other);
      }
    }
    if (named) {
      result.Add(item);
      continue;
    }
    for (int32_t group : found) {
      if (std::find(groups.begin(), groups.end(), group) != groups.end()) continue;
      groups.push_back(group);
      VSecObjectInfo entry;
      entry.kind = VSecObjectInfo::kPrincipal;
      entry.hUserGroup = group;
      result.Add(entry);
    }
  }
  // The array is replaced only at the end, so a failed read leaves the caller's array as it was.
  array = result;
  return VStoreResult::Ok();
}

// Returns whether the list changed. A bit without a list changes nothing.
bool VObjectSecurity::SetPrincipalRight(VSecClassInfo& record, int32_t bit, int32_t value, int32_t principal,
                                        const std::vector<int32_t>& principals) {
  VSecRightList* list = record.GetRightList(bit);
  if (list == nullptr) return false;
  auto own = list->end();
  for (auto it = list->begin(); it != list->end(); ++it)
    if (it->hUserGroup == principal) {
      own = it;
      break;
    }
  // No own entry and kAllow wanted appends an entry; an own kDeny with kAllow wanted is
  // overwritten. An own kAllow with kAllow wanted is no change.
  if (value != 0) {
    if (own == list->end()) {
      list->push_back(VSecRightStruct{principal, value});
      return true;
    }
    if (own->UGRight == value) return false;
    own->UGRight = value;
    return true;
  }
  // Taken away: while a principal of it is still allowed, only a deny of its
  // own keeps the right from it.
  bool allowedOtherwise = false;
  for (const VSecRightStruct& entry : *list)
    if (entry.UGRight == VSecRightStruct::kAllow &&
        std::find(principals.begin(), principals.end(), entry.hUserGroup) != principals.end())
      allowedOtherwise = true;
  // If a principal of the expansion holds kAllow on this list, the principal gets or keeps a kDeny
  // entry of its own.
  if (allowedOtherwise) {
    if (own == list->end()) {
      list->push_back(VSecRightStruct{principal, VSecRightStruct::kDeny});
      return true;
    }
    if (own->UGRight == VSecRightStruct::kDeny) return false;
    own->UGRight = VSecRightStruct::kDeny;
    return true;
  }
  // With no such allow, the principal's own entry, if it has one, is simply erased.
  if (own == list->end()) return false;
  list->erase(own);
  return true;
}

// For each document or folder record, brings the principal's combined right under the object's
// class to the wanted value for each right index. The classes that changed are then written in one
// transaction.
VStoreResult VObjectSecurity::UpdateObjectsRights(int32_t principal, const VSecObjectsArray& array,
                                                  VEventHandler& reporter) {
  std::vector<int32_t> principals;
  if (VStoreResult read = Principals(principal, principals); !read) return read;
  try {
    // Every class the batch touches, changed in memory first (two records
    // may name one class), then written in one transaction.
    std::map<int32_t, VSecClassInfo> classes;
    std::map<int32_t, bool> changed;
    for (size_t i = 0; i < array.GetSize(); ++i) {
      const VSecObjectInfo& item = array.GetAt(i);
      // kPrincipal entries carry no object and are passed over.
      if (item.kind == VSecObjectInfo::kPrincipal) continue;
      const Object object{item.kind == VSecObjectInfo::kDocument,
                          item.kind == VSecObjectInfo::kDocument ? item.hDocument : item.hFolder};
      // Objects under no effective class, rows that are gone and classes that cannot be found are
      // skipped without a word. Only a row whose own hSecurity is 0 is reported, through the
      // caller's handler.
      if (GetEffectiveClass(object) == 0) continue;
      Row row;
      if (!ReadRow(object, row)) continue;
      if (row.security == 0) {
        reporter.HandleEvent(VLogRecord(LOG_ERROR, "secClassInfo.hSecurity == INVALID_SECURITY_HANDLE", ERR_NO_CODE,
                                        "VObjectSecurity::UpdateObjectsRights"));
        continue;
      }
      auto found = classes.find(row.security);
      if (found == classes.end()) {
        VSecClassInfo record;
        VStoreResult read = m_classes.GetSecClass(row.security, record);
        // A database failure ends the batch before anything is written.
        if (read.IsDatabaseFailure()) return read;
        if (!read) continue;
        found = classes.emplace(row.security, record).first;
      }
      VSecClassInfo& record = found->second;
      for (int index = 0; index < VSecRights::kCount; ++index) {
        const int32_t bit = VSecRights::RightIndexToFlag(index);
        const int32_t wanted = RightValue(item.rights[index]);
        // The administrator counts as always allowed, so a wanted kAllow is never written for it,
        // while a wanted deny or 0 always goes on to SetPrincipalRight.
        const int32_t current = principal == VPrincipals::ADMINISTRATOR_USER
                                    ? VSecRightStruct::kAllow
                                    : VSecurityChecks::GetCombinedRight(principals, *record.GetRightList(bit));
        // changed is set only when SetPrincipalRight really altered the list, so a class that was
        // only read is never rewritten.
        if (wanted != current && SetPrincipalRight(record, bit, wanted, principal, principals))
          changed[row.security] = true;
      }
    }
    // No change: nothing is written and the caches are left as they are.
    if (changed.empty()) return VStoreResult::Ok();
    {
      VDBTransaction transaction(m_db);
      for (const auto& [handle, record] : classes)
        if (changed.count(handle) != 0) m_classes.ReplaceRightRowsOn(transaction, record);
      transaction.Commit();
    }
    ClearCaches();
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
}
