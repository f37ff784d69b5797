#include "text/VTextAnalysis.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "wire/VDocumentFileInfo.h"
#include "base/TextUtils.h"

namespace {

using ByteSet = std::array<bool, 256>;

ByteSet MakeSet(const char* bytes, size_t count) {
  ByteSet set{};
  for (size_t i = 0; i < count; ++i) set[static_cast<unsigned char>(bytes[i])] = true;
  return set;
}

// The 42 bytes that separate words.
const ByteSet& Separators() {
  static const char kBytes[] =
      " ,.?!;"
      "\n\t\r"
      "+-\":(){}/\\><=&@#$%^*"
      "\xAB\xBB[]\x85\x93\x94"
      "\x07\x0B\x0C~|\x1E";
  static_assert(sizeof kBytes - 1 == 42);
  static const ByteSet set = MakeSet(kBytes, sizeof kBytes - 1);
  return set;
}

bool IsWordAlphanumeric(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0xC0;
}

bool IsLineBreak(char c) {
  return c == '\r' || c == '\n';
}

}  // namespace

namespace {

// Calls `word` for each word CountWords counts, as it stands in the text
// (trimmed, not lower-cased). Lower-casing keeps a byte's length and whether
// it is alphanumeric, so trimming before it gives the same words.
template <class Fn>
void ForEachCountedWord(const std::string& text, Fn&& word) {
  const ByteSet& separators = Separators();
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    while (i < n && separators[static_cast<unsigned char>(text[i])]) ++i;
    size_t begin = i;
    while (i < n && !separators[static_cast<unsigned char>(text[i])]) ++i;
    size_t end = i;
    while (begin < end && !IsWordAlphanumeric(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && !IsWordAlphanumeric(static_cast<unsigned char>(text[end - 1]))) --end;
    if (end - begin > 1) word(std::string_view(text).substr(begin, end - begin));
  }
}

}  // namespace

void VTextAnalysis::CountWords(WordCounts& counts, const std::string& text) {
  std::string piece;
  ForEachCountedWord(text, [&](std::string_view word) {
    piece.assign(word);
    LowercaseString(piece);
    ++counts[piece];
  });
}

