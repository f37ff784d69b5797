// What the index writes for a text: each entry holds exactly the terms, counts
// and first offsets that folding and stemming each word on its own gives,
// whatever the writer has already met (its word cache), also after a text
// with more distinct words than that cache keeps.
#include <gtest/gtest.h>
#include <xapian.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/TempDir.h"
#include "text/VIndexWords.h"
#include "text/VTermOffsets.h"
#include "text/VXapianIndex.h"

namespace {

// term -> count and first offset, made word by word with a fresh stemmer.
using Expected = std::map<std::string, std::pair<uint32_t, uint32_t>>;

Expected Uncached(const std::string& text) {
  VIndexWords::Stemmer stemmer;
  Expected terms;
  VIndexWords::ForEachWord(text, [&](uint32_t offset, const std::string& folded) {
    auto [at, fresh] = terms.try_emplace(stemmer.Term(folded), 0, offset);
    ++at->second.first;
  });
  return terms;
}

// The stored entry of `key`: its terms with their counts and offsets.
Expected Stored(const std::string& folder, const std::string& key) {
  Xapian::Database db(folder);
  Xapian::PostingIterator p = db.postlist_begin(VIndexWords::kKeyPrefix + key);
  EXPECT_NE(p, db.postlist_end(VIndexWords::kKeyPrefix + key)) << key;
  if (p == db.postlist_end(VIndexWords::kKeyPrefix + key)) return {};
  const Xapian::Document doc = db.get_document(*p);
  const std::string data = doc.get_data();
  EXPECT_EQ(data.substr(0, data.find('\0')), key);
  const std::string_view offsets = std::string_view(data).substr(data.find('\0') + 1);
  Expected terms;
  for (Xapian::TermIterator t = doc.termlist_begin(); t != doc.termlist_end(); ++t) {
    if ((*t).rfind(VIndexWords::kKeyPrefix, 0) == 0) continue;
    uint32_t offset = 0;
    switch (VTermOffsets::Find(offsets, VTermOffsets::Hash(*t), offset)) {
      case VTermOffsets::Lookup::Found:
        break;
      case VTermOffsets::Lookup::Ambiguous: {
        Xapian::PositionIterator at = t.positionlist_begin();
        offset = at != t.positionlist_end() ? *at - 1 : UINT32_MAX;
        break;
      }
      case VTermOffsets::Lookup::Missing:
        offset = UINT32_MAX;
    }
    terms[*t] = {t.get_wdf(), offset};
  }
  return terms;
}

TEST(IndexEntries, TermsCountsAndOffsetsAreThoseOfEachWordOnItsOwn) {
  TempDir dir;
  const std::string folder = dir.File("index");
  std::string error;
  auto index = VXapianIndex::Open(folder, error);
  ASSERT_TRUE(index) << error;

  // Russian and English word forms in several cases, ё and е, digits, a word
  // too long to index, and words a later text repeats in other forms.
  const std::string longWord(130, 'x');
  const std::string texts[] = {
      "Договор ДОГОВОРА договору поставка Поставки ПОСТАВОК ёлка елка ЁЛКИ. Supply supplies SUPPLIED supplying "
      "Contract contracts 2024 " +
          longWord + " договор",
      "ПОСТАВКИ по договорам: supplier Supplies; елки, Ёлка, contractS договора 2024",
      "Счёт-фактура №15 от 01.02.2024, счета и СЧЕТОВ; invoice INVOICES invoiced",
      "",
  };
  // Twice through one writer: the second round meets every word in its cache.
  std::map<std::string, std::string> keys;
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < std::size(texts); ++i) {
      const std::string key = "D" + std::to_string(i + 1) + "-V" + std::to_string(round + 1);
      int32_t status = 0;
      ASSERT_TRUE(index->IndexText(texts[i], key, status, error)) << error;
      ASSERT_EQ(status, IFullTextIndex::kDone) << error;
      keys[key] = texts[i];
    }
  }
  // With a small cache: a text with more distinct words than the writer
  // keeps, then the first texts again; the cache is emptied between texts,
  // never inside one.
  index->SetKnownWordLimit(20);
  std::string many;
  for (int n = 0; n < 300; ++n) many += "w" + std::to_string(n) + (n % 7 == 0 ? " Договор " : " ");
  int32_t status = 0;
  ASSERT_TRUE(index->IndexText(many, "D9-V1", status, error)) << error;
  keys["D9-V1"] = many;
  for (size_t i = 0; i < std::size(texts); ++i) {
    const std::string key = "D" + std::to_string(i + 1) + "-V3";
    ASSERT_TRUE(index->IndexText(texts[i], key, status, error)) << error;
    keys[key] = texts[i];
  }
  ASSERT_TRUE(index->Commit(status, error)) << error;
  ASSERT_EQ(status, IFullTextIndex::kDone) << error;

  for (const auto& [key, text] : keys) {
    const Expected expected = Uncached(text);
    EXPECT_EQ(Stored(folder, key), expected) << key;
  }
  EXPECT_EQ(Uncached(texts[0]).count(VIndexWords::kStemPrefix + longWord), 0u) << "the long word is skipped";
}

