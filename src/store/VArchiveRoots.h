#pragma once
// VArchiveRoots: whether a storage root found at start (the main document
// folder or a volume's root, an existing folder) is the archive's own. On
// Linux an unmounted volume's mount point is an empty folder, not a missing
// one, and another archive's folder may be mounted in its place: files
// stored into either would vanish from view, or mix with another archive's,
// once the right volume is back.
//
// A root whose identity file (VStorageRootIdentity) names the archive is
// its own. A root the archive's database recorded as marked
// (VArchiveIdentity) that does not is refused, whatever the rows name
// there: it was unmounted, replaced or emptied. Otherwise (a root never
// marked, or an archive of a server that kept no record) the archive's rows
// decide: a sample of the files they name on the root (spread over its
// rows, at most kSample) is looked for there, each by its path and length.
//   - The rows name no file there: the root is new to the archive (a new
//     archive's folder, a volume not used yet) and takes the archive's
//     identity; when it names other archives already, it is another
//     archive's (kForeign), which the start takes only where the operator
//     said to share it: then each archive keeps its identity there.
//   - Some of the sample is there: the root is the archive's, made before
//     identities were kept (or shared with another archive): it is adopted
//     and takes the identity. Files missing from it are left to the
//     lost-file search, as ever.
//   - None of the sample is there: the folder is not the one the rows
//     name (an empty mount point, another archive's folder).
// An identity file that cannot be read, or a database that cannot say what
// the rows name, decides nothing: the root is refused.
//
// A volume moved to another path is found by its files (MatchMoved): a
// root no row names yet that holds most of the sample of the files rows
// name under a path no configured volume has, and whose identity file names
// no other archive.
//
// Check, Probe and MatchMoved only read. Stateless over the stores given,
// which must outlive it; run at start-up.
#include <string>
#include <vector>

#include "store/VStoreResult.h"

class VDocumentVersions;
class VStoragePaths;

class VArchiveRoots {
 public:
  static constexpr int kSample = 64;

  enum class Verdict {
    kOwn,         // its identity file names the archive
    kNew,         // no identity file, and the rows name no file there
    kForeign,     // another archive's identity, and the rows name no file there
    kAdopted,     // no identity of the archive, and files the rows name are there
    kEmpty,       // no identity file, and none of the files the rows name is there
    kOther,       // another archive's identity, and none of the archive's files
    kLost,        // recorded as marked, but its identity file does not name the archive
    kUnreadable,  // the identity file cannot be read
    kNoAnswer     // the database could not say which files the rows name there
  };
  struct Finding {
    Verdict verdict = Verdict::kNoAnswer;
    int sampled = 0;  // files of the sample that belong below the root
    int present = 0;  // of them, found there with their length
    bool others = false;  // its identity file names other archives (beside it, for kOwn)
    bool denied = false;  // kUnreadable for want of access rights
    std::string why;      // kUnreadable: the file and its fault
  };

  VArchiveRoots(VDocumentVersions& versions, const VStoragePaths& paths) : m_versions(versions), m_paths(paths) {}

  // The root `root` (POSIX, ending in '/') that rows name `volumePath`
  // ("" for the main folder), for the archive `identity`; `marked`: the
  // database recorded the root as marked. What was found; a database
  // failure is the answer then, the finding kNoAnswer.
  VStoreResult Check(const std::string& identity, const std::string& volumePath, const std::string& root,
                     bool marked, Finding& finding);
  // How many of a sample of the files rows name on `volumePath` are below
  // `root` (sampled, present): whether `root` holds a volume the rows know
  // by another path.
  VStoreResult Probe(const std::string& volumePath, const std::string& root, Finding& finding);

  // A volume root no row names yet, by its volume path and its POSIX root.
  struct Candidate {
    std::string volumePath;
    std::string root;
  };
  // The candidate holds found.present of the found.sampled files of the
  // sample of the files rows name under `from`.
  struct Match {
    size_t candidate = 0;  // index into the candidates given
    std::string from;      // the volume path the rows name
    Finding found;
  };
  // Which of `candidates` holds the volume that rows name by one of
  // `paths`: each pairing whose root holds more than half of the path's
  // sample, the best share first; each candidate and path in one pairing at
  // most (`moved`). A root whose identity file names another archive than
  // `identity` (or cannot be read) is none. `partial`: for each root not
  // taken that held some of a path's sample but not most (whether or not
  // that path was found whole at another root), its best such pairing, for
  // the operator to hear of.
  VStoreResult MatchMoved(const std::string& identity, const std::vector<Candidate>& candidates,
                          const std::vector<std::string>& paths, std::vector<Match>& moved,
                          std::vector<Match>& partial);

 private:
  VDocumentVersions& m_versions;
  const VStoragePaths& m_paths;
};
