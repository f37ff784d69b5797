// Search latency over an archive of --docs documents (100,000), on SQLite
// and on PostgreSQL, through the real search path: the commands run through
// the command dispatch of a session in memory (tests/support/CommandHarness)
// as a plain user whose right checks filter every hit (a tenth of the
// folders grant him nothing).
//
// Each document has a current version whose stored file is a text of
// --bytes characters (2 KB) of Russian and English words, with its text
// companion; the full-text index holds every version. The database is
// filled with multi-row inserts in transactions, the index and the files
// once for both databases (--keep FOLDER keeps them for a later run with the
// same counts).
//
// Measured per query, p50 and p99 over --queries queries (100) of each kind
// and --rounds rounds (3; the first round meets a cold document cache):
//   full text:  command 906 with the query (the default result limit, 170)
//               and the first page of its set (command 904, hits 0 to 19,
//               with snippets), the set then released; beside it the bare
//               index query: Xapian's first 170 keys of the same words on
//               the same index. Kinds: one rare word, one common word, two
//               words.
//   attribute:  command 906 with a name pattern ("Документ 12*", about
//               1,100 documents) and its first page.
//   name:       the statements of the name and card-field searches run
//               through the search store (VSearchQuery), all rows fetched:
//               a name prefix ("документ 123*", 111 documents), a whole
//               name ("ДОКУМЕНТ 12345"), the quick search's prefix over
//               name, comment and residence, a registration-number prefix
//               ("r-123*") and, for the record, an infix ("*кумент 1234*",
//               which no index serves); beside the first two the bare
//               indexed query over the same names, folded, in a table of
//               their own with a plain index. Goal: p50 under 5 ms for the
//               prefix and whole-name patterns.
// Beside each kind: the SQL statements a search and its page ran (each is a
// round trip on PostgreSQL).
//
// --part rooted runs, alone, a search below a root beside the same search
// without one (no files, no index): an archive of --docs documents (use at
// least 61,000) where a name prefix ("документ*") matches every document
// but the 1,000 of the root's folder and the folder below it; command 906
// with the prefix, rooted at that folder (no hit) and without a root (the
// default limit's hits), p50 and p99 over --queries runs of each, cold (the
// memory and security caches emptied before each search) and warm. Goal:
// rooted at most twice unrooted, cold and warm.
// --part names runs the name searches alone (no files, no index).
// --part snippets runs, alone, search pages over huge texts beside pages
// over small ones: 60 documents, each found by one of three words (20 hits
// each), whose companions are small texts (2 KB, the word first), one word
// of 32 MiB (the found word its head), or 32 MiB of words with the found
// word at their end; command 906 and the page of its 20 hits (904), p50
// and p99 over --queries runs (20), and the companion bytes each page read.
// Goal: a page over one-word 32 MiB texts within 2x a page over small ones.
// PostgreSQL runs when DKSRV_PG_DSN names the cluster
// (eval "$(scripts/pg-cluster.sh start)"); --backend sqlite|pg|both.
// The memory caches are sized from the server's settings at their defaults,
// as the server sizes them at start-up.
// Needs the test support (configure with -DDKSRV_TESTS=ON as well).
#include <xapian.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "BenchArgs.h"
#include "BenchCorpus.h"
#include "HarnessRows.h"
#include "db/VDBStatement.h"
#include "db/VSQLString.h"
#include "db/VSearchFold.h"
#include "store/VDocumentPlacement.h"
#include "store/VSearchQuery.h"
#include "store/VSearchStruct.h"
#include "support/CommandHarness.h"
#include "text/VStoredText.h"
#include "text/VIndexWords.h"
#include "text/VXapianIndex.h"
#include "wire/VByteBuffer.h"

namespace fs = std::filesystem;

namespace {

using Clock = BenchClock;

constexpr int32_t kUser = 100;
constexpr int32_t kFirstFolder = 1000;
constexpr int32_t kFolders = 100;
constexpr int32_t kPageLast = 19;
constexpr int32_t kSearchLimit = VSearchStruct::kDefaultLimit;

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return "load " + one + " " + five + " " + fifteen;
}

std::string StoredPath(long document) {
  return "f" + std::to_string(document / 1000) + "\\d" + std::to_string(document) + ".txt";
}

