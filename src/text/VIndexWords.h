// VIndexWords: how the full-text index sees a text. The server's texts are
// Windows-1251; a word is a run of letters and digits of that code page
// (ASCII letters and digits, the Cyrillic letters, the micro sign), which is
// also what ends a word in a hit snippet. Each word is kept by its byte
// offset in the text (one byte per character, so the offset is the position
// a snippet is cut at), turned into UTF-8, folded to lower case (Cyrillic
// too, "ё" as "е"), and stemmed: Russian when it holds a Cyrillic letter,
// English otherwise. The index stores the stems; a query's words are folded
// and stemmed the same way, so any case and word form of a word finds it.
//
// Stateless apart from tables built once on first use; any thread may call
// it at once (each call makes its own stemmers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class VIndexWords {
 public:
  // True for a byte that belongs to a word.
  static bool IsWordByte(unsigned char c);

  // Calls `word` for every word of `text` as it stands there (not folded,
  // of any length), with its byte offset. Inline: the index runs it over
  // every byte it indexes.
  template <class Fn>
  static void ForEachRawWord(std::string_view text, Fn&& word) {
    const bool* isWord = WordBytes();
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
      while (i < n && !isWord[static_cast<unsigned char>(text[i])]) ++i;
      if (i >= n) break;
      const size_t start = i;
      while (i < n && isWord[static_cast<unsigned char>(text[i])]) ++i;
      if (start <= UINT32_MAX) word(static_cast<uint32_t>(start), text.substr(start, i - start));
    }
  }

  // Calls `word` for every word of `text` with its byte offset and its
  // folded UTF-8 form. Words longer than kMaxWordBytes (folded) are skipped.
  static void ForEachWord(const std::string& text,
                          const std::function<void(uint32_t offset, const std::string& folded)>& word);
  // The folded UTF-8 form of one Windows-1251 word.
  static std::string Fold(std::string_view word);
  // The folded form of a word as ForEachRawWord gives it into `folded`;
  // false (`folded` undefined) for a word ForEachWord skips as too long.
  static bool FoldIndexable(std::string_view word, std::string& folded);

  // Stems folded words by their script; one object per thread.
  class Stemmer {
   public:
    // It keeps the stems it made, at most `maxKnown` (then it starts again).
    explicit Stemmer(size_t maxKnown = kMaxKnownStems);
    ~Stemmer();
    Stemmer(const Stemmer&) = delete;
    Stemmer& operator=(const Stemmer&) = delete;
    // The index term of a folded word: kStemPrefix and the word's stem.
    std::string Term(const std::string& folded);

   private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
  };

  // Terms of stems begin with this prefix; the unique term of an entry with
  // kKeyPrefix.
  static constexpr const char* kStemPrefix = "Z";
  static constexpr const char* kKeyPrefix = "Q";
  static constexpr size_t kMaxWordBytes = 120;
  static constexpr size_t kMaxKnownStems = 200000;

 private:
  // IsWordByte of each of the 256 bytes.
  static const bool* WordBytes();
};
