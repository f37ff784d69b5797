/*
 * Decides whether a user holds a rights mask on a document, a folder or a class, and computes a
 * principal's right vectors for reports. The object checks first find the effective class, reading
 * documents and folders through VSecuredObjects and classes and principal lists through
 * VSecurityDB. Each result goes into VSecurityCache, stamped with the generation taken before its
 * reads. CheckRight then decides the mask from the class record and the user's principals, under
 * that key's lock.
 */
#include "store/VSecurityChecks.h"

#include <cstring>
#include <unordered_set>

#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "cache/VKeyLock.h"
#include "cache/VLockTables.h"
#include "cache/VSecurityCache.h"
#include "base/ErrorText.h"
#include "store/VSecurityDB.h"
#include "wire/VPrincipals.h"
#include "wire/VSecRights.h"
#include "wire/VURL.h"

VSecurityChecks::VSecurityChecks(VSecurityDB& store, VSecurityCache& cache, VLockTables& locks,
                                 VSecuredObjects& objects)
    : m_store(store), m_cache(cache), m_locks(locks), m_objects(objects) {}

// Either target may be null; the quiet record carries only the number, no text.
void VSecurityChecks::SetCode(int32_t code, VEventHandler* reporter, int32_t* refusal) {
  if (refusal != nullptr) *refusal = code;
  if (reporter != nullptr) reporter->HandleEvent(VLogRecord(LOG_QUIET, nullptr, static_cast<uint32_t>(code)));
}

void VSecurityChecks::LogRefusal(VEventHandler* reporter) {
  if (reporter == nullptr) return;
  const std::string text = GetErrorText(ERR_ACCESS_DENIED);
  reporter->HandleEvent(VLogRecord(LOG_ERROR, text.c_str(), ERR_ACCESS_DENIED));
}

bool VSecurityChecks::CheckRight(int32_t securityClass, int32_t user, int32_t mask, bool log, VEventHandler* reporter) {
  if (securityClass == 0) return false;
  if (user == VPrincipals::ADMINISTRATOR_USER) return true;
  const VSecurityForUser key(securityClass, user, mask);
  int32_t granted = 0;
  // A cached decision returns without logging, so a refusal is logged only by the call that
  // computed it.
  if (m_cache.LookupRight(key, granted)) return granted == 1;

  VKeyLock<VSecurityForUser> lock(key, 1, m_locks);
  // Another thread may have stored the decision while this one waited for the lock.
  if (m_cache.LookupRight(key, granted)) return granted == 1;
  // Read before anything below is read, so a change that clears the cache
  // meanwhile also takes back what this computation stores.
  const std::uint64_t generation = m_cache.GetGeneration();

  VSecClassInfo record;
  if (!m_cache.LookupClass(securityClass, record)) {
    bool found = false;
    // A failed read stores nothing, so the next check reads the class again.
    if (!m_store.ReadSecClassInfo(securityClass, record, found)) {
      SetCode(ERR_DATABASE, reporter, nullptr);
      return false;
    }
    if (!found) {
      // A class without a row grants nothing, until a change of classes
      // clears this decision; every hit under it need not ask again.
      m_cache.StoreRight(key, 0, generation);
      return false;
    }
    m_cache.StoreClass(securityClass, record, generation);
  }
  std::vector<int32_t> principals;
  if (!m_cache.LookupPrincipals(user, principals)) {
    // A list missing a group might miss its deny: no decision without all of them.
    if (!m_store.GetPrincipals(user, principals)) {
      SetCode(ERR_DATABASE, reporter, nullptr);
      return false;
    }
    m_cache.StorePrincipals(user, principals, generation);
  }

  int32_t result = 0;
  // A principal's answer of -1 ends the loop with a refusal; 1 marks a grant that only a later -1
  // can undo. For example, answers 1, 0, 1 grant, while 1, 0, -1 refuse.
  for (int32_t principal : principals) {
    const int32_t own = record.CheckPrincipalRights(principal, mask);
    if (own == -1) {
      result = -1;
      break;
    }
    if (own == 1) result = 1;
  }
  if (result == 1) {
    m_cache.StoreRight(key, 1, generation);
    return true;
  }
  // A refusal of the view mask is never logged, even with `log`; the refusal is cached as 0 either
  // way, a deny included.
  if (log && mask != VSecRights::kView) LogRefusal(reporter);
  m_cache.StoreRight(key, 0, generation);
  return false;
}

