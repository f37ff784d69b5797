// VTextAnalysis: what the server derives from extracted text (Windows-1251):
// the word counts behind keywords and statistics, the keyword list, the
// annotation (the tidied opening text), the hit snippet around a full-text
// hit, the statistics of plain text and the similarity of two texts.
//
// Stateless; every function may run on any thread at once. None can fail:
// a hit position the text does not have (a stale text companion shorter than
// the index thinks) gives the snippet of the text's start, unmarked, and no
// scan ever leaves the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

struct VDocumentFileInfo;

class VTextAnalysis {
 public:
  // Lower-case word -> occurrences.
  using WordCounts = std::map<std::string, int>;

  // Adds the words of `text` to `counts`: pieces between the word separators
  // (blank, punctuation, brackets, quotes, control characters, ...),
  // lower-cased, trimmed of non-alphanumeric ends, of at least two characters.
  static void CountWords(WordCounts& counts, const std::string& text);

  // The `count` most frequent words, in byte order, joined with ", ". When
  // the text has more than ten times `count` distinct words, only words seen
  // at least four times qualify; words longer than kMaxKeywordLength never do.
  static void GetKeywords(const std::string& text, int count, std::string& keywords);
  // The opening text of at most `length` characters: tabs and control
  // characters dropped, runs of blanks kept to one, each run of line breaks
  // written as one CR LF. Empty for a length of 0 or less.
  static void GetAnnotation(const std::string& text, int length, std::string& annotation);
  // The passage of about `characters` characters and `lines` lines around the
  // word at `position`, without partial words at its ends, the hit word marked
  // "{10}{u}{b}"..."{n}" (position -1: the text's start, unmarked). A hit
  // word longer than `characters` (kLongestHitWord when `characters` is 0 or
  // less: the whole word is asked for) is cut to that many inside the mark,
  // and the cut word is the whole snippet; a word that fits is whole, with
  // the text around it. So a snippet never holds more than `characters` + 3
  // characters of the text (kLongestHitWord + 3) whatever the text, and it
  // ends in no CR parted from its LF. An empty text leaves `snippet`
  // unchanged.
  // `delimiters` are the bytes that end a word (the service's delimiter
  // string).
  static void GetHitSnippet(const std::string& text, int position, std::string& snippet, int characters, int lines,
                            const std::string& delimiters);

  // The part of a text a snippet looks at: the characters from `origin` on,
  // with `position` the hit inside them (-1: the text's start, unmarked).
  // A window cut by SnippetReach around its hit makes the snippet the whole
  // text would make.
  struct TextWindow {
    std::string text;
    int64_t origin = 0;
    int64_t position = -1;
    bool reachesEnd = true;  // the text ends where the window does
  };
  // How far before and after its hit a snippet of `characters` characters
  // may look.
  static size_t SnippetReachBefore(int characters);
  static size_t SnippetReachAfter(int characters);
  // The window of `text` around `position` for a snippet of `characters`;
  // a position the text does not have gives its start, unmarked.
  static TextWindow WindowAround(std::string_view text, int64_t position, int characters);
  static void GetHitSnippet(const TextWindow& window, std::string& snippet, int characters, int lines,
                            const std::string& delimiters);
  // Pages (40 lines), paragraphs (LF), lines (LF or 80 characters), characters
  // and words of plain text; the record's other fields are left as they are.
  static void GetTextStatistics(const std::string& text, VDocumentFileInfo& record);
  // True when the distinct words of `b` found in `a`, divided by the distinct
  // words of `a`, reach `threshold`; false when `a` has no words.
  static bool GetSimilarity(const std::string& a, const std::string& b, double threshold);

  static constexpr size_t kMaxKeywordLength = 55;
  // The longest hit word a snippet shows, whatever it is asked for.
  static constexpr int kLongestHitWord = 4096;
};