// Entries built on several threads at once, each with a preparer of its own,
// and added by the one writer are the entries IndexText makes; a text of the
// plain preparer is indexed as IndexText would, and a bad key is refused as
// IndexText refuses it.
TEST(IndexEntries, EntriesPreparedOnManyThreadsAreThoseTheWriterMakes) {
  TempDir dir;
  const std::string folder = dir.File("index");
  std::string error;
  auto index = VXapianIndex::Open(folder, error);
  ASSERT_TRUE(index) << error;

  constexpr int kThreads = 4;
  constexpr int kTextsPerThread = 25;
  const std::string words[] = {"Договор",  "ПОСТАВКИ",  "поставщику", "ёлка", "Елки",  "Supply",
                               "supplied", "CONTRACTS", "invoice",    "счёт", "СЧЕТА", "2024"};
  auto textOf = [&](int thread, int n) {
    std::string text;
    for (int w = 0; w < 40; ++w) text += words[(thread * 7 + n * 3 + w * 5) % std::size(words)] + " ";
    return text + "t" + std::to_string(thread) + "n" + std::to_string(n);
  };
  std::vector<std::vector<std::unique_ptr<IFullTextIndex::PreparedText>>> prepared(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto preparer = index->MakePreparer();
      for (int n = 0; n < kTextsPerThread; ++n)
        prepared[t].push_back(
            preparer->Prepare(textOf(t, n), "D" + std::to_string(t + 1) + "-V" + std::to_string(n + 1)));
    });
  }
  for (std::thread& t : threads) t.join();
  int32_t status = 0;
  for (auto& list : prepared) {
    for (auto& entry : list) {
      ASSERT_TRUE(index->IndexPrepared(*entry, status, error)) << error;
      ASSERT_EQ(status, IFullTextIndex::kDone) << error;
      entry.reset();  // the writer lets go of what it added
    }
  }
  IFullTextIndex::TextPreparer plain;
  ASSERT_TRUE(index->IndexPrepared(*plain.Prepare(textOf(9, 9), "D99-V1"), status, error)) << error;
  ASSERT_EQ(status, IFullTextIndex::kDone) << error;
  ASSERT_TRUE(index->IndexPrepared(*index->MakePreparer()->Prepare("Договор", std::string(40, 'K')), status, error));
  EXPECT_EQ(status, IFullTextIndex::kFailed) << "a key too long for a hit is refused";
  ASSERT_TRUE(index->Commit(status, error)) << error;

  for (int t = 0; t < kThreads; ++t)
    for (int n = 0; n < kTextsPerThread; ++n)
      EXPECT_EQ(Stored(folder, "D" + std::to_string(t + 1) + "-V" + std::to_string(n + 1)), Uncached(textOf(t, n)));
  EXPECT_EQ(Stored(folder, "D99-V1"), Uncached(textOf(9, 9)));
  std::vector<FullTextHit> hits;
  int32_t found = 0;
  ASSERT_TRUE(index->SearchWord("поставщик", 1000, hits, found, status, error)) << error;
  EXPECT_EQ(found, kThreads * kTextsPerThread + 1);
}

}  // namespace
