// The archive's identity on either database, and the identity file of a
// storage root: what the start-up decides a storage folder by.
#include "store/VArchiveIdentity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/VStorageRootIdentity.h"
#include "support/ArchiveDb.h"
#include "support/TempDir.h"

namespace {

class ArchiveIdentityConcurrent : public ::testing::TestWithParam<DbBackend> {};

// Starts that meet on one database (two server folders on one data source)
// end with one identity, the first stored; a database that cannot answer
// says so and stores nothing.
TEST_P(ArchiveIdentityConcurrent, AnArchiveKeepsTheFirstIdentityStoredWhoeverStoresAtOnce) {
  SKIP_WITHOUT_BACKEND(GetParam());
  ArchiveDb archive(GetParam().file);
  VArchiveIdentity store(archive.db);
  // The outputs start non-empty and true so that the checks below prove Read clears both when the
  // archive holds no identity yet.
  std::string identity = "left over";
  bool found = true;
  ASSERT_TRUE(store.Read(identity, found).IsOk());
  EXPECT_FALSE(found);
  EXPECT_EQ(identity, "");

  constexpr int kStarts = 6;
  std::vector<std::string> kept(kStarts);
  std::vector<std::thread> starts;
  for (int t = 0; t < kStarts; ++t) {
    // Each identity is made before its thread starts, so kept[t] holds the one start t offers;
    // which start reaches the database first is left to the scheduler.
    kept[t] = VArchiveIdentity::Make();
    starts.emplace_back([&store, &kept, t] { EXPECT_TRUE(store.Keep(kept[t]).IsOk()); });
  }
  for (auto& start : starts) start.join();
  ASSERT_TRUE(store.Read(identity, found).IsOk());
  EXPECT_TRUE(found);
  EXPECT_TRUE(VArchiveIdentity::IsIdentity(identity)) << identity;
  // Keep takes kept[t] and, as this check shows, leaves in it the identity the archive holds, so
  // every start that lost the race ends with the winner's identity.
  for (const std::string& one : kept) EXPECT_EQ(one, identity);
  // Six starts at once still leave one row, not one per start.
  EXPECT_EQ(archive.Scalar("SELECT COUNT(*) FROM ArchiveIdentity"), 1);

  // With the table gone every statement fails: Read must answer a database failure with found
  // false, and Keep must fail too, not report an identity as kept.
  archive.Exec("DROP TABLE ArchiveIdentity");
  EXPECT_TRUE(store.Read(identity, found).IsDatabaseFailure());
  EXPECT_FALSE(found);
  std::string another = VArchiveIdentity::Make();
  EXPECT_TRUE(store.Keep(another).IsDatabaseFailure());
}

// Each test of the suite runs once per entry of kBackends, named by the backend's name.
INSTANTIATE_TEST_SUITE_P(Databases, ArchiveIdentityConcurrent, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArchiveIdentity, IdentitiesAreThirtyTwoHexDigitsAndDiffer) {
  std::set<std::string> made;
  for (int i = 0; i < 100; ++i) {
    const std::string identity = VArchiveIdentity::Make();
    EXPECT_TRUE(VArchiveIdentity::IsIdentity(identity)) << identity;
    made.insert(identity);
  }
  // A hundred calls give a hundred distinct identities.
  EXPECT_EQ(made.size(), 100u);
  // Refused in turn: empty, 31 digits, uppercase letters, 33 digits, a letter past f; so an
  // identity is exactly 32 lowercase hexadecimal digits.
  for (const char* not_one : {"", "0123456789abcdef0123456789abcde", "0123456789ABCDEF0123456789abcdef",
                              "0123456789abcdef0123456789abcdef0", "0123456789abcdef0123456789abcdeg"})
    EXPECT_FALSE(VArchiveIdentity::IsIdentity(not_one)) << not_one;
}

// What a root's file may hold, as the start-up reads it.
TEST(StorageRootIdentity, AFileIsReadOnlyWhenEveryLineIsAnIdentityOrAComment) {
  TempDir dir;
  const std::string root = dir.Path() + "/";
  const std::string file = root + VStorageRootIdentity::kFileName;
  const std::string a = VArchiveIdentity::Make(), b = VArchiveIdentity::Make();
  using State = VStorageRootIdentity::State;
  struct Case {
    const char* name;
    // The loop writes no file for "-", so this case reads a missing file.
    std::string content;  // "-": no file
    State state;
    std::vector<std::string> identities;
  } cases[] = {
      {"no file", "-", State::kAbsent, {}},
      {"one", "# comment\n" + a + "\n", State::kRead, {a}},
      {"two, Windows line ends, no last line end", a + "\r\n\r\n" + b, State::kRead, {a, b}},
      {"comments only", "# nothing\n", State::kRead, {}},
      {"another line", a + "\nwhatever\n", State::kUnreadable, {}},
      {"a NUL byte", a + std::string(1, '\0') + "\n", State::kUnreadable, {}},
      {"longer than any identity file", std::string(VStorageRootIdentity::kMaxSize + 1, '#'), State::kUnreadable, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the file, so no case reads what the one before it wrote.
    std::filesystem::remove(file);
    if (c.content != "-") TempDir::WriteFile(file, c.content);
    std::vector<std::string> identities;
    std::string why;
    EXPECT_EQ(VStorageRootIdentity::Read(root, identities, why), c.state);
    EXPECT_EQ(identities, c.identities);
    if (c.state == State::kUnreadable) {
      // rfind with position 0 succeeds only at 0, so this checks that the reason begins with the
      // file's path and ": ".
      EXPECT_EQ(why.rfind(file + ": ", 0), 0u) << why;
    }
  }
  // A folder where the file should be cannot be read either.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  std::vector<std::string> identities;
  std::string why;
  EXPECT_EQ(VStorageRootIdentity::Read(root, identities, why), State::kUnreadable);

  // Random bytes never read as identities that are not there.
  std::mt19937 random(7);
  std::filesystem::remove(file);
  for (int round = 0; round < 500; ++round) {
    std::string content(random() % 200, '\0');
    // The literal has 21 characters plus its terminating NUL, so index 21 yields a NUL byte too;
    // seed 7 makes every run draw the same 500 files.
    for (char& c : content) c = "0123456789abcdef#\n\r x"[random() % 22];
    TempDir::WriteFile(file, content);
    identities.clear();
    // Only files Read accepts are checked; any other answer is skipped.
    if (VStorageRootIdentity::Read(root, identities, why) != State::kRead) continue;
    for (const std::string& one : identities) EXPECT_TRUE(VArchiveIdentity::IsIdentity(one)) << one;
  }
}

TEST(StorageRootIdentity, AddingNamesAnIdentityOnceAndKeepsTheOthers) {
  TempDir dir;
  const std::string root = dir.Path() + "/";
  const std::string a = VArchiveIdentity::Make(), b = VArchiveIdentity::Make();
  std::string why;
  // a is added three times and b once; the file still names each once, in the order first added.
  for (const std::string& identity : {a, a, b, a}) ASSERT_TRUE(VStorageRootIdentity::Add(root, identity, why)) << why;
  std::vector<std::string> identities;
  ASSERT_EQ(VStorageRootIdentity::Read(root, identities, why), VStorageRootIdentity::State::kRead);
  EXPECT_EQ(identities, (std::vector<std::string>{a, b}));
  // Add leaves no file with the .new suffix beside the identity file once it returns.
  EXPECT_FALSE(std::filesystem::exists(root + VStorageRootIdentity::kFileName + ".new"));
  // A file that is not an identity file is never written over.
  TempDir::WriteFile(root + VStorageRootIdentity::kFileName, "someone's notes\n");
  // The file holds a line that is neither an identity nor a comment, so Add refuses, and the
  // content stays as it was.
  EXPECT_FALSE(VStorageRootIdentity::Add(root, a, why));
  EXPECT_EQ(TempDir::ReadFile(root + VStorageRootIdentity::kFileName), "someone's notes\n");
}

}  // namespace
