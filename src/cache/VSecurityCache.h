#pragma once
// VSecurityCache: what the right checks need again and again, kept once per
// process (the process objects hold the one instance):
//   classes         security class records by handle;
//   principals      the principal list of a user (the user, the all-users
//                   group, the user's groups);
//   rights          the decision of a {class, user, mask}: 1 granted, 0 refused;
//   members         the member handles of a group;
//   object classes  the effective class of a folder and of a document;
//   right vectors   a principal's ten combined rights under a class (keyed
//                   {class, principal, 0});
// and the flattened user tree (entries and memberships) that the user store
// builds and the user-tree command sends; this object only holds it.
//
// Values are copied in and out. A store replaces an older entry. Clearing is
// wholesale: a change of a class, a right list or an object's class clears
// the classes and decisions (ClearClassesAndRights) and, where object
// classes moved, ClearObjectClasses; a change of users, groups or
// memberships clears everything (ClearAll).
//
// A value computed from the database can reach the cache after a change was
// committed and the cache cleared. So every clear moves the generation, and a
// store that names the generation its caller read before reading the
// database takes its entry back out when the generation moved meanwhile: no
// value read before a change survives the clear that follows the change.
//
// Thread rules: any thread at any time; each member cache guards itself, the
// user tree is touched only under m_treeLock (TreeLock()).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "cache/VCacheSecurityRightsInfo.h"
#include "cache/VSecurityForUser.h"
#include "cache/VServerCache.h"
#include "cache/VSimpleArray.h"
#include "wire/ShortUserGroupInfo.h"
#include "wire/VDocumentHandle.h"
#include "wire/VFolderHandle.h"
#include "wire/VSecClassInfo.h"
#include "wire/VUserGroupStruct.h"

class VSecurityCache {
 public:
  using Handles = std::vector<std::int32_t>;
  // No generation named: the store keeps its entry whatever happened.
  static constexpr std::uint64_t kAnyGeneration = ~std::uint64_t{0};

  VSecurityCache() = default;
  VSecurityCache(const VSecurityCache&) = delete;
  VSecurityCache& operator=(const VSecurityCache&) = delete;

  // Read before reading the database for a value to store.
  std::uint64_t GetGeneration() const { return m_generation.load(); }

  bool StoreClass(std::int32_t handle, const VSecClassInfo& record, std::uint64_t generation = kAnyGeneration);
  bool LookupClass(std::int32_t handle, VSecClassInfo& record);
  bool StorePrincipals(std::int32_t user, const Handles& principals, std::uint64_t generation = kAnyGeneration);
  bool LookupPrincipals(std::int32_t user, Handles& principals);
  bool StoreRight(const VSecurityForUser& key, std::int32_t granted, std::uint64_t generation = kAnyGeneration);
  bool LookupRight(const VSecurityForUser& key, std::int32_t& granted);
  bool StoreMembers(std::int32_t group, const Handles& members, std::uint64_t generation = kAnyGeneration);
  bool LookupMembers(std::int32_t group, Handles& members);

  bool StoreFolderClass(const VFolderHandle& folder, std::int32_t security, std::uint64_t generation = kAnyGeneration);
  bool LookupFolderClass(const VFolderHandle& folder, std::int32_t& security);
  bool StoreDocumentClass(const VDocumentHandle& document, std::int32_t security,
                          std::uint64_t generation = kAnyGeneration);
  bool LookupDocumentClass(const VDocumentHandle& document, std::int32_t& security);
  bool StoreRightsVector(std::int32_t security, std::int32_t principal, const VCacheSecurityRightsInfo& rights,
                         std::uint64_t generation = kAnyGeneration);
  bool LookupRightsVector(std::int32_t security, std::int32_t principal, VCacheSecurityRightsInfo& rights);

  // After a class or right list changed: classes, decisions and right vectors.
  void ClearClassesAndRights();
  // After objects changed their own class or moved: every effective class
  // (a folder's class reaches everything below it).
  void ClearObjectClasses();
  // After one document changed its own class.
  void InvalidateDocumentClass(const VDocumentHandle& document);
  // After users, groups or memberships changed, and the console's key: every
  // cache, and the user tree emptied.
  void ClearAll();

  // The user tree, touched only while TreeLock() is held.
  std::mutex& TreeLock() { return m_treeLock; }
  VSimpleArray<ShortUserGroupInfo>& UserTree() { return m_userTree; }
  VSimpleArray<VUserGroupStruct>& UserTreeLinks() { return m_userTreeLinks; }

  // The member caches, for statistics and tests.
  VServerCache<std::int32_t, VSecClassInfo>& Classes() { return m_classes; }
  VServerCache<VSecurityForUser, std::int32_t>& Rights() { return m_rights; }

 private:
  // Stores a copy, replacing an older entry; takes it out again when the
  // generation moved since the caller's read.
  template <class Cache, class Key, class Value>
  bool Store(Cache& cache, const Key& key, const Value& value, std::uint64_t generation);
  void NextGeneration() { m_generation.fetch_add(1); }

  std::atomic<std::uint64_t> m_generation{0};
  VServerCache<std::int32_t, VSecClassInfo> m_classes;
  VServerCache<std::int32_t, Handles> m_principals;
  VServerCache<VSecurityForUser, std::int32_t> m_rights;
  VServerCache<std::int32_t, Handles> m_members;
  VServerCache<VFolderHandle, std::int32_t> m_folderClasses;
  VServerCache<VDocumentHandle, std::int32_t> m_documentClasses;
  VServerCache<VSecurityForUser, VCacheSecurityRightsInfo> m_rightsVectors;
  std::mutex m_treeLock;                           // guards the two arrays
  VSimpleArray<ShortUserGroupInfo> m_userTree;     // guarded by m_treeLock
  VSimpleArray<VUserGroupStruct> m_userTreeLinks;  // guarded by m_treeLock
};