bool VSecurityChecks::CheckDocumentRight(const VDocumentHandle& document, int32_t user, int32_t mask,
                                         VEventHandler* reporter) {
  if (user == VPrincipals::ADMINISTRATOR_USER) return true;
  bool failed = false;
  const int32_t securityClass = DocumentSecurity(document, 0, failed);
  // A failed read leaves the class at 0, so the next line refuses after the failure has been sent.
  if (failed) SetCode(ERR_DATABASE, reporter, nullptr);
  if (securityClass == 0) return false;
  return CheckRight(securityClass, user, mask, true, reporter);
}

bool VSecurityChecks::CheckFolderRight(const VFolderHandle& folder, int32_t user, int32_t mask, bool report,
                                       VEventHandler* reporter, int32_t* refusal) {
  if (user == VPrincipals::ADMINISTRATOR_USER) return true;
  // Handle -1 is refused without a read or a record.
  if (folder.GetValue() == -1) return false;
  VSecuredObjects::Folder record;
  bool found = false;
  if (!m_objects.ReadFolder(folder.GetValue(), record, found)) {
    SetCode(ERR_DATABASE, reporter, refusal);
    return false;
  }
  // A missing folder refuses silently: no record is sent and `refusal` is unchanged.
  return found && CheckFolderRecordRight(record, user, mask, report, reporter, refusal);
}

bool VSecurityChecks::CheckFolderRecordRight(const VSecuredObjects::Folder& folder, int32_t user, int32_t mask,
                                             bool report, VEventHandler* reporter, int32_t* refusal) {
  if (mask == 0 || user == VPrincipals::ADMINISTRATOR_USER) return true;
  // The type refusals come before any class read and are sent whatever `report` says. On a system
  // folder, a mask holding both ROND and RONRM gets 600, since the ROND test comes first; RONRM
  // alone gets 314.
  if ((folder.Type & VSecuredObjects::FOLDER_TYPE_NO_CREATE) != 0 && (mask & VSecRights::RONCN) != 0) {
    SetCode(ERR_ACCESS_DENIED, reporter, refusal);
    return false;
  }
  if ((folder.Type & (VSecuredObjects::FOLDER_TYPE_SYSTEM | VSecuredObjects::FOLDER_TYPE_NO_DELETE)) != 0 &&
      (mask & VSecRights::ROND) != 0) {
    SetCode(ERR_ACCESS_DENIED, reporter, refusal);
    return false;
  }
  if ((folder.Type & VSecuredObjects::FOLDER_TYPE_SYSTEM) != 0 && (mask & VSecRights::RONRM) != 0) {
    SetCode(ERR_SYSTEM_FOLDER, reporter, refusal);
    return false;
  }
  bool failed = false;
  const int32_t securityClass = FolderRecordSecurity(folder, failed);
  if (failed) {
    SetCode(ERR_DATABASE, reporter, refusal);
    return false;
  }
  if (securityClass == 0) return false;
  // CheckRight logs nothing here (`log` false); with `report` the refusal is sent as a quiet 600
  // and placed in `refusal`.
  if (CheckRight(securityClass, user, mask, false, reporter)) return true;
  if (report) SetCode(ERR_ACCESS_DENIED, reporter, refusal);
  return false;
}

bool VSecurityChecks::CheckDocumentRecordRight(const VSecuredObjects::Document& document, int32_t user, int32_t mask,
                                               bool report, VEventHandler* reporter) {
  if (user == VPrincipals::ADMINISTRATOR_USER) return true;
  bool failed = false;
  // Only the handle is used: the class comes from the document-class cache or a fresh read, not
  // from the record's own fields.
  const int32_t securityClass = DocumentSecurity(VDocumentHandle(document.hDocument), 0, failed);
  if (failed) {
    SetCode(ERR_DATABASE, reporter, nullptr);
    return false;
  }
  return CheckDocumentClass(securityClass, user, mask, report, reporter);
}

bool VSecurityChecks::CheckReadDocumentRight(const VSecuredObjects::Document& document, int32_t user, int32_t mask,
                                             bool report, VEventHandler* reporter) {
  if (user == VPrincipals::ADMINISTRATOR_USER) return true;
  // The real parent, not a folder the document is linked into.
  bool failed = false;
  // A failure can only come from the folder walk; a document with its own class reads nothing.
  const int32_t securityClass =
      document.hSecurity != 0 ? document.hSecurity : FolderSecurity(VFolderHandle(document.hParentFolder), failed);
  if (failed) {
    SetCode(ERR_DATABASE, reporter, nullptr);
    return false;
  }
  return CheckDocumentClass(securityClass, user, mask, report, reporter);
}

