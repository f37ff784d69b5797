#include "text/VXapianEntryBuilder.h"

#include <xapian.h>

#include <algorithm>
#include <limits>

#include "text/VTermOffsets.h"

uint32_t VXapianEntryBuilder::TermOf(std::string_view word, bool rememberWord) {
  if (auto known = m_knownWords.find(word); known != m_knownWords.end()) return known->second;
  uint32_t id = kNoTerm;
  if (VIndexWords::FoldIndexable(word, m_folded)) {
    std::string term = m_stemmer.Term(m_folded);
    auto [slot, fresh] = m_termIds.try_emplace(term, static_cast<uint32_t>(m_terms.size()));
    if (fresh) {
      const uint32_t hash = VTermOffsets::Hash(term);
      m_terms.push_back({std::move(term), hash});
    }
    id = slot->second;
  }
  if (rememberWord) m_knownWords.emplace(word, id);
  return id;
}

Xapian::Document VXapianEntryBuilder::Build(const std::string& text, const std::string& key, size_t giveUpAbove,
                                            bool* gaveUp) {
  // Word forms of one stem (and one word in several cases) become one term,
  // at the first of their offsets, with the sum of their counts; terms go
  // to the entry in the order they were first met.
  if (m_knownWords.size() >= m_knownWordLimit) {
    // Between texts only: the ids of the text in work point into m_terms.
    m_knownWords.clear();
    m_termIds.clear();
    m_terms.clear();
  }
  ++m_textSerial;
  m_textTerms.clear();
  if (gaveUp != nullptr) *gaveUp = false;
  bool over = false;
  bool full = false;
  VIndexWords::ForEachRawWord(text, [&](uint32_t offset, std::string_view word) {
    if (over || full || offset == std::numeric_limits<uint32_t>::max()) return;  // the maximum: "no offset"
    const uint32_t id = TermOf(word, m_knownWords.size() < 2 * m_knownWordLimit);
    if (id == kNoTerm) return;
    Term& t = m_terms[id];
    if (t.textSerial != m_textSerial) {
      if (m_textTerms.size() >= kMaxTermsPerText) {
        full = true;  // one term too many for one text: the entry ends here
        return;
      }
      if (m_textTerms.size() >= giveUpAbove) {
        over = true;
        return;
      }
      t.textSerial = m_textSerial;
      t.first = offset;
      t.count = 1;
      m_textTerms.push_back(id);
    } else {
      ++t.count;
    }
  });
  if (over) {
    if (gaveUp != nullptr) *gaveUp = true;
    m_textTerms.clear();
    return Xapian::Document();
  }
  Xapian::Document doc;
  std::vector<VTermOffsets::Entry> entries;
  entries.reserve(m_textTerms.size());
  for (const uint32_t id : m_textTerms) {
    const Term& t = m_terms[id];
    doc.add_term(t.text, t.count);
    entries.push_back({t.hash, t.first});
  }
  std::vector<uint32_t> ambiguous;
  std::string entry = key;
  entry += '\0';
  entry += VTermOffsets::Encode(entries, ambiguous);
  // Terms that share a hash keep their offset in a position list instead.
  // The shared hashes come in ascending order: a text of many terms shares
  // most of the 65,536, so each term looks its hash up in log time.
  for (size_t i = 0; !ambiguous.empty() && i < m_textTerms.size(); ++i) {
    const Term& t = m_terms[m_textTerms[i]];
    if (std::binary_search(ambiguous.begin(), ambiguous.end(), t.hash)) doc.add_posting(t.text, t.first + 1, 0);
  }
  doc.set_data(entry);
  doc.add_boolean_term(VIndexWords::kKeyPrefix + key);
  return doc;
}
