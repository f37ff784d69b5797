#pragma once
// VSecurityChecks: whether a user holds a rights mask on a document or a
// folder, and the rights of a principal under a class.
//
// The effective class of an object is its own class; a folder without one
// inherits from its parent folders (at most 1000 of them; a parent link that
// comes back to a folder already met ends the walk), the root folder and
// everything that inherits up to it have the default class 1; a document
// without one has its real parent folder's. An effective class of 0 (the
// walk ended without a class, or an object that cannot be read) refuses
// every check but those of the Administrator (user 5, who passes every
// document and folder check; CheckRight itself refuses class 0 to anyone).
// A check whose reads failed (a database failure, not a missing row) refuses
// with the failure: it sends number 1 (ERR_DATABASE) to `reporter`, and
// nothing it derived is cached, so the next check reads again.
//
// A mask is granted when one single principal of the user (the user, the
// all-users group, the user's groups) is allowed every right of it and no
// principal is denied any of them: a deny wins over any allow.
//
// Decisions, classes, principal lists, effective classes and right vectors
// are cached in the security cache; the decision for one {class, user, mask}
// is computed under that key's lock, with a second look-up inside it, so it
// is computed once at a time while other keys go on in parallel. Whoever
// changes classes, right lists, object classes or memberships clears the
// cache (VSecurityCache), and no value read before the change survives it.
//
// Reporting: `reporter` is the calling thread's event handler (a session's,
// through its command context), or null on a thread that reports nothing.
// A refused check with the log or report flag writes a record of type 3
// with the text of code 600 in the session's language and number 600. A
// refusal that only sets the thread's code (folder types, a folder check
// with report) sends a quiet record (type 2) of that number, and
// `refusal`, when given, receives the code (600 or 314).
//
// Thread rules: any thread at any time; every member guards itself. All the
// objects given must outlive this one.
#include <cstdint>
#include <vector>

#include "base/ErrorCodes.h"
#include "store/VSecuredObjects.h"
#include "wire/VDocumentHandle.h"
#include "wire/VFolderHandle.h"
#include "wire/VSecRightStruct.h"

class VEventHandler;
class VLockTables;
class VSecurityCache;
class VSecurityDB;
class VURL;

class VSecurityChecks {
 public:
  // The longest chain of parent folders an inheritance walk follows.
  static constexpr int kMaxParents = 1000;
  VSecurityChecks(VSecurityDB& store, VSecurityCache& cache, VLockTables& locks, VSecuredObjects& objects);
  VSecurityChecks(const VSecurityChecks&) = delete;
  VSecurityChecks& operator=(const VSecurityChecks&) = delete;

  // The decision of a mask against a class. With `log`, a refusal of any
  // mask but 8 (view) writes the refusal record.
  bool CheckRight(int32_t securityClass, int32_t user, int32_t mask, bool log, VEventHandler* reporter);
  // A document by handle; refusals are logged.
  bool CheckDocumentRight(const VDocumentHandle& document, int32_t user, int32_t mask, VEventHandler* reporter);
  // A folder by handle: its record decides (CheckFolderRecordRight).
  bool CheckFolderRight(const VFolderHandle& folder, int32_t user, int32_t mask, bool report, VEventHandler* reporter,
                        int32_t* refusal = nullptr);
  // A loaded folder: mask 0 and user 5 pass; then the folder type refusals
  // (no-create refuses RONCN, system and no-delete refuse ROND: 600; system
  // refuses RONRM: 314); then the class.
  bool CheckFolderRecordRight(const VSecuredObjects::Folder& folder, int32_t user, int32_t mask, bool report,
                              VEventHandler* reporter, int32_t* refusal = nullptr);
  // A loaded document (only its handle is read). The class check logs its
  // refusal; with `report` a second record follows.
  bool CheckDocumentRecordRight(const VSecuredObjects::Document& document, int32_t user, int32_t mask, bool report,
                                VEventHandler* reporter);
  // A document whose own class and real parent the caller has just read:
  // as CheckDocumentRecordRight, with the effective class taken from them
  // (a class of its own, else its folder's) instead of the document-class
  // cache, which a walk over many documents would only churn.
  bool CheckReadDocumentRight(const VSecuredObjects::Document& document, int32_t user, int32_t mask, bool report,
                              VEventHandler* reporter);
  // An object key: a document key ('D') or a folder key ('F'); any other
  // key, or one whose handle cannot be read, is refused.
  bool CheckObjectRight(const VURL& key, int32_t user, int32_t mask, bool report, VEventHandler* reporter,
                        int32_t* refusal = nullptr);

  // Effective classes (0: none).
  int32_t GetFolderSecurity(const VFolderHandle& folder);
  int32_t GetDocumentSecurity(const VDocumentHandle& document, int32_t subVersion);
  // For a caller that reads documents' rows itself: the security cache's
  // generation, to be taken before the read, and the effective class of a
  // document so read, cached as GetDocumentSecurity caches it (unless the
  // generation has moved on since, or a class is cached already).
  std::uint64_t ClassGeneration() const;
  void StoreDocumentSecurity(const VSecuredObjects::Document& document, std::uint64_t generation);
  // Whether the document's effective class is cached.
  bool IsDocumentSecurityCached(const VDocumentHandle& document);

  // The ten rights (bit order: 1 allow, -1 deny, 0 not set) of a principal
  // under a class, for the security reports; false when the class or the
  // principal's groups cannot be read. The cached form keeps what it computed.
  bool GetRightsVectorForUser(int32_t securityClass, int32_t principal, int8_t rights[10]);
  bool GetCachedRightsVector(int32_t securityClass, int32_t principal, int8_t rights[10]);
  // Any deny of any principal gives -1; otherwise the value of the last
  // matching entry (later principals win); 0 when none matches.
  static int32_t GetCombinedRight(const std::vector<int32_t>& principals, const VSecRightList& list);

 private:
  // The effective classes as above; `failed` is set when a read failed on
  // the way, and then nothing is cached: the class answered (0) stands for
  // that failure alone.
  int32_t ResolveFolderSecurity(const VSecuredObjects::Folder& folder, bool& failed);
  int32_t FolderSecurity(const VFolderHandle& folder, bool& failed);
  int32_t DocumentSecurity(const VDocumentHandle& document, int32_t subVersion, bool& failed);
  // The effective class of a loaded folder, cached by folder.
  int32_t FolderRecordSecurity(const VSecuredObjects::Folder& folder, bool& failed);
  // A document's check once its effective class is known.
  bool CheckDocumentClass(int32_t securityClass, int32_t user, int32_t mask, bool report, VEventHandler* reporter);
  static void SetCode(int32_t code, VEventHandler* reporter, int32_t* refusal);
  static void LogRefusal(VEventHandler* reporter);

  VSecurityDB& m_store;
  VSecurityCache& m_cache;
  VLockTables& m_locks;
  VSecuredObjects& m_objects;
};
