// Which root holds a volume moved to another path, on both databases: the
// one that holds most of the sample of the files the rows name under the
// old path, whatever its place among the candidates, and never a root that
// carries another archive's identity.
#include "store/VArchiveRoots.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/DocumentFixture.h"
#include "store/VArchiveIdentity.h"
#include "store/VDocumentVersions.h"
#include "store/VStorageRootIdentity.h"

namespace fs = std::filesystem;

namespace {

class MovedVolumes : public DocumentFixture {
 protected:
  VDocumentVersions versions{db, documentCache, paths};
  VArchiveRoots roots{versions, paths};
};

TEST_P(MovedVolumes, AMovedVolumeIsTheRootHoldingMostOfItsSampleAndNeverAnotherArchives) {
  constexpr int kFiles = VArchiveRoots::kSample;
  for (int i = 0; i < kFiles; ++i) {
    StoredFile file;
    file.stored = "20240131\\m" + std::to_string(i) + ".doc";
    file.size = 1;
    AddVersion(1000 + i, 1, file, "OLD\\");
  }
  const std::string ours = VArchiveIdentity::Make(), other = VArchiveIdentity::Make();
  struct Root {
    const char* folder;
    int holds;               // the first files of the sample it holds
    std::string identities;  // its identity file ("": none)
  };
  struct Case {
    const char* name;
    std::vector<Root> candidates;
    int moved;           // the candidate taken, -1 for none
    int partialHolding;  // what the best one left out holds, 0 for none said
  } cases[] = {
      {"one file of the sample", {{"A", 1, ""}}, -1, 1},
      {"a later candidate holding them all, the first one said", {{"A", 1, ""}, {"B", kFiles, ours + "\n"}}, 1, 1},
      {"half of them", {{"C", kFiles / 2, ""}}, -1, kFiles / 2},
      {"most of them", {{"D", kFiles / 2 + 1, ""}}, 0, 0},
      {"another archive's root holding them all", {{"E", kFiles, other + "\n"}}, -1, 0},
      {"a root shared with another archive", {{"F", kFiles, ours + "\n" + other + "\n"}}, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<VArchiveRoots::Candidate> candidates;
    for (const Root& root : c.candidates) {
      const std::string folder = dir.File(std::string(root.folder) + "/");
      fs::create_directories(folder + "20240131");
      for (int i = 0; i < root.holds; ++i)
        TempDir::WriteFile(folder + "20240131/m" + std::to_string(i) + ".doc", "x");
      if (!root.identities.empty()) TempDir::WriteFile(folder + VStorageRootIdentity::kFileName, root.identities);
      candidates.push_back({std::string(root.folder) + "\\", folder});
    }
    std::vector<VArchiveRoots::Match> moved, partial;
    ASSERT_TRUE(roots.MatchMoved(ours, candidates, {"OLD\\"}, moved, partial).IsOk());
    if (c.moved < 0) {
      EXPECT_TRUE(moved.empty());
    } else {
      ASSERT_EQ(moved.size(), 1u);
      EXPECT_EQ(moved[0].candidate, static_cast<size_t>(c.moved));
      EXPECT_EQ(moved[0].from, "OLD\\");
      EXPECT_EQ(moved[0].found.present, c.candidates[c.moved].holds);
    }
    if (c.partialHolding == 0) {
      EXPECT_TRUE(partial.empty());
    } else {
      ASSERT_EQ(partial.size(), 1u);
      EXPECT_EQ(partial[0].found.present, c.partialHolding);
      EXPECT_EQ(partial[0].found.sampled, kFiles);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, MovedVolumes, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
