// VXapianEntryBuilder: makes the Xapian entry of one document version's text
// (VXapianIndex): the stems of its words with their counts (VIndexWords), as
// data the object key, a NUL and where each stem first stands in the text
// (VTermOffsets), position lists only for terms whose hash another term of
// the same text shares, and the unique term of the key.
//
// It remembers the words it met, so a word costs one lookup: each word as it
// stands in a text (any case or form) leads to its term, kept once with its
// hash. The memory is emptied before a text once it holds the word limit.
//
// One text gives at most kMaxTermsPerText distinct terms: the entry ends at
// the word that would make one more (each term costs the entry and the
// index's buffers several hundred bytes and the builder microseconds, so a
// text of millions of distinct made-up words would otherwise take gigabytes
// and minutes; real texts, even books, hold a few tens of thousands). Once
// the memory holds twice the word limit, words not met before are looked up
// without being remembered, so a text cannot grow it past its bound either;
// the stemmer keeps as many stems as the limit.
//
// One thread at a time; each thread that builds entries owns a builder (the
// index's writer one, each preparing thread its own). An entry it returns
// shares nothing with the builder and may be handed to another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/VIndexWords.h"

namespace Xapian {
class Document;
}  // namespace Xapian

class VXapianEntryBuilder {
 public:
  explicit VXapianEntryBuilder(size_t wordLimit = kMaxKnownWords) : m_stemmer(wordLimit), m_knownWordLimit(wordLimit) {}
  VXapianEntryBuilder(const VXapianEntryBuilder&) = delete;
  VXapianEntryBuilder& operator=(const VXapianEntryBuilder&) = delete;

  // The entry of `text` (Windows-1251) under `key`. With `giveUpAbove`, a
  // text of more distinct terms gives no entry: `gaveUp` is set instead.
  Xapian::Document Build(const std::string& text, const std::string& key, size_t giveUpAbove = SIZE_MAX,
                         bool* gaveUp = nullptr);
  // The distinct terms of the last entry built.
  size_t LastTermCount() const { return m_textTerms.size(); }

  // How many distinct words the builder remembers (tests make it small).
  void SetKnownWordLimit(size_t words) { m_knownWordLimit = words; }
  static constexpr size_t kMaxKnownWords = 200000;
  static constexpr size_t kMaxTermsPerText = 100000;
  // What a preparing thread's builder remembers: several of them run at once.
  static constexpr size_t kPreparingThreadWords = 50000;

 private:
  struct Term {
    std::string text;
    uint32_t hash = 0;
    // Of the text in work: `textSerial` marks the term as met in it, with
    // the first offset and the count of its words.
    uint64_t textSerial = 0;
    uint32_t first = 0;
    uint32_t count = 0;
  };
  struct WordHash {
    using is_transparent = void;
    size_t operator()(std::string_view word) const { return std::hash<std::string_view>()(word); }
  };
  static constexpr uint32_t kNoTerm = UINT32_MAX;  // a word the index skips (too long)
  // The term of a word as ForEachRawWord gives it; kNoTerm for a skipped
  // one. `rememberWord`: a word not met before is kept with its term.
  uint32_t TermOf(std::string_view word, bool rememberWord);

  VIndexWords::Stemmer m_stemmer;
  size_t m_knownWordLimit;
  std::unordered_map<std::string, uint32_t, WordHash, std::equal_to<>> m_knownWords;  // word -> m_terms
  std::unordered_map<std::string, uint32_t> m_termIds;                                // Term::text -> m_terms
  std::vector<Term> m_terms;
  std::vector<uint32_t> m_textTerms;  // of the text in work, in the order first met
  uint64_t m_textSerial = 0;
  std::string m_folded;  // scratch of TermOf
};
