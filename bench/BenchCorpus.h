// BenchCorpus: made-up texts of Russian (Windows-1251) and English words for
// the full-text benchmarks, drawn with a Zipf-like skew as prose draws them
// (one Corpus per thread; a seed gives the same texts every run), the query
// words sorted by how many texts hold them, and the bare Xapian query the
// benchmarks set beside the server's.
#pragma once

#include <xapian.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "text/VIndexWords.h"

// A vocabulary of made-up Russian words (Windows-1251) and English words, in
// several word forms each, drawn with a Zipf-like skew as prose is.
class Corpus {
 public:
  explicit Corpus(unsigned seed) : m_random(seed) {
    const char* stems[] = {"постав",  "договор", "товар", "покупател", "документ", "оплат", "счет",  "склад",
                           "отгрузк", "приказ",  "отдел", "сотрудник", "письм",    "архив", "заявк", "проект"};
    const char* endings[] = {"а", "ы", "е", "у", "ой", "ами", "ах", "ов", "ом", ""};
    const char* english[] = {"supply", "contract",   "goods",    "buyer",  "document", "payment", "invoice", "store",
                             "order",  "department", "employee", "letter", "archive",  "request", "project"};
    const char* suffixes[] = {"", "s", "ed", "ing", "er"};
    for (int i = 0; i < 600; ++i) {
      const std::string root = std::string(stems[i % 16]) + Syllable(i / 16);
      for (const char* e : endings) m_words.push_back(root + e);
      const std::string englishRoot = std::string(english[i % 15]) + Latin(i / 15);
      for (const char* s : suffixes) m_words.push_back(englishRoot + s);
    }
    std::shuffle(m_words.begin(), m_words.end(), m_random);
    m_pick = std::discrete_distribution<size_t>(
        m_words.size(), 0.0, 1.0, [this](double x) { return 1.0 / (1.0 + x * static_cast<double>(m_words.size())); });
  }

  std::string Text(size_t bytes) {
    std::string text;
    text.reserve(bytes + 32);
    int sentence = 0;
    while (text.size() < bytes) {
      std::string word = m_words[m_pick(m_random)];
      if (sentence == 0 && !word.empty()) word[0] = Upper(word[0]);
      text += word;
      if (++sentence >= 12) {
        text += ".\n";
        sentence = 0;
      } else {
        text += ' ';
      }
    }
    return text;
  }
  const std::string& Word(size_t rank) const { return m_words[rank % m_words.size()]; }
  size_t Size() const { return m_words.size(); }
  size_t Rank() { return m_pick(m_random); }

 private:
  static std::string Syllable(int n) {
    const char* s[] = {"", "ин", "ов", "ан", "ер", "ик", "ол", "ем", "ус", "ат"};
    return std::string(s[n % 10]) + (n >= 10 ? s[(n / 10) % 10] : "");
  }
  static std::string Latin(int n) {
    const char* s[] = {"", "al", "or", "ant", "ist", "ive", "ion", "ure", "ent", "ism"};
    return std::string(s[n % 10]) + (n >= 10 ? s[(n / 10) % 10] : "");
  }
  static char Upper(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0xE0) return static_cast<char>(u - 32);
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
    return c;
  }

  std::mt19937 m_random;
  std::vector<std::string> m_words;
  std::discrete_distribution<size_t> m_pick;
};

// The corpus's words found in under 0.5% of the `docs` texts of `db`
// (rare) and in 5% or more (common).
inline void WordsByShare(const Corpus& corpus, const Xapian::Database& db, long docs, std::vector<std::string>& rare,
                         std::vector<std::string>& common) {
  VIndexWords::Stemmer stemmer;
  for (size_t w = 0; w < corpus.Size(); ++w) {
    std::string term;
    VIndexWords::ForEachWord(corpus.Word(w), [&](uint32_t, const std::string& f) { term = stemmer.Term(f); });
    const double share = static_cast<double>(db.get_termfreq(term)) / static_cast<double>(docs);
    if (share > 0 && share < 0.005) rare.push_back(corpus.Word(w));
    if (share >= 0.05) common.push_back(corpus.Word(w));
  }
}

// The bare query: the entries of the first `size` hits of the words'
// stems, all of them required.
inline void BareQuery(Xapian::Database& db, VIndexWords::Stemmer& stemmer, const std::string& query,
                      Xapian::doccount size) {
  std::vector<Xapian::Query> terms;
  VIndexWords::ForEachWord(query, [&](uint32_t, const std::string& w) { terms.emplace_back(stemmer.Term(w)); });
  Xapian::Enquire enquire(db);
  enquire.set_query(Xapian::Query(Xapian::Query::OP_AND, terms.begin(), terms.end()));
  Xapian::MSet matches = enquire.get_mset(0, size);
  for (auto m = matches.begin(); m != matches.end(); ++m) (void)m.get_document().get_data();
}
