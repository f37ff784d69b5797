/*
 * Forwards each typed store and lookup to its member cache. All stores share one template that
 * replaces the entry and then checks the generation, and each clear moves the generation before
 * emptying its caches.
 */
#include "cache/VSecurityCache.h"

template <class Cache, class Key, class Value>
bool VSecurityCache::Store(Cache& cache, const Key& key, const Value& value, std::uint64_t generation) {
  // SetAt never overwrites a valid entry, so the old one is marked invalid first.
  cache.Invalidate(key);
  const bool stored = cache.SetAt(key, value);
  // A clear that began after the caller's read moved the generation before
  // it emptied the caches: either it removes this entry, or this test sees
  // the move and takes the entry out.
  if (generation != kAnyGeneration && m_generation.load() != generation) {
    // Example: a caller reads generation 5, ClearAll moves it to 6 and clears, and then this store
    // lands. Since 6 differs from 5, the entry comes out and false is returned.
    cache.Invalidate(key);
    return false;
  }
  // Also false when another thread stored a valid entry between the invalidation and SetAt.
  return stored;
}

bool VSecurityCache::StoreClass(std::int32_t handle, const VSecClassInfo& record, std::uint64_t generation) {
  return Store(m_classes, handle, record, generation);
}
bool VSecurityCache::LookupClass(std::int32_t handle, VSecClassInfo& record) {
  return m_classes.Lookup(handle, record);
}
bool VSecurityCache::StorePrincipals(std::int32_t user, const Handles& principals, std::uint64_t generation) {
  return Store(m_principals, user, principals, generation);
}
bool VSecurityCache::LookupPrincipals(std::int32_t user, Handles& principals) {
  return m_principals.Lookup(user, principals);
}
bool VSecurityCache::StoreRight(const VSecurityForUser& key, std::int32_t granted, std::uint64_t generation) {
  return Store(m_rights, key, granted, generation);
}
bool VSecurityCache::LookupRight(const VSecurityForUser& key, std::int32_t& granted) {
  return m_rights.Lookup(key, granted);
}
bool VSecurityCache::StoreMembers(std::int32_t group, const Handles& members, std::uint64_t generation) {
  return Store(m_members, group, members, generation);
}
bool VSecurityCache::LookupMembers(std::int32_t group, Handles& members) {
  return m_members.Lookup(group, members);
}

bool VSecurityCache::StoreFolderClass(const VFolderHandle& folder, std::int32_t security, std::uint64_t generation) {
  return Store(m_folderClasses, folder, security, generation);
}
bool VSecurityCache::LookupFolderClass(const VFolderHandle& folder, std::int32_t& security) {
  return m_folderClasses.Lookup(folder, security);
}
bool VSecurityCache::StoreDocumentClass(const VDocumentHandle& document, std::int32_t security,
                                        std::uint64_t generation) {
  return Store(m_documentClasses, document, security, generation);
}
bool VSecurityCache::LookupDocumentClass(const VDocumentHandle& document, std::int32_t& security) {
  return m_documentClasses.Lookup(document, security);
}
bool VSecurityCache::StoreRightsVector(std::int32_t security, std::int32_t principal,
                                       const VCacheSecurityRightsInfo& rights, std::uint64_t generation) {
  // The lookup builds the same key with mask 0, so the two meet.
  return Store(m_rightsVectors, VSecurityForUser(security, principal, 0), rights, generation);
}
bool VSecurityCache::LookupRightsVector(std::int32_t security, std::int32_t principal,
                                        VCacheSecurityRightsInfo& rights) {
  return m_rightsVectors.Lookup(VSecurityForUser(security, principal, 0), rights);
}

void VSecurityCache::ClearClassesAndRights() {
  // Moving the generation after the clears would let a store that read the old generation and
  // landed in between pass the check and survive.
  NextGeneration();
  m_classes.Clear();
  m_rights.Clear();
  m_rightsVectors.Clear();
}

void VSecurityCache::ClearObjectClasses() {
  NextGeneration();
  m_folderClasses.Clear();
  m_documentClasses.Clear();
}

void VSecurityCache::InvalidateDocumentClass(const VDocumentHandle& document) {
  // Every pending store, in any member cache, that read an earlier generation now takes its entry
  // out.
  NextGeneration();
  m_documentClasses.Invalidate(document);
}

void VSecurityCache::ClearAll() {
  NextGeneration();
  m_classes.Clear();
  m_principals.Clear();
  m_rights.Clear();
  m_members.Clear();
  m_folderClasses.Clear();
  m_documentClasses.Clear();
  m_rightsVectors.Clear();
  // The tree arrays are emptied only under the tree lock; the member caches guard themselves.
  std::scoped_lock lock(m_treeLock);
  m_userTree.RemoveAll();
  m_userTreeLinks.RemoveAll();
}