void VTextAnalysis::GetKeywords(const std::string& text, int count, std::string& keywords) {
  keywords.clear();
  // Counted in a hash table, then put in byte order as CountWords gives them.
  std::unordered_map<std::string, int> counts;
  std::string piece;
  ForEachCountedWord(text, [&](std::string_view word) {
    piece.assign(word);
    LowercaseString(piece);
    ++counts[piece];
  });
  const bool everyWord = static_cast<int64_t>(count) * 10 >= static_cast<int64_t>(counts.size());
  std::vector<std::pair<std::string, int>> eligible;
  for (auto& entry : counts) {
    if (entry.first.size() > kMaxKeywordLength) continue;
    if (!everyWord && entry.second < 4) continue;
    eligible.emplace_back(entry.first, entry.second);
  }
  std::sort(eligible.begin(), eligible.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Among equal counts the words keep their byte order.
  std::stable_sort(eligible.begin(), eligible.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  eligible.resize(std::min(eligible.size(), static_cast<size_t>(std::max(count, 0))));
  std::sort(eligible.begin(), eligible.end());
  for (const auto& entry : eligible) {
    if (!keywords.empty()) keywords += ", ";
    keywords += entry.first;
  }
}

void VTextAnalysis::GetAnnotation(const std::string& text, int length, std::string& annotation) {
  annotation.clear();
  if (length <= 0) return;
  const size_t examined = std::min(text.size(), 2 * static_cast<size_t>(length));
  char previous = '\0';
  for (size_t i = 0; i < examined; ++i) {
    const char c = text[i];
    const unsigned char u = static_cast<unsigned char>(c);
    if (u > 0x20) {
      annotation += c;
    } else if (c == ' ') {
      if (previous != ' ') annotation += c;
    } else if (IsLineBreak(c)) {
      // One CR LF for each run of breaks, so blank lines do not pile up.
      if (!IsLineBreak(previous) && !annotation.empty()) annotation += "\r\n";
    }
    previous = c;
  }
  if (annotation.size() > static_cast<size_t>(length)) TruncateString(annotation, static_cast<size_t>(length));
  if (!annotation.empty() && annotation.back() == '\r') annotation.pop_back();  // half a break
}

namespace {

// The snippet of the text whose characters from `origin` on are `window`;
// `length` is the text's (beyond any index read when the window does not
// reach the end). The callers cut the window by the reach, so every index
// read lies inside it; one outside reads as a blank.
void SnippetOfWindow(std::string_view window, int64_t origin, int64_t length, int64_t position, std::string& snippet,
                     int characters, int lines, const std::string& delimiters) {
  if (length == 0) return;
  const ByteSet isDelimiter = MakeSet(delimiters.data(), delimiters.size());
  auto at = [&](int64_t i) -> char {
    const int64_t k = i - origin;
    return k >= 0 && k < static_cast<int64_t>(window.size()) ? window[static_cast<size_t>(k)] : ' ';
  };
  auto delimiter = [&](int64_t i) { return isDelimiter[static_cast<unsigned char>(at(i))]; };

  bool mark = position != -1;
  int64_t p = position;
  if (p < 0 || p >= length) {  // -1, or a position the text does not have
    p = 0;
    mark = false;
  }
  auto part = [&](int64_t from, int64_t count) {
    return window.substr(static_cast<size_t>(from - origin), static_cast<size_t>(count));
  };
  // A hit word longer than the snippet (than kLongestHitWord when no size is
  // asked) is cut to it inside the mark and is the whole snippet: one word
  // of a huge text must not make a huge snippet, and the rest of a cut word
  // must not follow its mark as if it were another.
  const int64_t longest = characters > 0 ? characters : VTextAnalysis::kLongestHitWord;
  int64_t wordEnd = p;
  while (wordEnd < length && wordEnd - p <= longest && !delimiter(wordEnd)) ++wordEnd;
  if (wordEnd - p > longest) {
    std::string out;
    if (mark) out += "{10}{u}{b}";
    out.append(part(p, longest));
    if (mark) out += "{n}";
    snippet = std::move(out);
    return;
  }
  const int64_t w = wordEnd - p;

  const int64_t half = characters / 2 - w / 2;
  int64_t start = std::max<int64_t>(p - half, 0);
  int64_t end = std::min<int64_t>(p + w + half, length - 1);
  const int64_t linesBefore = (static_cast<int64_t>(lines) + 1) / 2;
  const int64_t linesAfter = lines - linesBefore + 1;

  int64_t i = p, breaks = 0;
  while (i >= start && breaks < linesBefore) {
    if (at(i) == '\n') ++breaks;
    --i;
  }
  // A scan that ran past the first character leaves the text's first word
  // wholly inside the window.
  const bool fromTextStart = i < 0;
  start = std::max<int64_t>(i, 0);
  while (start < end && IsLineBreak(at(start))) ++start;
  // The word at the window's front reaches out of it (the scan stops one
  // character before the window): it is dropped, unless it is the text's
  // first word, which lies inside.
  if (start < p && !fromTextStart && !delimiter(start))
    while (start < end && !delimiter(start)) ++start;

  i = p;
  breaks = 0;
  while (i <= end && breaks < linesAfter) {
    if (at(i) == '\n') ++breaks;
    ++i;
  }
  end = std::min<int64_t>(i, length - 1);
  while (start < end && IsLineBreak(at(end))) --end;
  if (end + 1 <= length - 1 && !delimiter(end + 1))
    while (start < end && !delimiter(end + 1)) --end;
  // Backing off to a word's end can stop between a CR and its LF: the CR
  // goes with the line break it belongs to.
  if (end >= p + w && at(end) == '\r' && end + 1 <= length - 1 && at(end + 1) == '\n') --end;

  std::string out;
  if (start < p) out.append(part(start, p - start));
  if (mark) out += "{10}{u}{b}";
  out.append(part(p, w));
  if (mark) out += "{n}";
  if (end + 1 > p + w) out.append(part(p + w, end + 1 - (p + w)));
  snippet = std::move(out);
}

}  // namespace

void VTextAnalysis::GetHitSnippet(const std::string& text, int position, std::string& snippet, int characters,
                                  int lines, const std::string& delimiters) {
  SnippetOfWindow(text, 0, static_cast<int64_t>(text.size()), position, snippet, characters, lines, delimiters);
}

// The scans read at most one character before the window's start (half the
// snippet before the hit) and three past its end (the hit word, cut to the
// snippet or to kLongestHitWord, and half the snippet after it); the margins
// are spare.
size_t VTextAnalysis::SnippetReachBefore(int characters) {
  return static_cast<size_t>(std::max(characters, 0)) / 2 + 8;
}

size_t VTextAnalysis::SnippetReachAfter(int characters) {
  return static_cast<size_t>(characters > 0 ? characters : kLongestHitWord) + 8;
}

VTextAnalysis::TextWindow VTextAnalysis::WindowAround(std::string_view text, int64_t position, int characters) {
  TextWindow window;
  const auto length = static_cast<int64_t>(text.size());
  window.position = position >= 0 && position < length ? position : -1;
  const int64_t at = std::max<int64_t>(window.position, 0);
  window.origin = std::max<int64_t>(at - static_cast<int64_t>(SnippetReachBefore(characters)), 0);
  const int64_t end = std::min<int64_t>(at + static_cast<int64_t>(SnippetReachAfter(characters)), length);
  window.text.assign(text.substr(static_cast<size_t>(window.origin), static_cast<size_t>(end - window.origin)));
  window.reachesEnd = end == length;
  return window;
}

void VTextAnalysis::GetHitSnippet(const TextWindow& window, std::string& snippet, int characters, int lines,
                                  const std::string& delimiters) {
  const int64_t windowEnd = window.origin + static_cast<int64_t>(window.text.size());
  if (window.position >= windowEnd || window.position < -1) return;  // not cut around its hit
  // A window short of the text's end stands for a text that goes on.
  const int64_t length = window.reachesEnd ? windowEnd : INT64_MAX / 2;
  SnippetOfWindow(window.text, window.origin, length, window.position, snippet, characters, lines, delimiters);
}

void VTextAnalysis::GetTextStatistics(const std::string& text, VDocumentFileInfo& record) {
  int32_t pages = text.empty() ? 0 : 1, paragraphs = 0, lines = 0;
  int column = 0, lineOnPage = 0;
  for (char c : text) {
    if (c == '\n') {
      column = 0;
      ++paragraphs;
      ++lines;
      ++lineOnPage;
    } else if (++column == 80) {
      column = 0;
      ++lines;
      ++lineOnPage;
    }
    if (lineOnPage == 40) {
      ++pages;
      lineOnPage = 0;
    }
  }
  int64_t words = 0;
  ForEachCountedWord(text, [&](std::string_view) { ++words; });
  record.DFIPages = pages;
  record.DFIParagraphs = paragraphs;
  record.DFILines = lines;
  record.DFIChars = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  record.DFIWords = static_cast<int32_t>(std::min<int64_t>(words, INT32_MAX));
}

bool VTextAnalysis::GetSimilarity(const std::string& a, const std::string& b, double threshold) {
  WordCounts wordsA, wordsB;
  CountWords(wordsA, a);
  if (wordsA.empty()) return false;
  CountWords(wordsB, b);
  size_t shared = 0;
  for (const auto& entry : wordsB) shared += wordsA.count(entry.first);
  return static_cast<double>(shared) / static_cast<double>(wordsA.size()) >= threshold;
}
