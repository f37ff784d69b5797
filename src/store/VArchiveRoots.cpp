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
    finding.verdict = finding.others ? Verdict::kForeign : Verdict::kNew;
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

VStoreResult VArchiveRoots::MatchMoved(const std::string& identity, const std::vector<Candidate>& candidates,
                                       const std::vector<std::string>& paths, std::vector<Match>& moved,
                                       std::vector<Match>& partial) {
  moved.clear();
  partial.clear();
  std::vector<Match> held;
  for (size_t c = 0; c < candidates.size(); ++c) {
    // Another archive's root is never taken for this archive's volume: its
    // files are not this archive's to read, nor its cleaner's to remove.
    std::vector<std::string> identities;
    std::string why;
    if (VStorageRootIdentity::Read(candidates[c].root, identities, why) == VStorageRootIdentity::State::kUnreadable)
      continue;
    if (std::any_of(identities.begin(), identities.end(), [&](const std::string& one) { return one != identity; }))
      continue;
    for (const std::string& path : paths) {
      Match match{c, path, {}};
      const VStoreResult asked = Probe(path, candidates[c].root, match.found);
      if (!asked.IsOk()) return asked;
      if (match.found.present > 0) held.push_back(match);
    }
  }
  // The best share first (a whole sample before part of one), then the
  // larger sample.
  const auto better = [](const Match& a, const Match& b) {
    const long left = static_cast<long>(a.found.present) * b.found.sampled;
    const long right = static_cast<long>(b.found.present) * a.found.sampled;
    return left != right ? left > right : a.found.sampled > b.found.sampled;
  };
  std::stable_sort(held.begin(), held.end(), better);
  std::vector<bool> candidateTaken(candidates.size(), false);
  std::vector<bool> candidateSaid(candidates.size(), false);
  std::vector<std::string> pathsTaken;
  for (const Match& match : held) {
    if (candidateTaken[match.candidate]) continue;
    if (match.found.present * 2 <= match.found.sampled) {
      // Every pairing of a majority came before: a root holding only part
      // of a volume is said, once per root, also when the volume was found
      // whole elsewhere; it is never taken for that volume.
      if (!candidateSaid[match.candidate]) partial.push_back(match);
      candidateSaid[match.candidate] = true;
      continue;
    }
    if (std::find(pathsTaken.begin(), pathsTaken.end(), match.from) != pathsTaken.end()) continue;
    candidateTaken[match.candidate] = true;
    pathsTaken.push_back(match.from);
    moved.push_back(match);
  }
  return VStoreResult::Ok();
}
