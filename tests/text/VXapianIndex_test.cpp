#include "text/VXapianIndex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <xapian.h>

#include "support/TempDir.h"
#include "text/FullTextIndexFakes.h"
#include "text/VFullTextIndexClient.h"
#include "text/VIndexWords.h"
#include "text/VTermOffsets.h"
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

// Where `word` first stands in `text` as a whole word, as a hit reports it.
int32_t FirstWord(const std::string& text, const std::string& word) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    const bool starts = at == 0 || !VIndexWords::IsWordByte(static_cast<unsigned char>(text[at - 1]));
    const bool ends = end == text.size() || !VIndexWords::IsWordByte(static_cast<unsigned char>(text[end]));
    if (starts && ends) return static_cast<int32_t>(at);
  }
  return -1;
}

TEST_F(IndexTest, HitsStandAtTheFirstFormOfTheWordInShortAndLongTexts) {
  // Offsets past 65535 take the wide form of the stored offsets.
  std::string filler;
  while (filler.size() < 70000) filler += "Письмо о графике работ склада. ";
  const std::string shortText = "Поставками занят отдел; поставка идёт. Supplies, supplied.";
  const std::string longText = filler + "Уникальная поставками заявка. " + filler + "уникальный SUPPLIED";
  Add("D1-V1", shortText);
  Add("D2-V1", longText);
  Commit();
  const struct {
    const char* query;
    const char* key;
    const std::string& text;
    const char* word;  // where the hit must stand
  } cases[] = {
      {"поставка", "D1-V1", shortText, "Поставками"},      {"supply", "D1-V1", shortText, "Supplies"},
      {"отдела занят", "D1-V1", shortText, "занят"},       {"постав*", "D1-V1", shortText, "Поставками"},
      {"уникальные", "D2-V1", longText, "Уникальная"},     {"supplied", "D2-V1", longText, "SUPPLIED"},
      {"уник* supplies", "D2-V1", longText, "Уникальная"},
  };
  for (const auto& c : cases) {
    bool seen = false;
    for (const FullTextHit& hit : Search(c.query)) {
      if (hit.GetKey() != c.key) continue;
      seen = true;
      EXPECT_EQ(hit.Position, FirstWord(c.text, c.word)) << c.query;
    }
    EXPECT_TRUE(seen) << c.query;
  }
}

TEST_F(IndexTest, WordsWhoseTermsShareAHashStandWhereEachStands) {
  // Two numbers whose terms share the stored 16-bit hash.
  VIndexWords::Stemmer stemmer;
  std::map<uint32_t, std::string> seen;
  std::string first, second;
  for (int n = 100; second.empty(); ++n) {
    const std::string word = std::to_string(n);
    const uint32_t hash = VTermOffsets::Hash(stemmer.Term(word));
    auto [at, fresh] = seen.emplace(hash, word);
    if (!fresh) {
      first = at->second;
      second = word;
    }
  }
  const std::string text = "номер " + second + " и номер " + first + ", снова " + second;
  Add("D1-V1", text);
  Commit();
  for (const std::string& word : {first, second}) {
    const std::vector<FullTextHit> hits = Search(word);
    ASSERT_EQ(hits.size(), 1u) << word;
    EXPECT_EQ(hits[0].Position, FirstWord(text, word)) << word;
  }
}

TEST_F(IndexTest, EntriesWithoutStoredOffsetsStillGivePositions) {
  // An index whose entries hold the key alone and keep every offset (one up)
  // in Xapian's position lists.
  const std::string older = folder.File("older");
  {
    Xapian::WritableDatabase db(older, Xapian::DB_CREATE_OR_OVERWRITE);
    Xapian::Document doc;
    doc.set_data("D7-V2");
    doc.add_boolean_term("QD7-V2");
    VIndexWords::Stemmer stemmer;
    VIndexWords::ForEachWord(kContract, [&](uint32_t offset, const std::string& folded) {
      doc.add_posting(stemmer.Term(folded), offset + 1);
    });
    db.add_document(doc);
    db.commit();
  }
  std::string error;
  auto index = VXapianIndex::Open(older, error);
  ASSERT_TRUE(index) << error;
  std::vector<FullTextHit> hits;
  int32_t found = 0, status = 0;
  ASSERT_TRUE(index->SearchWord("товары", 10, hits, found, status, error));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].GetKey(), "D7-V2");
  EXPECT_EQ(hits[0].Position, FirstWord(kContract, "ТОВАР"));

  // The filtered walk of the search commands reads such entries alike.
  std::vector<FullTextHit> kept;
  int32_t walked = 0;
  ASSERT_TRUE(index->SearchFiltered(
      "товары", 10, 5, [](const FullTextHit&) { return true; }, kept, walked, status, error));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].GetKey(), "D7-V2");
  EXPECT_EQ(kept[0].Position, FirstWord(kContract, "ТОВАР"));
}

