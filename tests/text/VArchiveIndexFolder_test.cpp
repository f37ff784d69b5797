#include "text/VArchiveIndexFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "text/VFullTextIndexClient.h"

namespace {

const std::string kSqlite = "Database file main.mdb";
const std::string kPostgres = "ODBC data source dokara";

// Opens the index of `archive` below the setting's folder, lets `work` use
// it, and closes it again, as one server run does.
template <class Work>
std::string RunOn(const std::string& setting, const std::string& archive, Work work) {
  std::string error;
  const std::string folder = VArchiveIndexFolder::Choose(setting, archive, error);
  EXPECT_FALSE(folder.empty()) << error;
  VFullTextIndexClient client;
  EXPECT_TRUE(client.Start(folder, error)) << error;
  work(client);
  client.Disconnect();
  return folder;
}

void Add(VFullTextIndexClient& client, const std::string& key, const std::string& text) {
  std::string error;
  ASSERT_TRUE(client.IndexText(text, key, error)) << error;
  ASSERT_TRUE(client.Commit(error)) << error;
}

std::vector<std::string> Keys(VFullTextIndexClient& client, const std::string& word) {
  std::vector<FullTextHit> hits;
  std::string error;
  EXPECT_TRUE(client.SearchWord(word, hits, 10, error)) << error;
  std::vector<std::string> keys;
  for (const FullTextHit& hit : hits) keys.push_back(hit.GetKey());
  return keys;
}

// Switching a server folder between two databases and back: each archive
// finds its own entries and never the other's, and none is lost.
TEST(ArchiveIndexFolder, EachArchiveKeepsItsOwnIndexAcrossSwitches) {
  TempDir dir;
  const std::string setting = dir.File("FTINDEX") + "/";
  const std::string first = RunOn(setting, kSqlite, [](VFullTextIndexClient& c) { Add(c, "D1", "накладная alpha"); });
  EXPECT_EQ(first, setting);
  EXPECT_EQ(TempDir::ReadFile(dir.File("FTINDEX/archive.id")), kSqlite + "\n");

  const std::string second = RunOn(setting, kPostgres, [](VFullTextIndexClient& c) {
    EXPECT_TRUE(Keys(c, "alpha").empty());
    Add(c, "D1", "договор beta");
  });
  EXPECT_NE(second, first);
  EXPECT_EQ(second.rfind(dir.File("FTINDEX-"), 0), 0u) << second;

  struct Case {
    const std::string* archive;
    const std::string* folder;
    const char* own;
    const char* other;
  } cases[] = {{&kSqlite, &first, "alpha", "beta"}, {&kPostgres, &second, "beta", "alpha"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.archive);
    const std::string again = RunOn(setting, *c.archive, [&](VFullTextIndexClient& client) {
      EXPECT_EQ(Keys(client, c.own), std::vector<std::string>{"D1"});
      EXPECT_TRUE(Keys(client, c.other).empty());
    });
    EXPECT_EQ(again, *c.folder);
  }
}

// An index made before identities were kept belongs to the first archive
// that opens it, with everything in it.
TEST(ArchiveIndexFolder, AnIndexWithoutIdentityIsKeptByTheFirstArchive) {
  TempDir dir;
  const std::string setting = dir.File("FTINDEX");
  {
    VFullTextIndexClient client;
    std::string error;
    ASSERT_TRUE(client.Start(setting, error)) << error;
    Add(client, "D7", "старый индекс gamma");
    client.Disconnect();
  }
  const std::string folder = RunOn(setting, kPostgres, [](VFullTextIndexClient& c) {
    EXPECT_EQ(Keys(c, "gamma"), std::vector<std::string>{"D7"});
  });
  EXPECT_EQ(folder, setting);
  EXPECT_EQ(TempDir::ReadFile(dir.File("FTINDEX/archive.id")), kPostgres + "\n");
}

// What the service's unit names: the folder Choose gives each archive,
// found without making or stamping any.
TEST(ArchiveIndexFolder, FindNamesTheFolderChooseGivesAndMakesNothing) {
  TempDir dir;
  const std::string setting = dir.File("FTINDEX") + "/";
  EXPECT_EQ(VArchiveIndexFolder::Find(setting, kSqlite), setting);
  EXPECT_FALSE(std::filesystem::exists(dir.File("FTINDEX")));
  std::string error;
  ASSERT_EQ(VArchiveIndexFolder::Choose(setting, kSqlite, error), setting) << error;
  const std::string other = VArchiveIndexFolder::Find(setting, kPostgres);
  EXPECT_NE(other, setting);
  EXPECT_FALSE(std::filesystem::exists(other));
  EXPECT_EQ(VArchiveIndexFolder::Choose(setting, kPostgres, error), other);
  EXPECT_EQ(VArchiveIndexFolder::Find(setting, kPostgres), other);
}

}  // namespace