std::string FilePath(const std::string& storage, long document) {
  return storage + "f" + std::to_string(document / 1000) + "/d" + std::to_string(document) + ".txt";
}

// The stored files, their companions and the index of every version.
void FillFilesAndIndex(const std::string& folder, long docs, long bytes) {
  const std::string storage = folder + "/DOCBASE/";
  std::string error;
  auto index = VXapianIndex::Open(folder + "/index", error);
  if (!index) {
    std::printf("index did not open: %s\n", error.c_str());
    std::exit(1);
  }
  Corpus corpus(7);
  int32_t status = 0;
  for (long d = 1; d <= docs; ++d) {
    const std::string text = corpus.Text(static_cast<size_t>(bytes));
    const std::string path = FilePath(storage, d);
    if (d % 1000 == 0 || d == 1) fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    // A plain text is its own companion (no carriage returns to add).
    fs::create_hard_link(path, path + ".ft.txt");
    index->IndexText(text, "D" + std::to_string(d) + "-V1", status, error);
    if (d % 1000 == 0) index->Commit(status, error);
  }
  index->Commit(status, error);
}

// The user and the hundred folders, every tenth of whose own class grants
// nobody anything; `more` folder rows after them ("hFolder,Name,Type,
// hParentFolder,DocCountLimit,hSecurity,hAuthor,ShortComment").
void FillFolders(CommandHarness& h, const std::vector<std::string>& more = {}) {
  Exec(h, "INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (" +
              std::to_string(kUser) + ",'Петров','',0,0,0)");
  InsertRows(h, "INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,DocCountLimit,hSecurity,hAuthor,ShortComment)",
             kFolders + static_cast<long>(more.size()), [&](long f) {
               if (f > kFolders) return more[static_cast<size_t>(f - kFolders - 1)];
               return std::to_string(kFirstFolder + f - 1) + ",'Папка " + std::to_string(f) + "',0,2,1000000," +
                      (f % 10 == 0 ? "77" : "0") + ",5,''";
             });
}

// Documents 1 to `docs` with their places and current versions.
void FillDocuments(CommandHarness& h, long docs, const std::function<std::string(long)>& folderOf,
                   const std::function<std::string(long)>& nameOf) {
  InsertRows(h,
             "INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, OriginalFileName, Type, "
             "hParentFolder, hSecurity, RegNum, Created, ShortComment)",
             docs, [&](long d) {
               const std::string n = std::to_string(d);
               return n + ",1,'" + nameOf(d) + "','d" + n + ".txt',0," + folderOf(d) + ",0,'R-" + n +
                      "',{ts '2024-01-" + std::to_string(1 + d % 28) + " 10:00:00'},'кратко'";
             });
  InsertRows(h, "INSERT INTO DocStruct (hFolder, hDocument, AsLink)", docs,
             [&](long d) { return folderOf(d) + "," + std::to_string(d) + ",0"; });
  InsertRows(h,
             "INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, SubVersionFileSize, FileCRC, "
             "RealFileName, FileVolumePath, Indexing, Modified)",
             docs, [&](long d) {
               const std::string n = std::to_string(d);
               return n + ",1,'" + StoredPath(d) + "',2000,0,'d" + n + ".txt','',2,{ts '2024-02-01 11:00:00'}";
             });
}

void FillDatabase(CommandHarness& h, long docs) {
  FillFolders(h);
  FillDocuments(
      h, docs, [](long d) { return std::to_string(kFirstFolder + d % kFolders); },
      [](long d) { return "Документ " + std::to_string(d); });
}

std::vector<unsigned char> Request(std::initializer_list<int32_t> values) {
  std::vector<unsigned char> bytes;
  for (int32_t v : values) {
    const auto* p = reinterpret_cast<const unsigned char*>(&v);
    bytes.insert(bytes.end(), p, p + sizeof v);
  }
  return bytes;
}

std::vector<unsigned char> CriteriaRequest(const VSearchStruct& criteria) {
  VByteBuffer buffer(1024);
  criteria.WriteTo(buffer);
  std::vector<unsigned char> bytes = Request({buffer.GetLength()});
  bytes.insert(bytes.end(), buffer.GetData(), buffer.GetData() + buffer.GetLength());
  return bytes;
}