TEST_F(IndexTest, TheFilteredWalkKeepsWhatTheWholeRankingHoldsFirst) {
  // Texts whose words repeat unevenly, so the ranking mixes the documents.
  std::vector<std::string> texts;
  for (int d = 1; d <= 400; ++d) {
    std::string text = "Отчёт номер " + std::to_string(d) + ".";
    for (int i = 0; i < d % 7; ++i) text += " Поставка товара.";
    for (int i = 0; i < d % 5; ++i) text += " The supplier delivered goods.";
    if (d % 3 == 0) text += " Договор поставки.";
    Add("D" + std::to_string(d) + "-V1", text);
  }
  Commit();
  // The hits a search command keeps: a key filter over the whole ranking
  // that passes one in four, so walks also go past the first part of the
  // ranking the index asks for (twice the hits wanted).
  const auto keep = [](const FullTextHit& hit) { return std::stoi(hit.GetKey().substr(1)) % 4 == 0; };
  struct Case {
    const char* query;
    int32_t maxHits, wanted;
  };
  for (const Case& c : {Case{"поставка", 3000, 1}, Case{"поставка", 3000, 5}, Case{"поставка", 3000, 70},
                        Case{"поставка", 250, 240}, Case{"ТОВАРЫ supplier", 3000, 70}, Case{"постав*", 3000, 30},
                        Case{"договор", 3000, 200}, Case{"отсутствует", 3000, 10}, Case{"поставка", 0, 10}}) {
    SCOPED_TRACE(std::string(c.query) + " max " + std::to_string(c.maxHits) + " wanted " + std::to_string(c.wanted));
    std::vector<FullTextHit> expected;
    int32_t expectedWalked = 0;
    for (const FullTextHit& hit : Search(c.query, c.maxHits)) {
      if (static_cast<int32_t>(expected.size()) >= c.wanted) break;
      ++expectedWalked;
      if (keep(hit)) expected.push_back(hit);
    }
    std::vector<FullTextHit> kept;
    int32_t walked = -1;
    std::string error;
    ASSERT_TRUE(client.SearchFiltered(c.query, c.maxHits, c.wanted, keep, kept, walked, error)) << error;
    // A walk that met a hit before knows its key and leaves its position
    // for the page, which looks it up.
    ASSERT_TRUE(client.HitPositions(c.query, kept, error)) << error;
    EXPECT_EQ(walked, expectedWalked);
    ASSERT_EQ(kept.size(), expected.size());
    for (size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(kept[i].GetKey(), expected[i].GetKey()) << i;
      EXPECT_EQ(kept[i].Position, expected[i].Position) << i;
      EXPECT_GE(kept[i].Position, 0) << i;
    }

    // The same walk with its runs handed ahead, by this index and by the
    // interface's own form over SearchWord: it keeps and walks the same, and
    // each hit reaches `keep` after `ahead` had it, in the same order.
    ScriptedIndex plain;
    plain.hits = Search(c.query, c.maxHits);
    plain.found = static_cast<int32_t>(plain.hits.size());
    for (const bool embedded : {true, false}) {
      SCOPED_TRACE(embedded ? "embedded" : "over SearchWord");
      std::vector<std::string> seen;
      size_t checked = 0;
      bool inOrder = true;
      const auto ahead = [&](const std::vector<FullTextHit>& run) {
        EXPECT_LE(run.size(), IFullTextIndex::kMostRunAhead);
        for (const FullTextHit& hit : run) seen.push_back(hit.GetKey());
      };
      const auto check = [&](const FullTextHit& hit) {
        inOrder = inOrder && checked < seen.size() && seen[checked] == hit.GetKey();
        ++checked;
        return keep(hit);
      };
      walked = -1;
      int32_t status = 0;
      ASSERT_TRUE(
          embedded ? client.SearchFilteredAhead(c.query, c.maxHits, c.wanted, ahead, check, kept, walked, error)
                   : plain.SearchFilteredAhead(c.query, c.maxHits, c.wanted, ahead, check, kept, walked, status, error))
          << error;
      EXPECT_TRUE(inOrder);
      EXPECT_EQ(walked, expectedWalked);
      ASSERT_TRUE(embedded ? client.HitPositions(c.query, kept, error)
                           : plain.HitPositions(c.query, kept, status, error))
          << error;
      ASSERT_EQ(kept.size(), expected.size());
      for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].GetKey(), expected[i].GetKey()) << i;
        EXPECT_EQ(kept[i].Position, expected[i].Position) << i;
      }
    }
  }
}

