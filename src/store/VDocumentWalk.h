#pragma once
// VDocumentWalk: the checks of one walk over many documents' keys (the hits
// of a full-text search, best first), which needs of each key only whether
// the user holds the rights on its document, which version it names beside
// the current one, and the document's home folder: what LoadByKey would
// answer, without building whole records for hits nobody reads.
//
// ReadAhead takes those few columns (a brief) of a run of keys from the
// document cache's briefs, and reads the others with one statement
// (VDocumentRecords::LoadCurrentBriefsFromDB), putting them into the briefs
// with the document generation taken before the read; Check then answers
// from them, the effective class taken from the columns (a walk's documents
// would only churn the document-class cache). A key the run did not read
// goes through VDocumentRecords::LoadByKey, as before: a document whose
// record and class are cached, a key of an older version, a document
// without a current version or whose rows are gone (its load reports it and
// takes its key out of the index), a document read once already, and every
// key after a failed read. No brief ever becomes a record of the record
// caches, whose records are whole.
//
// One thread; one walk (a search). The records and checks given must
// outlive this object.
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/VDocumentRecords.h"
#include "wire/VFolderHandle.h"

class VEventHandler;
class VSecurityChecks;
class VURL;

class VDocumentWalk {
 public:
  // What a passed check tells of the key's version, as the record that
  // LoadByKey loads holds it.
  struct Found {
    int32_t hSubVersion = 0;
    int32_t hCurrentSubVersion = 0;
    VFolderHandle hParentFolder{-1};
  };

  // Checks `rights` (0: none) for `user`, as LoadByKey(key, user, rights,
  // true, false, ...) does.
  VDocumentWalk(VDocumentRecords& records, VSecurityChecks& checks, int32_t user, int32_t rights);
  VDocumentWalk(const VDocumentWalk&) = delete;
  VDocumentWalk& operator=(const VDocumentWalk&) = delete;

  // Reads ahead for keys about to be checked.
  void ReadAhead(const std::vector<VURL>& keys, VEventHandler& reporter);
  // How a key fared: its version found and the rights held (`out` then
  // describes it); refused (no such document or version, or the rights not
  // held): the key is passed over; or the database failed while reading
  // or checking it (reported to `reporter`, number 1): the walk cannot tell
  // whether the user may see it, so it is no answer at all.
  enum class Verdict { Passed, Refused, Failed };
  Verdict Check(const VURL& key, VEventHandler& reporter, Found& out);

 private:
  VDocumentRecords& m_records;
  VSecurityChecks& m_checks;
  const int32_t m_user;
  const int32_t m_rights;
  std::unordered_map<int32_t, VDocumentRecords::Brief> m_briefs;  // by document
  std::unordered_set<int32_t> m_asked;                            // documents read ahead
};