struct PageResult {
  int32_t hits = 0;
  int32_t records = 0;
  int32_t marked = 0;   // snippets that show the found word
  long statements = 0;  // SQL statements run by the search and its page
};

// Runs 906: the set's key and its hits (a failed search ends the run).
std::pair<int32_t, int32_t> RunSearch(CommandHarness& h, const VSearchStruct& criteria) {
  h.Run(906, CriteriaRequest(criteria));
  auto reply = h.Reply();
  if (reply.Int() != 1) {
    std::printf("search failed: %d\n", reply.Int());
    std::exit(1);
  }
  const int32_t key = reply.Int();
  return {key, reply.Int()};
}

// Search (906), its first page (904), release (905, not timed).
PageResult SearchAndPage(CommandHarness& h, const VSearchStruct& criteria, double& searchMs, double& totalMs) {
  PageResult result;
  const long statementsBefore = g_SqlStatementCount.load();
  const auto start = Clock::now();
  const auto [key, hits] = RunSearch(h, criteria);
  result.hits = hits;
  searchMs = Ms(start);
  if (result.hits > 0) {
    h.Run(904, Request({key, 0, std::min(kPageLast, result.hits - 1)}));
    // Status, the records' image (length, count, records), the snippets.
    const std::vector<unsigned char> bytes = h.Reply().Bytes();
    size_t at = 0;
    auto next = [&]() {
      int32_t v = 0;
      if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
      at += 4;
      return v;
    };
    if (next() == 1) {
      const int32_t image = next();
      if (image >= 4) std::memcpy(&result.records, bytes.data() + at, 4);
      at += static_cast<size_t>(image);
      const int32_t snippets = next();
      for (int32_t i = 0; i < snippets && at <= bytes.size(); ++i) {
        const auto length = static_cast<size_t>(next());
        if (at + length > bytes.size()) break;
        const std::string snippet(reinterpret_cast<const char*>(bytes.data() + at), length);
        if (snippet.find("{b}") != std::string::npos) ++result.marked;
        at += length;
      }
    }
  }
  totalMs = Ms(start);
  result.statements = g_SqlStatementCount.load() - statementsBefore;
  h.Run(905, Request({key}));
  return result;
}

struct Series {
  std::vector<double> searchMs, totalMs, bareMs;
  long hits = 0, records = 0, marked = 0, statements = 0, runs = 0;
};

void Print(const char* name, const Series& s, bool bare) {
  const double runs = static_cast<double>(std::max(s.runs, 1L));
  std::printf("  %-16s search+first page p50 %6.2f p99 %6.2f (search alone p50 %6.2f p99 %6.2f)", name,
              Percentile(s.totalMs, 0.5), Percentile(s.totalMs, 0.99), Percentile(s.searchMs, 0.5),
              Percentile(s.searchMs, 0.99));
  if (bare)
    std::printf("; bare index query p50 %5.2f p99 %5.2f; ratio p50 %.1f", Percentile(s.bareMs, 0.5),
                Percentile(s.bareMs, 0.99), Percentile(s.totalMs, 0.5) / Percentile(s.bareMs, 0.5));
  std::printf("\n  %-16s hits %.0f, page records %.1f, snippets marked %.1f, SQL statements %.1f\n", "",
              static_cast<double>(s.hits) / runs, static_cast<double>(s.records) / runs,
              static_cast<double>(s.marked) / runs, static_cast<double>(s.statements) / runs);
}

