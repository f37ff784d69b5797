// The full-text index beside a bare Xapian loop over the same texts.
//
// 1. Indexing rate of --docs texts (10,000) of about --bytes characters
//    (10 KB) of Russian and English words (goal: 1,000 a second), four sides:
//    - thread: the server's indexing thread end to end (ThreadIndexing): the
//      texts as stored .txt files of an SQLite archive, queued at once, taken,
//      extracted, their companions, keywords, annotation and statistics
//      written, indexed, committed in the thread's batches and marked done;
//      its preparing threads as the settings give them ("Extraction
//      threads" 0: one fewer than the processors; --threads N sets it);
//    - layer: the texts through the index client as the indexing thread hands
//      them over (RemoveID and IndexText per version, Commit after every
//      --batch versions, 100);
//    - bare: Xapian's term generator over the same texts (already in UTF-8)
//      with the same batches, Russian stemmer, one stemmed term per word,
//      with positions (what the index kept before) and without them (the
//      least Xapian can do).
//    Rates are documents per second of wall time and per second of the
//    indexing thread's CPU time (steadier on a shared machine; for the
//    thread side the writer's alone, its preparing threads not counted). --only N runs
//    one side (0 thread, 1 layer, 2 bare, 3 bare without positions).
// 2. Query latency: --query-docs texts (100,000) of --query-bytes characters
//    (2 KB) are indexed, then queries of three kinds run through the client
//    and through a bare Xapian query on a bare database of the same texts,
//    terms and counts whose entries hold only the key (the keys of the hits,
//    no positions): one rare word (found in under 0.5% of the texts), one
//    common word (in 5% or more), and two words drawn as prose draws them.
//    Two calls: the search commands' walk (SearchFiltered over up to 3000
//    raw hits until 170 are kept, every hit readable here) beside the bare
//    query's first 170 keys, and every hit up to 3000 with its position
//    (SearchWord, as the digest asks) beside the bare query's 3000 keys.
//    p50 and p99 of each; the walk's keys are checked against the first of
//    SearchWord's, and so are its positions once the page has looked them up
//    (HitPositions). --keep FOLDER keeps the two indexes there for a later
//    run with the same counts.
//
// Each measurement runs --rounds times (3), the sides interleaved; the
// medians are printed last. A quick pass: --docs 1000 --query-docs 5000.
#include <pthread.h>
#include <xapian.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "BenchCorpus.h"
#include "LoadAverage.h"
#include "background/VDocumentIndexator.h"
#include "background/VVolumeFileLocator.h"
#include "base/VEvent.h"
#include "base/VEventHandler.h"
#include "base/VRegKey.h"
#include "base/VServerInfo.h"
#include "base/VThreadsController.h"
#include "cache/VLockTables.h"
#include "db/ExecScalarInt.h"
#include "db/VDB.h"
#include "db/VDBBootstrap.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "platform/CodePage.h"
#include "platform/VMountTable.h"
#include "platform/VPaths.h"
#include "platform/VRegistryStore.h"
#include "store/VDocumentCache.h"
#include "store/VServerMemoryCache.h"
#include "store/VStoragePaths.h"
#include "text/VFullTextIndexClient.h"
#include "text/VExtractionHelpers.h"
#include "text/VTextExtractor.h"
#include "text/VIndexWords.h"
#include "text/VXapianIndex.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string TextArg(int argc, char** argv, const char* name) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == name) return argv[i + 1];
  return {};
}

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

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

double Median(std::vector<double> values) {
  return Percentile(std::move(values), 0.5);
}

// One side's rate: documents per wall second and per CPU second.
struct Rate {
  double wall = 0;
  double cpu = 0;
};

template <class Fn>
Rate Measure(long docs, Fn run) {
  const auto start = Clock::now();
  const double cpu = ThreadCpuSeconds();
  run();
  return {static_cast<double>(docs) / Seconds(start), static_cast<double>(docs) / (ThreadCpuSeconds() - cpu)};
}