bool VSecurityChecks::CheckDocumentClass(int32_t securityClass, int32_t user, int32_t mask, bool report,
                                         VEventHandler* reporter) {
  if (securityClass == 0) return false;
  if (CheckRight(securityClass, user, mask, true, reporter)) return true;
  // For the view mask CheckRight wrote nothing, so this is the only record; for any other mask it
  // is a second one.
  if (report) LogRefusal(reporter);
  return false;
}

bool VSecurityChecks::CheckObjectRight(const VURL& key, int32_t user, int32_t mask, bool report,
                                       VEventHandler* reporter, int32_t* refusal) {
  // The document test comes first, so a key for which both Contains('D') and Contains('F') hold is
  // checked as a document.
  if (key.Contains('D')) {
    VDocumentHandle document;
    if (!key.GetDocument(document)) return false;
    return CheckDocumentRight(document, user, mask, reporter);
  }
  if (key.Contains('F')) {
    VFolderHandle folder;
    if (!key.GetFolder(folder)) return false;
    return CheckFolderRight(folder, user, mask, report, reporter, refusal);
  }
  return false;
}

int32_t VSecurityChecks::ResolveFolderSecurity(const VSecuredObjects::Folder& folder, bool& failed) {
  // The root answers the default class without looking at its own class field.
  if (folder.hFolder == 0) return VPrincipals::DEFAULT_SECURITY_CLASS;
  int32_t securityClass = folder.hSecurity;
  int32_t parent = folder.hParentFolder;
  // The starting folder is counted as met, so a parent link back to it ends the walk.
  std::unordered_set<int32_t> met{folder.hFolder};
  // The loop ends on a class, after kMaxParents reads, or at parent -1; the last two return 0.
  // Example: folder 7 has no class, its parent 3 has none, and 3's parent is 0, so the second turn
  // returns the default class.
  for (int loaded = 0; securityClass == 0 && loaded < kMaxParents && parent != -1; ++loaded) {
    if (parent == 0) return VPrincipals::DEFAULT_SECURITY_CLASS;
    if (!met.insert(parent).second) return 0;  // the parent links go round in a circle
    VSecuredObjects::Folder record;
    bool found = false;
    if (!m_objects.ReadFolder(parent, record, found)) {
      failed = true;
      return 0;
    }
    // A missing parent yields 0 without setting `failed`, so the callers cache this 0.
    if (!found) return 0;
    securityClass = record.hSecurity;
    parent = record.hParentFolder;
  }
  return securityClass;
}

int32_t VSecurityChecks::FolderRecordSecurity(const VSecuredObjects::Folder& folder, bool& failed) {
  int32_t securityClass = 0;
  // The generation is taken after the cache miss and before the walk's reads, so a clear during
  // the walk discards what is stored.
  if (m_cache.LookupFolderClass(VFolderHandle(folder.hFolder), securityClass)) return securityClass;
  const std::uint64_t generation = m_cache.GetGeneration();
  securityClass = ResolveFolderSecurity(folder, failed);
  // A class found through a failed read is no fact to keep.
  if (!failed) m_cache.StoreFolderClass(VFolderHandle(folder.hFolder), securityClass, generation);
  return securityClass;
}

int32_t VSecurityChecks::GetFolderSecurity(const VFolderHandle& folder) {
  bool failed = false;
  return FolderSecurity(folder, failed);
}

int32_t VSecurityChecks::FolderSecurity(const VFolderHandle& folder, bool& failed) {
  int32_t securityClass = 0;
  if (m_cache.LookupFolderClass(folder, securityClass)) return securityClass;
  const std::uint64_t generation = m_cache.GetGeneration();
  if (folder.GetValue() == -1) return 0;
  VSecuredObjects::Folder record;
  bool found = false;
  if (!m_objects.ReadFolder(folder.GetValue(), record, found)) {
    failed = true;
    return 0;
  }
  // A missing folder answers 0 without caching it, unlike a missing parent met during the walk.
  if (!found) return 0;
  securityClass = ResolveFolderSecurity(record, failed);
  if (!failed) m_cache.StoreFolderClass(folder, securityClass, generation);
  return securityClass;
}

