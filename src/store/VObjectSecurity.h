#pragma once
// VObjectSecurity: the security of single documents and folders and the
// reports over them: an object's own and effective class, rights of its own
// (a private class made or rewritten), its class assigned or dropped, the
// classes below a folder reset, and for one user or group the objects with
// classes of their own, narrowed to those naming it, with changed rights
// written back.
//
// Every change is one transaction: a class and the object that comes to name
// it, or all the classes a batch of changed rights touches, or every object
// below a folder, change whole or not at all. The class rows are written by
// the security store (VSecurityDB), the objects' own classes by the folder
// store and the document placement, on the transaction opened here. After a
// change commits, every cache that holds a class, a decision, an effective
// class or a list filtered by rights is cleared (ClearCaches), so the next
// check of any session reads the new rows.
//
// A class is private to an object when that object alone names it and it is
// not the default class, which everything inheriting up to the root uses.
// Only a private class is rewritten in place; otherwise a new one is made.
//
// Walks below a folder follow home rows and links, visit each folder once
// and stop kMaxDepth levels down; walks up the parent chain stop at a folder
// met before. Names of the report records are cut to 255 characters.
//
// Results: a VStoreResult (1100 a key naming neither a document nor a
// folder, 404 / 305 an object that does not exist, 601 a class that does
// not exist, 1 after a database failure); nothing is logged here.
//
// Thread rules: any thread at once; takes no lock of its own. The objects
// given must outlive this one.
#include <cstdint>
#include <string>
#include <vector>

#include "store/VServerMemoryCache.h"
#include "store/VStoreResult.h"
#include "wire/VDocumentHandle.h"
#include "wire/VFolderHandle.h"
#include "wire/VSecClassInfo.h"
#include "wire/VSecObjectsArray.h"

class VDB;
class VDocumentPlacement;
class VEventHandler;
class VFolderDB;
class VSecurityCache;
class VSecurityChecks;
class VSecurityDB;
class VURL;

class VObjectSecurity {
 public:
  static constexpr int kMaxDepth = 1000;
  // "Класс безопасности для документа: " / "... для папки: " and the name.
  static constexpr const char* kDocumentClassPrefix = "Класс безопасности для документа: ";
  static constexpr const char* kFolderClassPrefix = "Класс безопасности для папки: ";

  struct Object {
    bool document = false;
    int32_t handle = 0;
  };
  // The object a key names: a document when it holds a 'D', else a folder
  // when it holds an 'F'; 1100 for any other key or a handle that cannot be
  // read.
  static VStoreResult ParseKey(const VURL& key, Object& object);

  VObjectSecurity(VDB& db, VSecurityDB& classes, VSecurityChecks& checks, VSecurityCache& cache,
                  VServerMemoryCache& memory, VFolderDB& folders, VDocumentPlacement& documents);
  VObjectSecurity(const VObjectSecurity&) = delete;
  VObjectSecurity& operator=(const VObjectSecurity&) = delete;

  // The class its checks use (0: none, or an object that cannot be read).
  int32_t GetEffectiveClass(const Object& object);

  // The object gets the lists of `lists` (its handle and name unused): its
  // private class is rewritten, or a new class is made and named after the
  // object. `handle` receives the class.
  VStoreResult SetObjectRights(const Object& object, const VSecClassInfo& lists, int32_t& handle);
  // The object inherits again; its class goes too when nothing else names it.
  VStoreResult RemoveObjectSecurity(const Object& object);
  // The object names `securityClass` (0: inherits); 601 for a class that
  // does not exist.
  VStoreResult SetObjectClass(const Object& object, int32_t securityClass);
  // Every folder and document below `folder` (links followed) inherits; the
  // folder keeps its own class. `folders` receives how many folders were
  // visited, the folder included.
  VStoreResult ResetBelow(int32_t folder, int32_t* folders = nullptr);

  // Documents, then folders, with a class of their own that `user` may open
  // and `principal` may open, each with the principal's ten rights under it,
  // those with any right set.
  VStoreResult GetObjectsWithOwnSecurity(int32_t user, int32_t principal, VSecObjectsArray& out);
  // The records whose class names the principal itself; when a class names
  // only groups of the principal, one record (kind 2) per such group.
  VStoreResult FindPrincipalInObjects(int32_t principal, VSecObjectsArray& array);
  // Each record's rights for the principal written into its object's own
  // class. Records of objects without a class of their own are skipped (a
  // warning goes to `reporter`).
  VStoreResult UpdateObjectsRights(int32_t principal, const VSecObjectsArray& array, VEventHandler& reporter);
  // Sets the principal's value (1 allow, -1 deny, 0 neither) on the list of
  // one right bit. Taking a right away while one of the principal's
  // principals is allowed it in the list denies it explicitly. True when the
  // list changed.
  static bool SetPrincipalRight(VSecClassInfo& record, int32_t bit, int32_t value, int32_t principal,
                                const std::vector<int32_t>& principals);

  // Every cached class, decision, effective class, record and list.
  void ClearCaches();

 private:
  struct Row {
    int32_t security = 0;
    int32_t parent = -1;
    std::string name;
  };
  // Throw MyDBException; false when the object has no row.
  bool ReadRow(const Object& object, Row& row);
  void ReadPath(int32_t folder, std::string& path);
  std::vector<int32_t> ReadHandles(const char* sql, int32_t value);
  // The principal's principals through the cache; a failed read is the
  // security store's reported failure.
  VStoreResult Principals(int32_t principal, std::vector<int32_t>& principals);
  static VStoreResult Missing(const Object& object);

  VDB& m_db;
  VSecurityDB& m_classes;
  VSecurityChecks& m_checks;
  VSecurityCache& m_cache;
  VServerMemoryCache& m_memory;
  VFolderDB& m_folders;
  VDocumentPlacement& m_documents;
};
