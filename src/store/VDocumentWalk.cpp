#include "store/VDocumentWalk.h"

#include "base/ErrorCodes.h"
#include "store/VDocumentCache.h"
#include "store/VFolderCaller.h"
#include "store/VSecuredObjects.h"
#include "store/VSecurityChecks.h"
#include "wire/VURL.h"

VDocumentWalk::VDocumentWalk(VDocumentRecords& records, VSecurityChecks& checks, int32_t user, int32_t rights)
    : m_records(records), m_checks(checks), m_user(user), m_rights(rights) {}

void VDocumentWalk::ReadAhead(const std::vector<VURL>& keys, VEventHandler& reporter) {
  VDocumentCache& cache = m_records.Cache();
  std::vector<VDocumentHandle> documents;
  for (const VURL& key : keys) {
    VDocumentHandle document;
    if (!key.GetDocument(document)) continue;
    int32_t version = 0;
    key.GetVersion(version);
    if (m_asked.count(document.GetValue()) != 0) continue;
    // A cached brief, or a cached record and class, answer without a read.
    VDocumentBrief cached;
    if (cache.GetBrief(document, cached)) {
      m_briefs[document.GetValue()] = VDocumentRecords::Brief{document, cached.hCurrentSubVersion, cached.hSecurity,
                                                              VFolderHandle(cached.hParentFolder)};
      continue;
    }
    if (cache.Contains(document, version) && m_checks.IsDocumentSecurityCached(document)) continue;
    m_asked.insert(document.GetValue());
    documents.push_back(document);
  }
  if (documents.empty()) return;
  // Taken before the read: a brief of a document changed since is not kept.
  const std::uint64_t generation = cache.GetBriefGeneration();
  std::vector<VDocumentRecords::Brief> briefs;
  if (!m_records.LoadCurrentBriefsFromDB(documents, reporter, briefs)) return;
  for (const VDocumentRecords::Brief& brief : briefs) {
    m_briefs[brief.hDocument.GetValue()] = brief;
    cache.PutBrief(brief.hDocument,
                   VDocumentBrief{brief.hCurrentSubVersion, brief.hSecurity, brief.hParentFolder.GetValue()},
                   generation);
  }
}

VDocumentWalk::Verdict VDocumentWalk::Check(const VURL& key, VEventHandler& reporter, Found& out) {
  VDocumentHandle document;
  if (!key.GetDocument(document)) return Verdict::Refused;
  int32_t version = 0;
  key.GetVersion(version);
  const auto brief = m_briefs.find(document.GetValue());
  if (brief != m_briefs.end() && (version == 0 || version == brief->second.hCurrentSubVersion)) {
    const VDocumentRecords::Brief& b = brief->second;
    // The current version, as a load of this key would read it.
    out.hSubVersion = b.hCurrentSubVersion;
    out.hCurrentSubVersion = b.hCurrentSubVersion;
    out.hParentFolder = b.hParentFolder;
    if (m_rights == 0) return Verdict::Passed;
    // Notes a failed read of the check; a granted check reports nothing, so
    // this costs a hit no more than the check itself.
    VFolderCaller noting(0, &reporter);
    if (m_checks.CheckReadDocumentRight(VDocumentRecords::Secured(b.hDocument, b.hSecurity, b.hParentFolder), m_user,
                                        m_rights, false, &noting))
      return Verdict::Passed;
    return noting.Code() == ERR_DATABASE ? Verdict::Failed : Verdict::Refused;
  }
  VCacheDocumentInfo record;
  const VStoreResult loaded = m_records.LoadByKey(key, m_user, m_rights, true, false, reporter, record);
  if (!loaded) return loaded.IsDatabaseFailure() ? Verdict::Failed : Verdict::Refused;
  out.hSubVersion = record.hSubVersion;
  out.hCurrentSubVersion = record.hCurrentSubVersion;
  out.hParentFolder = record.hParentFolder;
  return Verdict::Passed;
}