// The name and card-field searches through the search store beside the bare
// indexed query, `rounds` rounds of `queries` names.
void MeasureNameSearch(CommandHarness& h, bool file, long docs, long queries, long rounds) {
  VDB& db = h.host.objects.GetDatabase();
  // The bare side: the folded names in a table of their own with a plain
  // index, asked for by range (prefix) or equality (whole name).
  Exec(h, "CREATE TABLE BareNames (hDocument INTEGER, NameFold VARCHAR(255))");
  Exec(h, "INSERT INTO BareNames SELECT hDocument, UPPER(DocumentName) FROM DocumentInfo");
  Exec(h, "CREATE INDEX BareNamesFold ON BareNames (NameFold)");
  if (!file) Exec(h, "ANALYZE BareNames");
  auto bare = [&](const std::string& from, const std::string& to) {
    VDBStatement st(db.GetConnection());
    st.Prepare(to.empty() ? "SELECT hDocument FROM BareNames WHERE NameFold=?"
                          : "SELECT hDocument FROM BareNames WHERE NameFold>=? AND NameFold<?");
    st.BindText(1, from);
    if (!to.empty()) st.BindText(2, to);
    long document = 0;
    st.BindCol(1, &document);
    st.Execute();
    long rows = 0;
    while (st.Fetch() == 0) ++rows;
    return rows;
  };
  VSearchQuery store(db);
  auto run = [&](const VSQLString& sql) {
    long rows = 0;
    const VStoreResult result = store.RunDocuments(sql, [&](const VSearchQuery::DocumentRow&) {
      ++rows;
      return true;
    });
    if (!result) {
      std::printf("name search failed\n");
      std::exit(1);
    }
    return rows;
  };
  struct Kind {
    const char* name;
    std::function<long(long)> search;  // rows found for number n
    std::function<long(long)> bare;    // empty: no bare side
    std::vector<double> ms = {}, bareMs = {};
    long rows = 0, bareRows = 0;
  };
  const long top = std::max(101L, std::min(999L, docs / 100));
  std::vector<Kind> kinds;
  kinds.push_back({"name prefix",
                   [&](long n) {
                     VSearchStruct s;
                     s.DocumentName = "документ " + std::to_string(n) + "*";
                     return run(VSearchQuery::Documents(s));
                   },
                   [&](long n) {
                     // Digits alone follow the prefix, and ":" sorts after them.
                     const std::string prefix = "ДОКУМЕНТ " + std::to_string(n);
                     return bare(prefix, prefix + ":");
                   }});
  kinds.push_back({"whole name",
                   [&](long n) {
                     VSearchStruct s;
                     s.DocumentName = "ДОКУМЕНТ " + std::to_string(n * 10 + 5);
                     return run(VSearchQuery::Documents(s));
                   },
                   [&](long n) { return bare("ДОКУМЕНТ " + std::to_string(n * 10 + 5), ""); }});
  kinds.push_back({"quick prefix",
                   [&](long n) {
                     VSearchStruct s;
                     s.DocumentName = s.ShortComment = s.Residence = "Документ " + std::to_string(n) + "*";
                     return run(VSearchQuery::QuickSearch(s));
                   },
                   {}});
  kinds.push_back({"reg. no. prefix",
                   [&](long n) {
                     VSearchStruct s;
                     s.RegNum = "r-" + std::to_string(n) + "*";
                     return run(VSearchQuery::Documents(s));
                   },
                   {}});
  kinds.push_back({"name infix",
                   [&](long n) {
                     VSearchStruct s;
                     s.DocumentName = "*кумент " + std::to_string(n * 10 + 4) + "*";
                     return run(VSearchQuery::Documents(s));
                   },
                   {}});
  std::mt19937 random(11);
  std::vector<long> numbers;
  for (long q = 0; q < queries; ++q) numbers.push_back(100 + static_cast<long>(random() % (top - 100)));
  for (long round = 0; round < rounds; ++round) {
    for (Kind& kind : kinds) {
      for (long n : numbers) {
        auto start = Clock::now();
        kind.rows += kind.search(n);
        kind.ms.push_back(Ms(start));
        if (!kind.bare) continue;
        start = Clock::now();
        kind.bareRows += kind.bare(n);
        kind.bareMs.push_back(Ms(start));
      }
    }
  }
  std::printf("%s, %ld documents, name and card-field searches through the search store, %ld x %ld, ms "
              "(goal: p50 under 5 for prefix and whole name) (%s):\n",
              file ? "SQLite" : "PostgreSQL", docs, queries, rounds, LoadAverage().c_str());
  for (const Kind& kind : kinds) {
    const double runs = static_cast<double>(kind.ms.size());
    std::printf("  %-16s p50 %7.3f p99 %7.3f rows %.1f", kind.name, Percentile(kind.ms, 0.5),
                Percentile(kind.ms, 0.99), static_cast<double>(kind.rows) / runs);
    if (kind.bare) {
      const double p50 = Percentile(kind.bareMs, 0.5);
      std::printf("; bare indexed query p50 %7.3f rows %.1f; ratio p50 %.1f; goal %s", p50,
                  static_cast<double>(kind.bareRows) / runs, Percentile(kind.ms, 0.5) / p50,
                  Percentile(kind.ms, 0.5) < 5.0 ? "met" : "NOT met");
    }
    std::printf("\n");
  }
  Exec(h, "DROP TABLE BareNames");
}