int32_t VSecurityChecks::GetDocumentSecurity(const VDocumentHandle& document, int32_t subVersion) {
  bool failed = false;
  return DocumentSecurity(document, subVersion, failed);
}

int32_t VSecurityChecks::DocumentSecurity(const VDocumentHandle& document, int32_t subVersion, bool& failed) {
  int32_t securityClass = 0;
  // The cache is keyed by document alone, so a cached class answers for any subVersion, which
  // reaches only the read.
  if (m_cache.LookupDocumentClass(document, securityClass)) return securityClass;
  const std::uint64_t generation = m_cache.GetGeneration();
  VSecuredObjects::Document record;
  bool found = false;
  if (!m_objects.ReadDocument(document.GetValue(), subVersion, record, found)) {
    failed = true;
    return 0;
  }
  if (!found) return 0;
  securityClass = record.hSecurity;
  // The real parent, not a folder the document is linked into.
  if (securityClass == 0) securityClass = FolderSecurity(VFolderHandle(record.hParentFolder), failed);
  // A class of 0 from a walk that ended without one is cached too; only a failure keeps it out.
  if (!failed) m_cache.StoreDocumentClass(document, securityClass, generation);
  return securityClass;
}

std::uint64_t VSecurityChecks::ClassGeneration() const {
  return m_cache.GetGeneration();
}

void VSecurityChecks::StoreDocumentSecurity(const VSecuredObjects::Document& document, std::uint64_t generation) {
  const VDocumentHandle handle(document.hDocument);
  int32_t securityClass = 0;
  // An already cached class is kept. The caller's generation, taken before its own read, stamps
  // the new one, while the folder walk stamps the folder class with its own.
  if (m_cache.LookupDocumentClass(handle, securityClass)) return;
  securityClass = document.hSecurity;
  bool failed = false;
  if (securityClass == 0) securityClass = FolderSecurity(VFolderHandle(document.hParentFolder), failed);
  if (!failed) m_cache.StoreDocumentClass(handle, securityClass, generation);
}

bool VSecurityChecks::IsDocumentSecurityCached(const VDocumentHandle& document) {
  int32_t securityClass = 0;
  return m_cache.LookupDocumentClass(document, securityClass);
}

int32_t VSecurityChecks::GetCombinedRight(const std::vector<int32_t>& principals, const VSecRightList& list) {
  int32_t result = 0;
  // Principals form the outer loop, so when two principals match, the entry of the one later in
  // `principals` stands; a deny returns at once wherever it is met.
  for (int32_t principal : principals) {
    for (const VSecRightStruct& entry : list) {
      if (entry.hUserGroup != principal) continue;
      result = entry.UGRight;
      if (result == VSecRightStruct::kDeny) return result;
    }
  }
  return result;
}

bool VSecurityChecks::GetRightsVectorForUser(int32_t securityClass, int32_t principal, int8_t rights[10]) {
  // The Administrator gets 1 for every right without any read.
  if (principal == VPrincipals::ADMINISTRATOR_USER) {
    std::memset(rights, 1, VSecRights::kCount);
    return true;
  }
  VSecClassInfo record;
  // The class and the principals come straight from VSecurityDB, not through the cache; if either
  // read fails, the answer is false and `rights` is left untouched.
  if (!m_store.LoadSecClassInfo(securityClass, record)) return false;
  std::vector<int32_t> principals;
  if (!m_store.GetPrincipals(principal, principals)) return false;
  // Each index names a right flag, and the class's list for that flag is combined over all the
  // principals.
  for (int index = 0; index < VSecRights::kCount; ++index)
    rights[index] =
        static_cast<int8_t>(GetCombinedRight(principals, *record.GetRightList(VSecRights::RightIndexToFlag(index))));
  return true;
}

bool VSecurityChecks::GetCachedRightsVector(int32_t securityClass, int32_t principal, int8_t rights[10]) {
  VCacheSecurityRightsInfo cached;
  if (m_cache.LookupRightsVector(securityClass, principal, cached)) {
    std::memcpy(rights, cached.Rights, VSecRights::kCount);
    return true;
  }
  // Taken before the reads, so a clear during them discards the stored vector; a failed
  // computation stores nothing.
  const std::uint64_t generation = m_cache.GetGeneration();
  if (!GetRightsVectorForUser(securityClass, principal, rights)) return false;
  std::memcpy(cached.Rights, rights, VSecRights::kCount);
  m_cache.StoreRightsVector(securityClass, principal, cached, generation);
  return true;
}
