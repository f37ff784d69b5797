#include "store/VArchiveRoots.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/FileUtils.h"
#include "store/VDocumentVersions.h"
#include "store/VStoragePaths.h"
#include "store/VStorageRootIdentity.h"

VStoreResult VArchiveRoots::Check(const std::string& identity, const std::string& volumePath, const std::string& root,
                                  bool marked, Finding& finding) {
  finding = Finding{};
  std::vector<std::string> identities;
  int fault = 0;
  const VStorageRootIdentity::State state = VStorageRootIdentity::Read(root, identities, finding.why, &fault);
  if (state == VStorageRootIdentity::State::kUnreadable) {
    finding.verdict = Verdict::kUnreadable;
    finding.denied = fault == EACCES || fault == EPERM;
    return VStoreResult::Ok();
  }
  for (const std::string& named : identities) finding.others = finding.others || named != identity;
  if (std::find(identities.begin(), identities.end(), identity) != identities.end()) {
    finding.verdict = Verdict::kOwn;
    return VStoreResult::Ok();
  }
  if (marked) {
    finding.verdict = Verdict::kLost;
    return VStoreResult::Ok();
  }
  const VStoreResult asked = Probe(volumePath, root, finding);
  if (!asked.IsOk()) {
    finding.verdict = Verdict::kNoAnswer;
    return asked;
  }
  if (finding.sampled == 0)
    finding.verdict = Verdict::kNew;
  else if (finding.present > 0)
    finding.verdict = Verdict::kAdopted;
  else
    finding.verdict = finding.others ? Verdict::kOther : Verdict::kEmpty;
  return VStoreResult::Ok();
}

VStoreResult VArchiveRoots::Probe(const std::string& volumePath, const std::string& root, Finding& finding) {
  finding.sampled = finding.present = 0;
  std::vector<VDocumentVersions::StoredFile> sample;
  const VStoreResult asked = m_versions.SampleStoredFilesOn(volumePath, kSample, sample);
  if (!asked.IsOk()) return asked;
  for (const VDocumentVersions::StoredFile& file : sample) {
    std::string path, ignored;
    if (volumePath.empty()) {
      std::string rowRoot;
      if (!m_paths.Resolve(volumePath, file.storedPath, rowRoot, path, ignored)) continue;
    } else {
      std::string relative;
      if (!VStoragePaths::CheckRelative(file.storedPath, relative, ignored)) continue;
      path = root + relative;
    }
    // A row of an older server may name a file below the server folder
    // rather than below this root.
    if (path.compare(0, root.size(), root) != 0) continue;
    ++finding.sampled;
    uint64_t length = 0;
    if (GetFileSize(path.c_str(), length) && (file.size == 0 || length == file.size)) ++finding.present;
  }
  return VStoreResult::Ok();
}