std::string Key(long i) {
  return "D" + std::to_string(i + 1) + "-V1";
}

// The bare loop: Xapian's term generator, one stemmed term per word.
Rate BareIndexing(const std::vector<std::string>& utf8, long batch, bool positions) {
  const std::string folder = Folder(positions ? "bare" : "bare-nopos");
  Rate rate;
  {
    Xapian::WritableDatabase db(folder, Xapian::DB_CREATE_OR_OVERWRITE);
    Xapian::TermGenerator generator;
    generator.set_stemmer(Xapian::Stem("russian"));
    generator.set_stemming_strategy(Xapian::TermGenerator::STEM_ALL_Z);
    const long docs = static_cast<long>(utf8.size());
    rate = Measure(docs, [&] {
      for (long i = 0; i < docs; ++i) {
        Xapian::Document doc;
        generator.set_document(doc);
        if (positions) {
          generator.index_text(utf8[i]);
        } else {
          generator.index_text_without_positions(utf8[i]);
        }
        const std::string key = Key(i);
        doc.set_data(key);
        doc.add_boolean_term("Q" + key);
        db.replace_document("Q" + key, doc);
        if ((i + 1) % batch == 0) db.commit();
      }
      db.commit();
    });
  }
  std::filesystem::remove_all(std::filesystem::path(folder).parent_path());
  return rate;
}

Rate LayerIndexing(const std::vector<std::string>& texts, long batch) {
  const std::string folder = Folder("layer");
  Rate rate;
  {
    VFullTextIndexClient client;
    std::string error;
    if (!client.Start(folder, error)) {
      std::printf("index did not open: %s\n", error.c_str());
      std::exit(1);
    }
    const long docs = static_cast<long>(texts.size());
    rate = Measure(docs, [&] {
      bool ok = true;
      for (long i = 0; i < docs; ++i) {
        const std::string key = Key(i);
        ok = client.RemoveID(key, error) && client.IndexText(texts[i], key, error) && ok;
        if ((i + 1) % batch == 0) ok = client.Commit(error) && ok;
      }
      ok = client.Commit(error) && ok;
      if (!ok) std::printf("indexing failed: %s\n", error.c_str());
    });
    client.Disconnect();
  }
  std::filesystem::remove_all(std::filesystem::path(folder).parent_path());
  return rate;
}

// Prints what the server would log, so a failing run says why.
class PrintingHandler : public VEventHandler {
 public:
  void HandleEvent(const VLogRecord& r) override {
    if (m_printed++ < 5) std::printf("  log: %s %s\n", r.GetText(), r.GetDetail());
  }
  void Beep() override {}

 private:
  std::atomic<int> m_printed{0};
};

// The indexing thread of the server, with the CPU clock of its thread.
class TimedIndexator : public VDocumentIndexator {
 public:
  TimedIndexator(const std::string& keyPath, Services services, std::atomic<clockid_t>& clock)
      : VDocumentIndexator(keyPath, std::move(services)), m_clock(clock) {}
  void HandleEvent(const VLogRecord& r) override { m_log.HandleEvent(r); }

 protected:
  int Run() override {
    clockid_t clock{};
    pthread_getcpuclockid(pthread_self(), &clock);
    m_clock.store(clock);
    return VDocumentIndexator::Run();
  }

 private:
  std::atomic<clockid_t>& m_clock;
  PrintingHandler m_log;
};

double ClockSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The server's indexing road end to end: a server folder with an SQLite
// archive whose versions are .txt files holding the texts (Windows-1251),
// all queued at once, and the server's indexing thread (VDocumentIndexator
// with its queue, file locator, text extractor and the embedded index),
// timed from the queueing until every version is marked indexed, i.e. its
// batch committed. Per version it does what the server does: finds the file,
// extracts its text, rewrites the text companion, stores keywords,
// annotation and file statistics, indexes, commits in batches and marks.
// The settings are the defaults; the two deliberate waits of the thread are
// left out: "Background sleep" (a pause after each version, 100 ms by
// default) is 0, and the reconnection of the index client at every "Drop
// counter" (100) versions closes and opens the index without its 10 s pause.
Rate ThreadIndexing(const std::vector<std::string>& texts, long threads) {
  namespace fs = std::filesystem;
  const std::string server = fs::path(Folder("server")).parent_path().string() + "/";
  fs::copy(fs::path(DKSRV_SOURCE_DIR) / "data", server, fs::copy_options::recursive);
  VRegistryStore::Instance().SetPath(server + "registry.reg");
  VPaths::OverrideProgramDirectory(server);
  const std::string area = std::string(kServerRegistryRoot) + "Full Text Indexing";
  if (threads > 0) VRegKey(area).SetDWORD("Extraction threads", static_cast<uint32_t>(threads));
  fs::create_directories(server + "DOCBASE/20240131");
  const long docs = static_cast<long>(texts.size());
  Rate rate;
  {
    PrintingHandler reporter;
    VDB db;
    VDBBootstrap bootstrap(db, reporter, server);
    if (!bootstrap.InitDatabase()) {
      std::printf("the archive database was not made\n");
      std::exit(1);
    }
    {
      // Every version is there and marked indexed; queued all at once below.
      VDBTransaction tx(db);
      auto exec = [&](const std::string& sql) {
        VDBStatement st(tx.Connection());
        st.ExecDirect(sql.c_str());
      };
      for (long i = 0; i < docs; ++i) {
        const std::string d = std::to_string(i + 1);
        std::ofstream(server + "DOCBASE/20240131/" + d + ".txt", std::ios::binary) << texts[i];
        exec("INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, Type) VALUES (" + d + ", 1, 'doc" +
             d + "', 0)");
        exec("INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, Indexing) VALUES (" + d +
             ", 1, '20240131\\" + d + ".txt', 2)");
      }
      tx.Commit();
    }

    VEvent wake;
    VFullTextIndexClient index;
    // The pause of a reconnection (10 s, at every "Drop counter" versions)
    // waits for an index service to come back: idle time, left out.
    index.SetPause([](uint32_t) {});
    VTextExtractor extractor(server);
    VExtractionHelpers extraction(std::string(DKSRV_BINARY_DIR) + "/server/dkextract", server);
    VLockTables locks;
    VServerInfo settings;
    settings.SetModulePath(server + "dksrv");
    VMountTable mounts;
    VStoragePaths paths(server, server + "DOCBASE/", mounts);
    VServerMemoryCache memory;
    VMemoryDocumentCache<VServerMemoryCache> documentCache(memory);
    VDocumentVersions versions(db, documentCache, paths);
    VIndexingQueue queue(versions, wake);
    VThreadsController threads;
    std::atomic<bool> running{true};
    std::atomic<clockid_t> clock{0};
    VDocumentIndexator::Services services{queue,
                                          index,
                                          extractor,
                                          extraction,
                                          locks,
                                          settings,
                                          [&] { return running.load(); },
                                          std::make_unique<VVolumeFileLocator>(versions, paths)};
    auto* indexator = new TimedIndexator(area, std::move(services), clock);
    if (!indexator->Start(VThreadPriority::Normal)) std::exit(1);
    // Started, index opened, queue found empty.
    while (clock.load() == 0 || !index.IsStarted()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const auto start = Clock::now();
    const double cpu = ClockSeconds(clock.load());
    if (!queue.RequeueAll()) std::exit(1);
    queue.Wake();
    while (ExecScalarInt(db, "SELECT COUNT(*) FROM SubVersion WHERE Indexing=2") < docs)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rate = {static_cast<double>(docs) / Seconds(start), static_cast<double>(docs) / (ClockSeconds(clock.load()) - cpu)};
    threads.StopAll();
    while (!threads.WaitUntilEmpty(100)) {
    }
    index.Disconnect();
    db.Done();
  }
  VPaths::OverrideProgramDirectory("");
  VRegistryStore::Instance().SetPath("");
  fs::remove_all(server);
  return rate;
}

void IndexingRate(long docs, long bytes, long batch, long rounds, long only, long threads) {
  Corpus corpus(1);
  std::vector<std::string> texts;
  std::vector<std::string> utf8;
  texts.reserve(docs);
  for (long i = 0; i < docs; ++i) {
    texts.push_back(corpus.Text(static_cast<size_t>(bytes)));
    utf8.push_back(Win1251ToUtf8(texts.back()));
  }
  std::printf("indexing %ld texts of %ld bytes, commit every %ld (documents per second, wall / CPU):\n", docs, bytes,
              batch);
  const char* names[] = {"thread", "layer", "bare", "bare-nopos"};
  std::map<std::string, std::vector<Rate>> rates;
  for (long round = 0; round < rounds; ++round) {
    // The order turns with each round, so no side always runs first.
    for (long side = 0; side < 4; ++side) {
      const long which = (side + round) % 4;
      if (only >= 0 && which != only) continue;
      switch (which) {
        case 0:
          rates[names[0]].push_back(ThreadIndexing(texts, threads));
          break;
        case 1:
          rates[names[1]].push_back(LayerIndexing(texts, batch));
          break;
        case 2:
          rates[names[2]].push_back(BareIndexing(utf8, batch, true));
          break;
        default:
          rates[names[3]].push_back(BareIndexing(utf8, batch, false));
      }
    }
    std::printf("  round %ld:", round + 1);
    for (const char* name : names)
      if (!rates[name].empty()) std::printf(" %s %.0f / %.0f", name, rates[name].back().wall, rates[name].back().cpu);
    std::printf("  (load %s)\n", LoadAverage().c_str());
  }
  auto median = [&](const char* side, bool cpu) {
    std::vector<double> v;
    for (const Rate& r : rates[side]) v.push_back(cpu ? r.cpu : r.wall);
    return Median(v);
  };
  for (bool cpu : {false, true}) {
    std::printf("  median of %ld, docs per %s second:", rounds, cpu ? "CPU" : "wall");
    for (const char* name : names)
      if (!rates[name].empty()) std::printf(" %s %.0f", name, median(name, cpu));
    std::printf("\n");
    for (const char* measured : {names[0], names[1]})
      for (const char* baseline : {names[2], names[3]})
        if (!rates[measured].empty() && !rates[baseline].empty())
          std::printf("    %s/%s %.2f\n", measured, baseline, median(measured, cpu) / median(baseline, cpu));
  }
  if (!rates["thread"].empty())
    std::printf("  goal: the indexing thread at least 1000 docs per wall second: %s (%.0f; load %s)\n",
                median("thread", false) >= 1000 ? "met" : "missed", median("thread", false), LoadAverage().c_str());
}

// The three kinds of query, each with its latencies of both sides.
struct QueryKind {
  const char* name;
  std::vector<std::string> queries;
  std::vector<double> layerMs, bareMs, searchMs, bareFirstMs;
  size_t hits = 0;
  size_t kept = 0;
};

// What the search commands ask of the index: at most 3000 raw hits, and a
// set of at most the default result limit.
constexpr int32_t kMaxRawHits = 3000;
constexpr int32_t kSearchLimit = 170;

void QueryLatency(long docs, long bytes, long queries, long rounds, const std::string& keep) {
  Corpus corpus(2);
  // With --keep the two indexes stay in that folder and a later run with the
  // same --keep and counts reads them instead of indexing again.
  const bool kept = !keep.empty() && std::filesystem::exists(keep + "/query-bare");
  const std::string folder = keep.empty() ? Folder("query") : keep + "/query";
  const std::string bareFolder = keep.empty() ? Folder("query-bare") : keep + "/query-bare";
  std::string error;
  if (kept) {
    for (long i = 0; i < docs; ++i) corpus.Text(static_cast<size_t>(bytes));  // the same draws as filling
  } else {
    if (!keep.empty()) std::filesystem::create_directories(keep);
    // The same texts into the index and into a bare Xapian database with the
    // same terms and counts whose entries hold the key alone.
    auto index = VXapianIndex::Open(folder, error);
    Xapian::WritableDatabase bare(bareFolder, Xapian::DB_CREATE_OR_OVERWRITE);
    VIndexWords::Stemmer stemmer;
    int32_t status = 0;
    for (long i = 0; i < docs; ++i) {
      const std::string text = corpus.Text(static_cast<size_t>(bytes));
      index->IndexText(text, Key(i), status, error);
      Xapian::Document doc;
      VIndexWords::ForEachWord(text, [&](uint32_t, const std::string& folded) { doc.add_term(stemmer.Term(folded)); });
      doc.set_data(Key(i));
      doc.add_boolean_term("Q" + Key(i));
      bare.replace_document("Q" + Key(i), doc);
      if ((i + 1) % 1000 == 0) {
        index->Commit(status, error);
        bare.commit();
      }
    }
    index->Commit(status, error);
    bare.commit();
  }
  VFullTextIndexClient client;
  if (!client.Start(folder, error)) {
    std::printf("index did not open: %s\n", error.c_str());
    return;
  }
  Xapian::Database bare(bareFolder);
  VIndexWords::Stemmer stemmer;

  std::vector<std::string> rare, common;
  WordsByShare(corpus, bare, docs, rare, common);
  QueryKind kinds[] = {{"one rare word", {}, {}, {}, {}, {}},
                       {"one common word", {}, {}, {}, {}, {}},
                       {"two words", {}, {}, {}, {}, {}}};
  std::mt19937 random(3);
  for (long q = 0; q < queries; ++q) {
    if (!rare.empty()) kinds[0].queries.push_back(rare[random() % rare.size()]);
    if (!common.empty()) kinds[1].queries.push_back(common[random() % common.size()]);
    kinds[2].queries.push_back(corpus.Word(corpus.Rank()) + " " + corpus.Word(corpus.Rank()));
  }

  // The search commands' walk: every hit readable, so it ends at the limit.
  const IFullTextIndex::HitFilter keepAll = [](const FullTextHit&) { return true; };
  auto bareQuery = [&](const std::string& query, Xapian::doccount size) { BareQuery(bare, stemmer, query, size); };
  size_t differingKeys = 0;
  size_t differingPositions = 0;
  for (long round = 0; round < rounds; ++round) {
    for (QueryKind& kind : kinds) {
      for (const std::string& query : kind.queries) {
        std::vector<FullTextHit> hits;
        auto start = Clock::now();
        client.SearchWord(query, hits, kMaxRawHits, error);
        kind.layerMs.push_back(Seconds(start) * 1000);
        kind.hits += hits.size();

        start = Clock::now();
        bareQuery(query, kMaxRawHits);
        kind.bareMs.push_back(Seconds(start) * 1000);

        std::vector<FullTextHit> kept;
        int32_t walked = 0;
        start = Clock::now();
        client.SearchFiltered(query, kMaxRawHits, kSearchLimit, keepAll, kept, walked, error);
        kind.searchMs.push_back(Seconds(start) * 1000);
        kind.kept += kept.size();

        start = Clock::now();
        bareQuery(query, kSearchLimit);
        kind.bareFirstMs.push_back(Seconds(start) * 1000);

        // The walk keeps what the whole ranking holds first: the keys at
        // once, the positions it left for later once the page looks them
        // up (outside the timing: a page shows only some of them).
        hits.resize(std::min(hits.size(), kept.size()));
        const bool sameKeys =
            hits.size() == kept.size() && std::equal(hits.begin(), hits.end(), kept.begin(), [](auto& a, auto& b) {
              return a.GetKey() == b.GetKey();
            });
        if (!sameKeys) ++differingKeys;
        if (!client.HitPositions(query, kept, error) ||
            !std::equal(hits.begin(), hits.end(), kept.begin(), kept.end(),
                        [](auto& a, auto& b) { return a.GetKey() == b.GetKey() && a.Position == b.Position; }))
          ++differingPositions;
      }
    }
  }
  auto line = [](const char* name, double hits, const std::vector<double>& layer, const std::vector<double>& bare) {
    const std::string count = hits < 0 ? "" : "(" + std::to_string(static_cast<long>(hits + 0.5)) + " hits)";
    std::printf(
        "  %-15s %-11s: layer p50 %6.2f p99 %6.2f; bare Xapian (keys) p50 %6.2f p99 %6.2f; "
        "layer/bare p50 %.2f\n",
        name, count.c_str(), Percentile(layer, 0.5), Percentile(layer, 0.99), Percentile(bare, 0.5),
        Percentile(bare, 0.99), Percentile(layer, 0.5) / Percentile(bare, 0.5));
  };
  std::printf("queries over %ld texts of %ld bytes, %ld rounds (ms; goal p50 under 5):\n", docs, bytes, rounds);
  for (bool walk : {true, false}) {
    std::printf(walk ? " the search commands' walk: hits best first until %d are kept (all readable), keys of the "
                       "hits walked, positions of those kept; bare: the first %d keys\n"
                     : " every hit up to %d with its key and position (SearchWord); bare: up to %d keys\n",
                walk ? kSearchLimit : kMaxRawHits, walk ? kSearchLimit : kMaxRawHits);
    std::vector<double> allLayer, allBare;
    for (const QueryKind& kind : kinds) {
      if (kind.queries.empty()) continue;
      const auto runs = static_cast<double>(kind.layerMs.size());
      line(kind.name, static_cast<double>(walk ? kind.kept : kind.hits) / runs, walk ? kind.searchMs : kind.layerMs,
           walk ? kind.bareFirstMs : kind.bareMs);
      const auto& layer = walk ? kind.searchMs : kind.layerMs;
      const auto& bareMs = walk ? kind.bareFirstMs : kind.bareMs;
      allLayer.insert(allLayer.end(), layer.begin(), layer.end());
      allBare.insert(allBare.end(), bareMs.begin(), bareMs.end());
    }
    line("all kinds", -1, allLayer, allBare);
  }
  std::printf("  walks whose keys differ from the first of SearchWord's: %zu; whose positions, once looked up: %zu\n",
              differingKeys, differingPositions);
  client.Disconnect();
  if (!keep.empty()) return;
  std::filesystem::remove_all(std::filesystem::path(folder).parent_path());
  std::filesystem::remove_all(std::filesystem::path(bareFolder).parent_path());
}

}  // namespace

int main(int argc, char** argv) {
  const long rounds = std::max(1L, Arg(argc, argv, "--rounds", 3));
  if (Arg(argc, argv, "--docs", 10000) > 0)
    IndexingRate(Arg(argc, argv, "--docs", 10000), Arg(argc, argv, "--bytes", 10000),
                 std::max(1L, Arg(argc, argv, "--batch", 100)), rounds, Arg(argc, argv, "--only", -1),
                 Arg(argc, argv, "--threads", 0));
  if (Arg(argc, argv, "--query-docs", 100000) > 0)
    QueryLatency(Arg(argc, argv, "--query-docs", 100000), Arg(argc, argv, "--query-bytes", 2000),
                 Arg(argc, argv, "--queries", 300), rounds, TextArg(argc, argv, "--keep"));
  return 0;
}
