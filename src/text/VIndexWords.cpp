#include "text/VIndexWords.h"

#include <xapian.h>

#include <array>
#include <unordered_map>

#include "platform/CodePage.h"

namespace {

struct ByteTable {
  std::array<bool, 256> word{};
  std::array<bool, 256> cyrillic{};
  std::array<std::string, 256> folded;  // UTF-8, lower case
};

// Built once: the UTF-8 form of each Windows-1251 byte decides both whether
// it belongs to a word and its folded form.
const ByteTable& Table() {
  static const ByteTable table = [] {
    ByteTable t;
    for (int b = 1; b < 256; ++b) {
      const auto c = static_cast<unsigned char>(b);
      if (c < 0x80) {
        t.word[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (t.word[c]) t.folded[c] = std::string(1, static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        continue;
      }
      const std::string utf8 = Win1251ToUtf8(std::string(1, static_cast<char>(c)));
      uint32_t cp = 0;
      if (utf8.size() == 2)
        cp = (static_cast<unsigned char>(utf8[0]) & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[1]) & 0x3Fu);
      t.cyrillic[c] = cp >= 0x0400 && cp <= 0x04FF;
      t.word[c] = t.cyrillic[c] || cp == 0x00B5;
      if (!t.word[c]) continue;
      unsigned lower = Xapian::Unicode::tolower(cp);
      if (lower == 0x0451) lower = 0x0435;  // ё is written as е as often as not
      char buffer[4];
      const unsigned n = Xapian::Unicode::nonascii_to_utf8(lower, buffer);
      t.folded[c] = std::string(buffer, n);
    }
    return t;
  }();
  return table;
}

}  // namespace

bool VIndexWords::IsWordByte(unsigned char c) {
  return Table().word[c];
}

const bool* VIndexWords::WordBytes() {
  return Table().word.data();
}

std::string VIndexWords::Fold(std::string_view word) {
  const ByteTable& t = Table();
  std::string out;
  out.reserve(word.size() * 2);
  for (unsigned char c : word) out += t.folded[c];
  return out;
}

bool VIndexWords::FoldIndexable(std::string_view word, std::string& folded) {
  // A folded word is at least as long as the word.
  if (word.size() > kMaxWordBytes) return false;
  const ByteTable& t = Table();
  folded.clear();
  for (unsigned char c : word) folded += t.folded[c];
  return folded.size() <= kMaxWordBytes;
}

void VIndexWords::ForEachWord(const std::string& text,
                              const std::function<void(uint32_t offset, const std::string& folded)>& word) {
  std::string folded;
  ForEachRawWord(text, [&](uint32_t offset, std::string_view raw) {
    if (FoldIndexable(raw, folded)) word(offset, folded);
  });
}

struct VIndexWords::Stemmer::Impl {
  Xapian::Stem russian{"russian"};
  Xapian::Stem english{"english"};
  // Texts repeat their words: stems already made, emptied when it grows large.
  std::unordered_map<std::string, std::string> known;
  size_t maxKnown = kMaxKnownStems;
};

VIndexWords::Stemmer::Stemmer(size_t maxKnown) : m_impl(std::make_unique<Impl>()) {
  m_impl->maxKnown = maxKnown;
}

VIndexWords::Stemmer::~Stemmer() = default;

std::string VIndexWords::Stemmer::Term(const std::string& folded) {
  auto found = m_impl->known.find(folded);
  if (found != m_impl->known.end()) return found->second;
  // A folded Cyrillic letter is two UTF-8 bytes beginning with 0xD0 or 0xD1.
  bool cyrillic = false;
  for (unsigned char c : folded)
    if (c == 0xD0 || c == 0xD1) {
      cyrillic = true;
      break;
    }
  std::string term = kStemPrefix + (cyrillic ? m_impl->russian(folded) : m_impl->english(folded));
  if (m_impl->known.size() >= m_impl->maxKnown) m_impl->known.clear();
  m_impl->known.emplace(folded, term);
  return term;
}