constexpr int32_t kScopeRoot = 3000;    // the search root, below folder 2
constexpr int32_t kScopeInner = 3001;   // a folder below the root
constexpr long kScopeDocuments = 1000;  // documents 1 to 1000, in the two

// The rooted part's archive: the hundred folders of the other parts (a
// tenth of them grant the user nothing) with every document but the root's,
// named "Документ n", and the root and its inner folder with "Письмо n".
void FillRootedArchive(CommandHarness& h, long docs) {
  FillFolders(h, {std::to_string(kScopeRoot) + ",'Корень',0,2,1000000,0,5,''",
                  std::to_string(kScopeInner) + ",'Внутри',0," + std::to_string(kScopeRoot) + ",1000000,0,5,''"});
  const auto inRoot = [](long d) { return d <= kScopeDocuments; };
  FillDocuments(
      h, docs,
      [&](long d) {
        if (inRoot(d)) return std::to_string(d % 2 == 0 ? kScopeRoot : kScopeInner);
        return std::to_string(kFirstFolder + d % kFolders);
      },
      [&](long d) { return (inRoot(d) ? "Письмо " : "Документ ") + std::to_string(d); });
}

// One 906 (its set released, not timed); its hits.
int32_t TimedSearch(CommandHarness& h, const VSearchStruct& criteria, std::vector<double>& ms) {
  const auto start = Clock::now();
  const auto [key, hits] = RunSearch(h, criteria);
  ms.push_back(Ms(start));
  h.Run(905, Request({key}));
  return hits;
}

void MeasureRooted(bool file, long docs, long queries) {
  const auto fillStart = Clock::now();
  CommandHarness h(file);
  FillRootedArchive(h, docs);
  long filled = 0;
  if (!h.host.objects.GetDocumentPlacement().FillFoldedCopies(filled)) std::exit(1);
  if (!file) Exec(h, "ANALYZE");
  auto& cache = h.host.objects.GetMemoryCache();
  cache.LoadSizes();
  h.login.SetLogin(kUser, 1, 300, 0, "", "", "WS");
  std::printf("%s: %ld documents filled in %.1f s (%s); cache entries: documents %d\n", file ? "SQLite" : "PostgreSQL",
              docs, Ms(fillStart) / 1000, LoadAverage().c_str(), cache.m_documentInfoCache.GetMaxSize());
  VSearchStruct unrooted;
  unrooted.DocumentName = "документ*";
  VSearchStruct rooted = unrooted;
  rooted.SearchRoot = VFolderHandle(kScopeRoot);
  const auto forget = [&] {
    cache.ClearAll();
    h.host.objects.GetSecurityCache().ClearAll();
  };
  struct Side {
    std::vector<double> cold, warm;
    long hits = 0;
  } in, out;
  for (long q = 0; q < queries; ++q) {
    // Alternately first, so neither side always meets what the other left.
    for (Side* side : q % 2 == 0 ? std::vector<Side*>{&in, &out} : std::vector<Side*>{&out, &in}) {
      const VSearchStruct& criteria = side == &in ? rooted : unrooted;
      forget();
      side->hits += TimedSearch(h, criteria, side->cold);
      side->hits += TimedSearch(h, criteria, side->warm);
    }
  }
  std::printf(
      "%s, %ld documents, %ld of them outside the root match the prefix, none inside; 906 below the "
      "root beside 906 without one, %ld runs each, ms (goal: rooted at most 2x unrooted) (%s):\n",
      file ? "SQLite" : "PostgreSQL", docs, docs - kScopeDocuments, queries, LoadAverage().c_str());
  for (const auto& [name, rootedMs, unrootedMs] :
       {std::tuple{"cold", &in.cold, &out.cold}, std::tuple{"warm", &in.warm, &out.warm}}) {
    const double ratio = Percentile(*rootedMs, 0.5) / Percentile(*unrootedMs, 0.5);
    std::printf("  %s: rooted p50 %7.2f p99 %7.2f; unrooted p50 %7.2f p99 %7.2f; ratio p50 %.2f; goal %s\n", name,
                Percentile(*rootedMs, 0.5), Percentile(*rootedMs, 0.99), Percentile(*unrootedMs, 0.5),
                Percentile(*unrootedMs, 0.99), ratio, ratio <= 2.0 ? "met" : "NOT met");
  }
  std::printf("  hits per search: rooted %.1f, unrooted %.1f\n", static_cast<double>(in.hits) / (2.0 * queries),
              static_cast<double>(out.hits) / (2.0 * queries));
}

