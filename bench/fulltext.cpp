// The full-text index beside a bare Xapian loop over the same texts.
//
// 1. Indexing rate: --docs texts (10,000) of about --bytes characters
//    (10 KB) of Russian and English words are indexed through the index
//    layer (VXapianIndex: word offsets, case folding, Russian and English
//    stems) and committed; the baseline indexes the same texts, already in
//    UTF-8, with Xapian's own term generator and one stemmer.
// 2. Query latency: --query-docs texts (100,000) of --query-bytes characters
//    (2 KB) are indexed, then --queries one- and two-word queries (asking for
//    up to 3000 hits, as the search commands do) run through the client
//    (VFullTextIndexClient::SearchWord, with the position of every hit) and
//    through a bare Xapian query on the same index; p50 and p99 of each.
//
// Run a quick pass with e.g. --docs 1000 --query-docs 5000.
#include <xapian.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "text/VFullTextIndexClient.h"
#include "text/VIndexWords.h"
#include "text/VXapianIndex.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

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

long Arg(int argc, char** argv, const char* name, long fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == name) return std::atol(argv[i + 1]);
  return fallback;
}

std::string Folder(const char* name) {
  std::string templ = (std::filesystem::temp_directory_path() / "dksrv-bench-fulltext-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) std::abort();
  return templ + "/" + name;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

void IndexingRate(long docs, long bytes) {
  Corpus corpus(1);
  std::vector<std::string> texts;
  std::vector<std::string> utf8;
  texts.reserve(docs);
  for (long i = 0; i < docs; ++i) {
    texts.push_back(corpus.Text(static_cast<size_t>(bytes)));
    utf8.push_back(Win1251ToUtf8(texts.back()));
  }

  std::string error;
  const std::string layerFolder = Folder("layer");
  double layer = 0;
  {
    auto index = VXapianIndex::Open(layerFolder, error);
    int32_t status = 0;
    const auto start = Clock::now();
    for (long i = 0; i < docs; ++i) index->IndexText(texts[i], "D" + std::to_string(i + 1) + "-V1", status, error);
    index->Commit(status, error);
    layer = static_cast<double>(docs) / Seconds(start);
  }
  double bare = 0;
  {
    Xapian::WritableDatabase db(Folder("bare"), Xapian::DB_CREATE_OR_OVERWRITE);
    Xapian::TermGenerator generator;
    generator.set_stemmer(Xapian::Stem("russian"));
    const auto start = Clock::now();
    for (long i = 0; i < docs; ++i) {
      Xapian::Document doc;
      generator.set_document(doc);
      generator.index_text(utf8[i]);
      const std::string key = "D" + std::to_string(i + 1) + "-V1";
      doc.set_data(key);
      doc.add_boolean_term("Q" + key);
      db.replace_document("Q" + key, doc);
    }
    db.commit();
    bare = static_cast<double>(docs) / Seconds(start);
  }
  std::printf("indexing %ld texts of %ld bytes: layer %.0f docs/s, bare Xapian %.0f docs/s, layer/bare %.2f\n", docs,
              bytes, layer, bare, layer / bare);
  std::filesystem::remove_all(std::filesystem::path(layerFolder).parent_path());
}

void QueryLatency(long docs, long bytes, long queries) {
  Corpus corpus(2);
  const std::string folder = Folder("query");
  std::string error;
  {
    auto index = VXapianIndex::Open(folder, error);
    int32_t status = 0;
    for (long i = 0; i < docs; ++i) {
      index->IndexText(corpus.Text(static_cast<size_t>(bytes)), "D" + std::to_string(i + 1) + "-V1", status, error);
      if ((i + 1) % 10000 == 0) index->Commit(status, error);
    }
    index->Commit(status, error);
  }
  VFullTextIndexClient client;
  if (!client.Start(folder, error)) {
    std::printf("index did not open: %s\n", error.c_str());
    return;
  }
  Xapian::Database bare(folder);
  VIndexWords::Stemmer stemmer;
  std::vector<double> layerMs, bareMs;
  size_t hitsSeen = 0;
  for (long q = 0; q < queries; ++q) {
    // Words of every frequency; every third query has two words.
    std::string query = corpus.Word(corpus.Rank() * 7 + static_cast<size_t>(q));
    if (q % 3 == 0) query += " " + corpus.Word(corpus.Rank());
    std::vector<FullTextHit> hits;
    auto start = Clock::now();
    client.SearchWord(query, hits, 3000, error);
    layerMs.push_back(Seconds(start) * 1000);
    hitsSeen += hits.size();

    std::vector<Xapian::Query> terms;
    VIndexWords::ForEachWord(query, [&](uint32_t, const std::string& w) { terms.emplace_back(stemmer.Term(w)); });
    start = Clock::now();
    Xapian::Enquire enquire(bare);
    enquire.set_query(Xapian::Query(Xapian::Query::OP_AND, terms.begin(), terms.end()));
    Xapian::MSet matches = enquire.get_mset(0, 3000);
    for (auto m = matches.begin(); m != matches.end(); ++m) (void)m.get_document().get_data();
    bareMs.push_back(Seconds(start) * 1000);
  }
  std::printf("queries over %ld texts of %ld bytes (%ld queries, %.0f hits each on average, at most 3000):\n", docs,
              bytes, queries, static_cast<double>(hitsSeen) / static_cast<double>(queries));
  std::printf("  layer (hits with positions): p50 %.2f ms, p99 %.2f ms\n", Percentile(layerMs, 0.5),
              Percentile(layerMs, 0.99));
  std::printf("  bare Xapian (keys only):     p50 %.2f ms, p99 %.2f ms, layer/bare p50 %.2f\n", Percentile(bareMs, 0.5),
              Percentile(bareMs, 0.99), Percentile(layerMs, 0.5) / Percentile(bareMs, 0.5));
  client.Disconnect();
  std::filesystem::remove_all(std::filesystem::path(folder).parent_path());
}

}  // namespace

int main(int argc, char** argv) {
  IndexingRate(Arg(argc, argv, "--docs", 10000), Arg(argc, argv, "--bytes", 10000));
  QueryLatency(Arg(argc, argv, "--query-docs", 100000), Arg(argc, argv, "--query-bytes", 2000),
               Arg(argc, argv, "--queries", 2000));
  return 0;
}
