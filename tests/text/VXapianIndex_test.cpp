#include "text/VXapianIndex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"
#include "text/VFullTextIndexClient.h"
#include "text/VTextAnalysis.h"
#include "text/VTextExtractor.h"

namespace {

const std::string kContract =
    "Договор поставки №12.\nПоставщик передаёт ТОВАР покупателю.\n"
    "The supplier DELIVERS the goods; deliveries are paid monthly.";
const std::string kLetter = "Письмо о поставках оборудования. Equipment delivered on time.";

// A started client over the embedded index in a temporary folder.
class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(client.Start(folder.File("index"), error)) << error;
  }
  void Add(const std::string& key, const std::string& text) {
    std::string error;
    ASSERT_TRUE(client.IndexText(text, key, error)) << error;
  }
  void Commit() {
    std::string error;
    ASSERT_TRUE(client.Commit(error)) << error;
  }
  std::vector<FullTextHit> Search(const std::string& query, int32_t max = 100) {
    std::vector<FullTextHit> hits;
    std::string error;
    EXPECT_TRUE(client.SearchWord(query, hits, max, error)) << error;
    return hits;
  }
  std::vector<std::string> Keys(const std::string& query) {
    std::vector<std::string> keys;
    for (const FullTextHit& hit : Search(query)) keys.push_back(hit.GetKey());
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  TempDir folder;
  VFullTextIndexClient client;
};

TEST_F(IndexTest, IndexedWordsAreFoundInAnyCaseAndFormWhereTheyStand) {
  Add("D1-V1", kContract);
  Add("D2-V3", kLetter);
  EXPECT_TRUE(Search("договор").empty()) << "nothing is visible before the commit";
  Commit();

  using Keys_ = std::vector<std::string>;
  EXPECT_EQ(Keys("ДОГОВОРА"), Keys_{"D1-V1"});
  EXPECT_EQ(Keys("поставка"), (Keys_{"D1-V1", "D2-V3"}));
  EXPECT_EQ(Keys("Delivered"), (Keys_{"D1-V1", "D2-V3"}));
  EXPECT_EQ(Keys("товары"), Keys_{"D1-V1"});
  EXPECT_EQ(Keys("поставка оборудованию"), Keys_{"D2-V3"}) << "every word must occur";
  EXPECT_EQ(Keys("постав*"), (Keys_{"D1-V1", "D2-V3"}));
  EXPECT_TRUE(Keys("отсутствует").empty());
  EXPECT_TRUE(Keys(" ,.; ").empty());

  // The position is where the word stands in the text, so the snippet that
  // search cuts there marks it.
  const std::vector<FullTextHit> hits = Search("PAID");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(kContract.compare(hits[0].Position, 4, "paid"), 0);
  std::string snippet;
  VTextAnalysis::GetHitSnippet(kContract, hits[0].Position, snippet, 40, 2, VTextExtractor().GetDelimiters());
  EXPECT_NE(snippet.find("{10}{u}{b}paid{n}"), std::string::npos) << snippet;
  const std::vector<FullTextHit> first = Search("поставщик товар");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(kContract.compare(first[0].Position, 9, "Поставщик"), 0) << "the earliest of the words";
}

TEST_F(IndexTest, RemoveReplaceAndClear) {
  Add("D1-V1", kContract);
  Add("D2-V3", kLetter);
  Commit();
  std::string error;
  ASSERT_TRUE(client.RemoveID("D2-V3", error)) << error;
  ASSERT_TRUE(client.RemoveID("D77-V1", error)) << "removing what is not there is no failure";
  Add("D1-V1", "совсем другой текст");
  Commit();
  EXPECT_TRUE(Search("оборудование").empty());
  EXPECT_TRUE(Search("договор").empty()) << "indexing a key again replaces its entry";
  EXPECT_EQ(Search("другой").size(), 1u);

  ASSERT_TRUE(client.ClearDataBase(error)) << error;
  EXPECT_TRUE(Search("другой").empty());
  ASSERT_TRUE(client.ReloadODBC(error)) << error;
  Add("D5-V1", kLetter);
  Commit();
  EXPECT_EQ(Search("equipment").size(), 1u);

  // A key that cannot come back in a 24-byte hit record is refused.
  EXPECT_FALSE(client.IndexText("text", "D2147483647-V21474836470", error));
  EXPECT_NE(error.find("IndexText вернул ошибку"), std::string::npos);
}

TEST_F(IndexTest, CommittedEntriesOutliveTheIndexObjectAndASecondWriterWaits) {
  Add("D1-V1", kContract);
  Commit();
  Add("D2-V1", kLetter);  // not committed: lost with a crash, kept by a clean close
  std::string error;
  auto second = VXapianIndex::Open(folder.File("index"), error);
  ASSERT_TRUE(second) << error;
  int32_t status = 0;
  std::string message;
  ASSERT_TRUE(second->IndexText("text", "D3-V1", status, message));
  EXPECT_EQ(status, IFullTextIndex::kBusy) << "one writer at a time";
  EXPECT_EQ(second->GetDocumentCount(), 1u);

  client.Disconnect();  // the first index closes and commits what it held
  ASSERT_TRUE(second->IndexText("text", "D3-V1", status, message)) << message;
  EXPECT_EQ(status, IFullTextIndex::kDone);
  ASSERT_TRUE(second->Commit(status, message));
  EXPECT_EQ(second->GetDocumentCount(), 3u);
}

TEST_F(IndexTest, SearchesReadACommittedSnapshotWhileIndexingGoesOn) {
  Add("D0-V1", kContract);
  Commit();
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        std::vector<FullTextHit> hits;
        std::string error;
        // Entries come in commits of three: a snapshot never holds part of one.
        if (!client.SearchWord("договор monthly", hits, 1000, error)) ++failures;
        if (hits.size() % 3 != 1) ++failures;
      }
    });
  }
  for (int i = 1; i <= 30; ++i) {
    Add("D" + std::to_string(i) + "-V1", kContract);
    if (i % 3 == 0) Commit();
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Search("договор").size(), 31u);
}

}  // namespace