// The snippet pages: documents 1-20 small, 21-40 one huge word, 41-60
// huge texts found at their end; the companions and the index in `folder`.
void MeasureSnippets(bool file, const std::string& folder, long queries) {
  constexpr long kEach = 20;
  constexpr size_t kHuge = size_t{32} << 20;
  const std::string storage = folder + "/DOCBASE/";
  // Made-up words: the corpus has none of them.
  const char* const words[] = {"зюзябра", "квакваш", "фрыштук"};
  CommandHarness h(file);
  FillFolders(h);
  FillDocuments(
      h, 3 * kEach, [](long d) { return std::to_string(kFirstFolder + d % kFolders); },
      [](long d) { return "Документ " + std::to_string(d); });
  long filled = 0;
  if (!h.host.objects.GetDocumentPlacement().FillFoldedCopies(filled)) std::exit(1);
  std::string error;
  {
    auto index = VXapianIndex::Open(folder + "/snippet-index", error);
    if (!index) {
      std::printf("index did not open: %s\n", error.c_str());
      std::exit(1);
    }
    Corpus corpus(11);
    // One huge text of words for all the deep ones (hard links): the word
    // found stands at its end.
    std::string deep = corpus.Text(kHuge);
    for (char& c : deep)
      if (c == '\n') c = ' ';
    deep += std::string(" ") + words[2];
    const std::string oneWord = words[1] + std::string(kHuge, '\xFB');
    std::string indexedDeep(deep.size() - std::strlen(words[2]), ' ');
    indexedDeep += words[2];
    int32_t status = 0;
    for (long d = 1; d <= 3 * kEach; ++d) {
      const long kind = (d - 1) / kEach;
      const std::string path = FilePath(storage, d);
      fs::create_directories(fs::path(path).parent_path());
      std::string text;
      if (kind == 0) text = std::string(words[0]) + " " + corpus.Text(2000);
      std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
      const std::string& companion = kind == 0 ? text : kind == 1 ? oneWord : deep;
      std::ofstream(path + ".ft.txt", std::ios::binary)
          .write(companion.data(), static_cast<std::streamsize>(companion.size()));
      // The index holds what positions the hits: the word where the
      // companion has it.
      index->IndexText(kind == 0 ? text : kind == 1 ? std::string(words[1]) : indexedDeep,
                       "D" + std::to_string(d) + "-V1", status, error);
    }
    index->Commit(status, error);
  }
  h.host.objects.GetStoragePaths().SetFolders(h.dir.Path(), storage);
  if (!h.host.objects.GetFullTextIndex().Start(folder + "/snippet-index", error)) {
    std::printf("index did not open: %s\n", error.c_str());
    std::exit(1);
  }
  h.host.objects.GetMemoryCache().LoadSizes();
  h.login.SetLogin(kUser, 1, 300, 0, "", "", "WS");
  std::printf(
      "%s: search and page of %ld hits with snippets (640 characters), %ld runs each, ms and companion bytes "
      "read per page (%s):\n",
      file ? "SQLite" : "PostgreSQL", kEach, queries, LoadAverage().c_str());
  double small = 0;
  const char* const names[] = {"small texts (2 KB)", "one 32 MiB word", "32 MiB, hit at end"};
  for (int kind = 0; kind < 3; ++kind) {
    VSearchStruct criteria;
    criteria.FullTextQuery = words[kind];
    criteria.SnippetChars = 640;
    criteria.SnippetLines = 8;
    std::vector<double> total;
    PageResult last;
    uint64_t read = 0;
    for (long q = 0; q < queries; ++q) {
      double searchMs = 0, totalMs = 0;
      const uint64_t before = VStoredText::CompanionBytesRead();
      last = SearchAndPage(h, criteria, searchMs, totalMs);
      read = VStoredText::CompanionBytesRead() - before;
      total.push_back(totalMs);
    }
    const double p50 = Percentile(total, 0.5);
    if (kind == 0) small = p50;
    std::printf("  %-20s p50 %8.2f p99 %8.2f; %d records, %d marked; %10llu bytes read", names[kind], p50,
                Percentile(total, 0.99), last.records, last.marked, static_cast<unsigned long long>(read));
    if (kind == 1) std::printf("; ratio to small p50 %.2f; goal %s", p50 / small, p50 <= 2 * small ? "met" : "NOT met");
    if (kind == 2) std::printf("; ratio to small p50 %.2f", p50 / small);
    std::printf("\n");
  }
  h.host.objects.GetFullTextIndex().Disconnect();
}