// A walk reads the entry of a hit it has not met before and gives its
// position; a later walk takes the key from memory and leaves the position
// for the page, which finds it where the entry now puts it.
TEST_F(IndexTest, KnownKeysLeaveTheirPositionsForThePage) {
  for (int d = 1; d <= 40; ++d)
    Add("D" + std::to_string(d) + "-V1", std::string(static_cast<size_t>(d), 'x') + " " + kContract);
  Commit();
  const auto all = [](const FullTextHit&) { return true; };
  const auto walk = [&](const std::string& query) {
    std::vector<FullTextHit> kept;
    int32_t walked = 0;
    std::string error;
    EXPECT_TRUE(client.SearchFiltered(query, 3000, 30, all, kept, walked, error)) << error;
    return kept;
  };
  for (const char* query : {"поставки", "товар deliver", "постав*", "ПОКУПАТЕЛЮ"}) {
    SCOPED_TRACE(query);
    const std::vector<FullTextHit> expected = Search(query, 30);
    ASSERT_EQ(expected.size(), 30u);
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<FullTextHit> kept = walk(query);
      ASSERT_EQ(kept.size(), expected.size());
      for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].GetKey(), expected[i].GetKey()) << i;
        if (pass == 1) {
          EXPECT_EQ(kept[i].Position, FullTextHit::kPositionLater) << "met before: " << i;
        }
      }
      std::string error;
      ASSERT_TRUE(client.HitPositions(query, kept, error)) << error;
      for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].Position, expected[i].Position) << i;
        EXPECT_GE(kept[i].Position, 0) << i;
      }
    }
  }

  // Indexed again, the entry puts the word elsewhere; a removed entry has
  // no position; a hit whose position is known stays as it is.
  std::vector<FullTextHit> later = walk("поставки");
  const std::string moved = later[0].GetKey();
  const std::string removed = later[1].GetKey();
  const std::string text = "Слово, затем поставки.";
  Add(moved, text);
  std::string error;
  ASSERT_TRUE(client.RemoveID(removed, error)) << error;
  Commit();
  later[2].Position = 5;
  ASSERT_TRUE(client.HitPositions("поставки", later, error)) << error;
  EXPECT_EQ(later[0].Position, FirstWord(text, "поставки"));
  EXPECT_EQ(later[1].Position, FullTextHit::kNoPosition);
  EXPECT_EQ(later[2].Position, 5);
  for (const FullTextHit& hit : later) EXPECT_NE(hit.Position, FullTextHit::kPositionLater);
}

// Emptying the index gives its entry ids out again: a walk after it must
// read the new entries' keys, never the old ones it knew by the same ids.
TEST_F(IndexTest, KeysKnownByIdGoWhenTheIndexIsEmptied) {
  const auto keys = [&](const std::string& query) {
    std::vector<FullTextHit> kept;
    int32_t walked = 0;
    std::string error;
    EXPECT_TRUE(client.SearchFiltered(
        query, 3000, 100, [](const FullTextHit&) { return true; }, kept, walked, error))
        << error;
    std::vector<std::string> out;
    for (const FullTextHit& hit : kept) out.push_back(hit.GetKey());
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<std::string> before, after;
  for (int d = 1; d <= 20; ++d) {
    before.push_back("D" + std::to_string(d) + "-V1");
    after.push_back("D" + std::to_string(d + 100) + "-V2");
  }
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  for (const std::string& key : before) Add(key, kLetter);
  Commit();
  EXPECT_EQ(keys("поставках"), before);
  EXPECT_EQ(keys("поставках"), before);  // from memory
  std::string error;
  ASSERT_TRUE(client.ClearDataBase(error)) << error;
  for (const std::string& key : after) Add(key, kLetter);
  Commit();
  EXPECT_EQ(Keys("поставках"), after) << "no reader of the old index is used again";
  EXPECT_EQ(keys("поставках"), after);
  EXPECT_EQ(keys("equipment"), after);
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