void RunBackend(bool file, const std::string& folder, long docs, long queries, long rounds, bool namesOnly) {
  const auto fillStart = Clock::now();
  CommandHarness h(file);
  FillDatabase(h, docs);
  {
    // Rows written by plain inserts lack the searches' folded copies, as an
    // archive of an older version does: the start fills them.
    const auto start = Clock::now();
    long filled = 0;
    if (!h.host.objects.GetDocumentPlacement().FillFoldedCopies(filled)) std::exit(1);
    std::printf("folded copies of %ld documents filled in %.1f s\n", filled, Ms(start) / 1000);
    if (!file) Exec(h, "ANALYZE DocumentInfo");
  }
  if (namesOnly) {
    std::printf("%s: %ld documents filled in %.1f s (%s)\n", file ? "SQLite" : "PostgreSQL", docs,
                Ms(fillStart) / 1000, LoadAverage().c_str());
    MeasureNameSearch(h, file, docs, queries, rounds);
    return;
  }
  h.host.objects.GetStoragePaths().SetFolders(h.dir.Path(), folder + "/DOCBASE/");
  std::string error;
  if (!h.host.objects.GetFullTextIndex().Start(folder + "/index", error)) {
    std::printf("index did not open: %s\n", error.c_str());
    std::exit(1);
  }
  // The caches sized as the server sizes them at start-up (its settings,
  // here their defaults).
  auto& cache = h.host.objects.GetMemoryCache();
  cache.LoadSizes();
  MeasureNameSearch(h, file, docs, queries, rounds);
  h.login.SetLogin(kUser, 1, 300, 0, "", "", "WS");
  std::printf("%s: %ld documents filled in %.1f s (%s); cache entries: documents %d, versions %d, briefs %d\n",
              file ? "SQLite" : "PostgreSQL", docs, Ms(fillStart) / 1000, LoadAverage().c_str(),
              cache.m_documentInfoCache.GetMaxSize(), cache.m_documentVersionCache.GetMaxSize(),
              cache.m_documentBriefCache.GetMaxSize());

  // Query words by the share of versions that hold them.
  Xapian::Database bare(folder + "/index");
  VIndexWords::Stemmer stemmer;
  Corpus corpus(8);
  std::vector<std::string> rare, common;
  WordsByShare(corpus, bare, docs, rare, common);
  struct Kind {
    const char* name;
    std::vector<std::string> queries;
    Series series;
  };
  Kind kinds[] = {{"one rare word", {}, {}}, {"one common word", {}, {}}, {"two words", {}, {}}};
  std::vector<std::string> names;
  std::mt19937 random(9);
  for (long q = 0; q < queries; ++q) {
    if (!rare.empty()) kinds[0].queries.push_back(rare[random() % rare.size()]);
    if (!common.empty()) kinds[1].queries.push_back(common[random() % common.size()]);
    kinds[2].queries.push_back(corpus.Word(corpus.Rank()) + " " + corpus.Word(corpus.Rank()));
    names.push_back("Документ " + std::to_string(10 + random() % std::max(1L, docs / 1000 - 10)) + "*");
  }
  Series attribute;
  std::vector<Series> roundsAll(static_cast<size_t>(rounds));
  for (long round = 0; round < rounds; ++round) {
    for (Kind& kind : kinds) {
      for (const std::string& query : kind.queries) {
        VSearchStruct criteria;
        criteria.FullTextQuery = query;
        double searchMs = 0, totalMs = 0;
        const PageResult r = SearchAndPage(h, criteria, searchMs, totalMs);
        for (Series* s : {&kind.series, &roundsAll[static_cast<size_t>(round)]}) {
          s->searchMs.push_back(searchMs);
          s->totalMs.push_back(totalMs);
          s->hits += r.hits;
          s->records += r.records;
          s->marked += r.marked;
          s->statements += r.statements;
          ++s->runs;
        }
        const auto start = Clock::now();
        BareQuery(bare, stemmer, query, kSearchLimit);
        const double bareMs = Ms(start);
        kind.series.bareMs.push_back(bareMs);
        roundsAll[static_cast<size_t>(round)].bareMs.push_back(bareMs);
      }
    }
    for (const std::string& name : names) {
      VSearchStruct criteria;
      criteria.DocumentName = name;
      double searchMs = 0, totalMs = 0;
      const PageResult r = SearchAndPage(h, criteria, searchMs, totalMs);
      attribute.searchMs.push_back(searchMs);
      attribute.totalMs.push_back(totalMs);
      attribute.hits += r.hits;
      attribute.records += r.records;
      attribute.statements += r.statements;
      ++attribute.runs;
    }
  }
  std::printf(
      "%s, %ld documents, %ld queries of each kind x %ld rounds, ms (goal: full-text search and first page "
      "p50 under 5) (%s):\n",
      file ? "SQLite" : "PostgreSQL", docs, queries, rounds, LoadAverage().c_str());
  Series all;
  for (const Kind& kind : kinds) {
    Print(kind.name, kind.series, true);
    for (auto [to, from] : {std::pair{&all.searchMs, &kind.series.searchMs},
                            {&all.totalMs, &kind.series.totalMs},
                            {&all.bareMs, &kind.series.bareMs}})
      to->insert(to->end(), from->begin(), from->end());
    all.hits += kind.series.hits;
    all.records += kind.series.records;
    all.marked += kind.series.marked;
    all.statements += kind.series.statements;
    all.runs += kind.series.runs;
  }
  Print("full text, all", all, true);
  for (long round = 0; round < rounds; ++round) {
    const std::string name = "  round " + std::to_string(round + 1);
    Print(name.c_str(), roundsAll[static_cast<size_t>(round)], true);
  }
  Print("attribute (name)", attribute, false);
  h.host.objects.GetFullTextIndex().Disconnect();
}

}  // namespace

int main(int argc, char** argv) {
  const long docs = std::max(1000L, Arg(argc, argv, "--docs", 100000));
  const long bytes = Arg(argc, argv, "--bytes", 2000);
  const long queries = std::max(1L, Arg(argc, argv, "--queries", 100));
  const long rounds = std::max(1L, Arg(argc, argv, "--rounds", 3));
  const std::string backend = TextArg(argc, argv, "--backend", "both");
  const std::string keep = TextArg(argc, argv, "--keep", "");
  // "names": only the name and card-field searches; "rooted": only the
  // search below a root beside the same without (neither with files or an
  // index).
  const std::string part = TextArg(argc, argv, "--part", "all");
  const bool namesOnly = part == "names";
  const bool rootedOnly = part == "rooted";
  const bool snippetsOnly = part == "snippets";

  std::string folder = keep;
  if (folder.empty()) {
    std::string templ = (fs::temp_directory_path() / "dksrv-bench-search-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) return 1;
    folder = templ;
  }
  if (!namesOnly && !rootedOnly && !snippetsOnly && !fs::exists(folder + "/index")) {
    const auto start = Clock::now();
    fs::create_directories(folder);
    FillFilesAndIndex(folder, docs, bytes);
    std::printf("files and index of %ld versions made in %.1f s\n", docs, Ms(start) / 1000);
  }
  const auto run = [&](bool file) {
    if (rootedOnly)
      MeasureRooted(file, docs, queries);
    else if (snippetsOnly)
      MeasureSnippets(file, folder, queries);
    else
      RunBackend(file, folder, docs, queries, rounds, namesOnly);
  };
  if (backend != "pg") run(true);
  if (backend != "sqlite") {
    if (getenv("DKSRV_PG_DSN") == nullptr) {
      std::printf("PostgreSQL: not run (no DKSRV_PG_DSN; eval \"$(scripts/pg-cluster.sh start)\" first)\n");
    } else {
      run(false);
    }
  }
  if (keep.empty()) fs::remove_all(folder);
  return 0;
}
