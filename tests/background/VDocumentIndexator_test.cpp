// The indexing thread against real databases (SQLite and PostgreSQL) and the
// embedded index: documents of every kind are indexed and found, failures of
// the index leave versions queued, unreadable files are set aside once, an
// interrupted run is finished, and the settings "Enable" and "Init On Start".
#include "background/VDocumentIndexator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "background/VVolumeFileLocator.h"
#include "store/VDocumentCache.h"
#include "store/VServerMemoryCache.h"
#include "store/VStoragePaths.h"
#include "base/ErrorCodes.h"
#include "base/VEvent.h"
#include "base/VRegKey.h"
#include "base/VServerInfo.h"
#include "base/VThreadsController.h"
#include "cache/VKeyLock.h"
#include "cache/VLockTables.h"
#include "db/ExecScalarInt.h"
#include "db/VDB.h"
#include "db/VDBBootstrap.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "platform/CodePage.h"
#include "platform/VChildProcess.h"
#include "platform/VConsole.h"
#include "platform/VFileStream.h"
#include "platform/VProcessMemory.h"
#include "platform/VTempFileOps.h"
#include "support/DbTestEnv.h"
#include "support/MemoryPeak.h"
#include "support/OutsideKill.h"
#include "support/WaitFor.h"
#include "text/TextFixtures.h"
#include "text/VExtractionHelpers.h"
#include "text/VStoredText.h"
#include "text/VTextExtractor.h"
#include "text/VXapianIndex.h"

namespace fs = std::filesystem;

namespace {

const std::string kArea = std::string(kServerRegistryRoot) + "Full Text Indexing";
const std::string kRussian = "Договор поставки оборудования. Поставщик передаёт товар покупателю.";
const std::string kEnglish = "The supplier delivers the equipment.";

// The embedded index, with index calls that can be made to fail.
class FlakyIndex : public IFullTextIndex {
 public:
  explicit FlakyIndex(std::shared_ptr<VXapianIndex> real) : m_real(std::move(real)) {}
  static inline std::atomic<bool> failIndexing{false};
  static inline std::atomic<int> failedCalls{0};
  static inline std::atomic<bool> failCommits{false};
  static inline std::atomic<int> commits{0};
  static inline std::atomic<int> removeCalls{0};
  static inline std::atomic<int> indexCalls{0};
  static inline std::atomic<int> dropConnectionAtRemove{0};  // that RemoveID call fails the connection
  // Called with the entries committed so far; set while no indexing thread runs.
  static inline std::function<void(uint32_t committed)> beforeCommit;

  bool RemoveID(const std::string& key, int32_t& status, std::string& message) override {
    if (++removeCalls == dropConnectionAtRemove.load()) {
      message = "connection lost";
      return false;  // the client connects again and repeats the call
    }
    return m_real->RemoveID(key, status, message);
  }
  bool IndexText(const std::string& text, const std::string& key, int32_t& status, std::string& message) override {
    if (failIndexing.load()) {
      ++failedCalls;
      status = kFailed;
      message = "index refused";
      return true;
    }
    ++indexCalls;
    return m_real->IndexText(text, key, status, message);
  }
  std::unique_ptr<TextPreparer> MakePreparer() override { return m_real->MakePreparer(); }
  bool IndexPrepared(const PreparedText& prepared, int32_t& status, std::string& message) override {
    if (failIndexing.load()) return IndexText(prepared.Text(), prepared.Key(), status, message);
    ++indexCalls;
    return m_real->IndexPrepared(prepared, status, message);
  }
  bool SearchWord(const std::string& query, int32_t maxHits, std::vector<FullTextHit>& hits, int32_t& found,
                  int32_t& status, std::string& message) override {
    return m_real->SearchWord(query, maxHits, hits, found, status, message);
  }
  bool ReloadODBC(int32_t& status, std::string& message) override { return m_real->ReloadODBC(status, message); }
  bool ClearDataBase(int32_t& status, std::string& message) override { return m_real->ClearDataBase(status, message); }
  bool Commit(int32_t& status, std::string& message) override {
    ++commits;
    if (beforeCommit) beforeCommit(m_real->GetDocumentCount());
    if (failCommits.load()) {
      status = kFailed;
      message = "commit refused";
      return true;
    }
    return m_real->Commit(status, message);
  }

 private:
  std::shared_ptr<VXapianIndex> m_real;
};

// The tests' retry pause: a failed index call, a helper that did not start
// and a version put off are tried again after it (or a few times it).
constexpr uint32_t kTestRetryMs = 20;
// What one try of a file may take at most, as the limits a test sets allow
// it: a helper's start (the indexing thread's probe, or a fresh helper after
// a failed job), the file's time limit of `seconds`, and the longest pause
// a version put off waits.
int OneTryMs(uint32_t seconds) {
  const auto start = std::chrono::duration_cast<std::chrono::milliseconds>(VExtractionHelper::kStartLimit).count();
  return static_cast<int>(start + int64_t{seconds} * 1000 +
                          static_cast<int64_t>(VDocumentIndexator::PutOffPauseMs(kTestRetryMs, UINT32_MAX)));
}
// ... and every try a file may get before it is set aside for one cause.
int AllTriesMs(uint32_t seconds) {
  return static_cast<int>(VDocumentIndexator::kMaxPutOffs + 1) * OneTryMs(seconds);
}

// The indexing thread with a short retry pause, reporting to the test.
class TestIndexator : public VDocumentIndexator {
 public:
  TestIndexator(const std::string& keyPath, Services services, RecordingHandler& log)
      : VDocumentIndexator(keyPath, std::move(services)), m_log(log) {}
  void HandleEvent(const VLogRecord& record) override { m_log.HandleEvent(record); }

 protected:
  uint32_t RetryMs() override { return kTestRetryMs; }

 private:
  RecordingHandler& m_log;
};

class IndexatorTest : public ::testing::TestWithParam<DbBackend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    if (!GetParam().file) {
      pg = std::make_unique<PgScratchDatabase>();
      VRegKey sql(std::string(kServerRegistryRoot) + "SQL");
      sql.SetDWORD("Use ODBC DSN", 1);
      sql.SetString("DB source name", pg->Dsn());
      sql.SetString("DB user name", PgEnv("DKSRV_PG_USER"));
      sql.SetString("DB user password", PgEnv("DKSRV_PG_PASSWORD"));
    }
    RecordingHandler reporter;
    VDBBootstrap bootstrap(db, reporter, dir.Path());
    ASSERT_TRUE(bootstrap.InitDatabase());
    settings.SetModulePath(dir.File("dksrv"));
    fs::create_directories(dir.File("DOCBASE/20240131"));
    VConsole::SetHook([this](const std::string& line) {
      std::scoped_lock lock(shownMutex);
      shown.push_back(line);
    });
    FlakyIndex::failIndexing = false;
    FlakyIndex::failedCalls = 0;
    FlakyIndex::failCommits = false;
    FlakyIndex::commits = 0;
    FlakyIndex::removeCalls = 0;
    FlakyIndex::indexCalls = 0;
    FlakyIndex::dropConnectionAtRemove = 0;
    FlakyIndex::beforeCommit = nullptr;
    index.SetPause([](uint32_t) {});
  }
  void TearDown() override {
    StopIndexator();
    FlakyIndex::beforeCommit = nullptr;
    VConsole::SetHook({});
    if (!IsSkipped()) db.Done();
  }

  void Exec(const std::string& sql) {
    VDBStatement st(db.GetConnection());
    st.ExecDirect(sql.c_str());
  }
  std::string Text(const std::string& sql) {
    char value[4096] = "";
    VDBStatement st(db.GetConnection());
    st.BindCol(1, SQL_C_CHAR, value, sizeof value);
    st.ExecDirect(sql.c_str());
    st.Fetch();
    return value;
  }
  long State(int document, int version = 1) {
    return ExecScalarInt(db, ("SELECT Indexing FROM SubVersion WHERE hDocument=" + std::to_string(document) +
                              " AND hSubVersion=" + std::to_string(version))
                                 .c_str());
  }
  // Within a helper's start and one file's try at the default time limit:
  // what a loaded machine may take, derived from the limits, not guessed.
  bool WaitState(int document, long state, int version = 1) {
    return WaitFor([&] { return State(document, version) == state; },
                   OneTryMs(0) + OneTryMs(VDocumentIndexator::kDefaultExtractionSeconds));
  }
  // A document with one version whose file holds `content`.
  // `creator`: the user who stored it.
  void AddDocument(int document, const std::string& name, const std::string& content, int indexing = 0,
                   int creator = 0) {
    if (!content.empty()) TempDir::WriteFile(dir.File("DOCBASE/20240131/" + name), content);
    AddRow(document, "20240131\\" + name, indexing, creator);
  }
  // A file of the named worst shape (text_fixtures::HostileShapes) with
  // `count` of its elements (0: as many as reported), as `document`.
  void AddShape(int document, const std::string& shapeName, uint64_t count = 0) {
    const auto& shapes = text_fixtures::HostileShapes();
    const auto shape = std::find_if(shapes.begin(), shapes.end(), [&](const auto& s) { return shapeName == s.name; });
    ASSERT_NE(shape, shapes.end()) << shapeName;
    const std::string name = shapeName + shape->extension;
    shape->write(dir.File("DOCBASE/20240131/" + name), count != 0 ? count : shape->issueCount);
    AddRow(document, "20240131\\" + name);
  }
  void AddRow(int document, const std::string& storedPath, int indexing = 0, int creator = 0) {
    const std::string d = std::to_string(document);
    Exec("INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, Type) VALUES (" + d + ", 1, 'doc" + d +
         "', 0)");
    Exec("INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, Indexing, hCreator) VALUES (" + d + ", 1, '" +
         storedPath + "', " + std::to_string(indexing) + ", " + std::to_string(creator) + ")");
  }

  void StartIndexator() {
    VDocumentIndexator::Services services{queue,
                                          index,
                                          extractor,
                                          *extractionInUse,
                                          locks,
                                          settings,
                                          [this] { return running.load(); },
                                          std::make_unique<VVolumeFileLocator>(versions, paths),
                                          [](const std::string& folder) -> VFullTextIndexClient::Factory {
                                            return [folder](std::string& error) -> std::shared_ptr<IFullTextIndex> {
                                              auto real = VXapianIndex::Open(folder, error);
                                              if (!real) return nullptr;
                                              return std::make_shared<FlakyIndex>(real);
                                            };
                                          }};
    auto* indexator = new TestIndexator(kArea, std::move(services), log);
    ASSERT_TRUE(indexator->Start(VThreadPriority::Lowest));
    queue.Wake();
  }
  void StopIndexator() {
    threads.StopAll();
    // Before it ends the thread commits and marks what it indexed, which on a
    // loaded machine can outlast the usual event limit; the objects it uses
    // must not go while it runs, so a thread that never ends stops the test.
    if (!WaitFor([&] { return threads.WaitUntilEmpty(10); }, 10 * kEventLimitMs)) {
      ADD_FAILURE() << "the indexing thread did not end";
      std::abort();
    }
  }
  // The keys the index finds (none while it is not started).
  std::vector<std::string> Found(const std::string& query) {
    std::vector<FullTextHit> hits;
    std::string error;
    index.SearchWord(query, hits, 1000, error);
    std::vector<std::string> keys;
    for (const FullTextHit& h : hits) keys.push_back(h.GetKey());
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  size_t CountShown(const std::string& line) {
    std::scoped_lock lock(shownMutex);
    return std::count(shown.begin(), shown.end(), line);
  }
  uint32_t Setting(const std::string& area, const char* name) {
    uint32_t value = 77;
    VRegKey(area).GetDWORD(name, value, 99u);
    return value;
  }

  TestServerDir dir{DKSRV_SOURCE_DIR};
  std::unique_ptr<PgScratchDatabase> pg;
  VDB db;
  VEvent wake;
  VFullTextIndexClient index;
  VTextExtractor extractor{dir.Path()};
  // The helper program built beside the server, reading this folder's plug-ins.
  VExtractionHelpers extraction{std::string(DKSRV_BINARY_DIR) + "/server/dkextract", dir.Path()};
  VExtractionHelpers* extractionInUse = &extraction;
  VLockTables locks;
  VServerInfo settings;
  VMountTable mounts;
  VStoragePaths paths{dir.Path(), dir.File("DOCBASE/"), mounts};
  VServerMemoryCache memory;
  VMemoryDocumentCache<VServerMemoryCache> documentCache{memory};
  VDocumentVersions versions{db, documentCache, paths};
  VIndexingQueue queue{versions, wake};
  VThreadsController threads;
  RecordingHandler log;
  std::atomic<bool> running{true};
  std::mutex shownMutex;
  std::vector<std::string> shown;  // guarded by shownMutex
};

TEST_P(IndexatorTest, DocumentsOfEveryKindAreIndexedAndFoundByTheirWords) {
  const std::string text = kRussian + "\n" + kEnglish;
  const std::string utf8 = Win1251ToUtf8(text);
  AddDocument(1, "a.txt", text);
  text_fixtures::WordDocument word;
  word.text = text + "\r";
  word.words = 14;
  text_fixtures::WriteWordDocument(dir.File("DOCBASE/20240131/b.doc"), word);
  AddRow(2, "20240131\\b.doc");
  AddDocument(3, "c.rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}\\f0 " + kRussian + "\\par " + kEnglish + "}");
  text_fixtures::WriteZip(dir.File("DOCBASE/20240131/d.odt"),
                          {{"mimetype", "application/vnd.oasis.opendocument.text"},
                           {"content.xml", text_fixtures::OpenOfficeContent("<text:p>" + utf8 + "</text:p>")}});
  AddRow(4, "20240131\\d.odt");

  StartIndexator();
  for (int d = 1; d <= 4; ++d) ASSERT_TRUE(WaitState(d, VDocumentVersions::INDEXING_DONE)) << d;
  EXPECT_EQ(CountShown("Служба полнотекстового индексирования подключена."), 1u);

  const std::vector<std::string> all = {"D1-V1", "D2-V1", "D3-V1", "D4-V1"};
  EXPECT_EQ(Found("ОБОРУДОВАНИЕ"), all);
  EXPECT_EQ(Found("поставщику"), all);
  EXPECT_EQ(Found("DELIVERED"), all);
  EXPECT_EQ(Found("Suppliers"), all);

  // Keywords, annotation and statistics land in the row; the hit's position
  // marks the word in the text companion that snippets are cut from.
  for (int d = 1; d <= 4; ++d) {
    const std::string where = " FROM SubVersion WHERE hDocument=" + std::to_string(d);
    EXPECT_NE(Text("SELECT AutoKeyWord" + where).find("поставщик"), std::string::npos) << d;
    EXPECT_EQ(Text("SELECT AutoComment" + where).rfind("Договор поставки", 0) != std::string::npos ||
                  Text("SELECT AutoComment" + where).find("Договор поставки") != std::string::npos,
              true)
        << d;
    EXPECT_GT(ExecScalarInt(db, ("SELECT DFIWords" + where).c_str()), 0) << d;
  }
  EXPECT_EQ(ExecScalarInt(db, "SELECT DFIWords FROM SubVersion WHERE hDocument=2"), 14) << "Word's own count";
  std::vector<FullTextHit> hits;
  std::string error;
  ASSERT_TRUE(index.SearchWord("оборудованием", hits, 10, error));
  for (const FullTextHit& hit : hits) {
    const char* file[] = {"a.txt", "b.doc", "c.rtf", "d.odt"};
    std::string companion;
    ASSERT_TRUE(
        VStoredText::ReadCompanion(dir.File("DOCBASE/20240131/") + file[hit.GetKey()[1] - '1'] + ".ft.txt", companion));
    EXPECT_EQ(companion.compare(hit.Position, 12, "оборудования"), 0) << hit.GetKey() << " at " << hit.Position;
  }
  EXPECT_GT(queue.GetIndexedCharCount(), 0);
  // The statistics' "Доп.:" line names the stored file of the version taken last.
  const std::string last = settings.GetAdditionalStatusText();
  EXPECT_EQ(last.rfind(dir.File("DOCBASE/20240131/"), 0), 0u) << last;
}

// A file's text may hold a byte that is no Windows-1251 character (0x98,
// kept as it stands by a plain-text file in that code page), which the
// database cannot keep: the keywords and annotation made of it are stored
// with "?" in its place, as the database file always kept them, on both
// databases, and the versions indexed with it are marked done.
TEST_P(IndexatorTest, DerivedTextsKeepAByteTheDatabaseCannotAsAQuestionMark) {
  AddDocument(1, "a.txt", "Договор\x98 поставки оборудования. Поставщик передаёт товар покупателю.");
  AddDocument(2, "b.txt", kRussian);
  StartIndexator();
  for (int d = 1; d <= 2; ++d) ASSERT_TRUE(WaitState(d, VDocumentVersions::INDEXING_DONE)) << d;
  EXPECT_EQ(Text("SELECT AutoComment FROM SubVersion WHERE hDocument=1").rfind("Договор? поставки", 0), 0u);
  EXPECT_EQ(Found("ОБОРУДОВАНИЕ"), (std::vector<std::string>{"D1-V1", "D2-V1"}));
}

TEST_P(IndexatorTest, FailedIndexCallLeavesTheVersionQueuedUntilTheIndexWorks) {
  AddDocument(1, "a.txt", kRussian);
  FlakyIndex::failIndexing = true;
  StartIndexator();
  ASSERT_TRUE(WaitFor([] { return FlakyIndex::failedCalls.load() >= 3; })) << "tried again after a pause";
  StopIndexator();
  EXPECT_EQ(State(1), VDocumentVersions::INDEXING_QUEUED);
  const auto failures = log.Records();
  ASSERT_EQ(failures.size(), 1u) << "logged once, not at every try";
  EXPECT_EQ(failures[0].type, LOG_ERROR);
  EXPECT_EQ(failures[0].number, 2u);
  EXPECT_NE(failures[0].text.find("index refused"), std::string::npos) << failures[0].text;

  FlakyIndex::failIndexing = false;
  StartIndexator();
  ASSERT_TRUE(WaitState(1, VDocumentVersions::INDEXING_DONE));
  EXPECT_EQ(Found("поставщик"), std::vector<std::string>{"D1-V1"});
}

TEST_P(IndexatorTest, VersionsAreMarkedDoneOnlyByTheCommitThatHoldsThem) {
  constexpr int kDocuments = 6;
  for (int d = 1; d <= kDocuments; ++d) AddDocument(d, "v" + std::to_string(d) + ".txt", kRussian);
  // At every commit each version marked done is already in the index as a
  // search sees it, i.e. was committed by an earlier commit.
  std::vector<std::pair<long, uint32_t>> doneAndCommitted;  // at each commit
  FlakyIndex::beforeCommit = [&](uint32_t committed) {
    doneAndCommitted.emplace_back(ExecScalarInt(db, "SELECT COUNT(*) FROM SubVersion WHERE Indexing=2"), committed);
  };
  StartIndexator();
  for (int d = 1; d <= kDocuments; ++d) ASSERT_TRUE(WaitState(d, VDocumentVersions::INDEXING_DONE)) << d;
  StopIndexator();
  ASSERT_FALSE(doneAndCommitted.empty());
  for (const auto& [done, committed] : doneAndCommitted) EXPECT_LE(done, static_cast<long>(committed));
  EXPECT_LT(doneAndCommitted.size(), static_cast<size_t>(kDocuments)) << "versions are committed in batches";
  EXPECT_EQ(Found("поставщик").size(), static_cast<size_t>(kDocuments));
}

// The disk fills after the index took a batch: the database refuses the
// batch's marks and the return of its versions to the queue alike, so they
// stay taken. Once the disk is freed the thread queues them again and
// indexes them, with no restart and nothing new queued.
TEST_P(IndexatorTest, VersionsLeftTakenByAFullDiskAreIndexedOnceItIsFreed) {
  struct FaultOff {
    ~FaultOff() { VDBTransaction::SetCommitFault({}); }
  } off;
  constexpr int kDocuments = 3;
  for (int d = 1; d <= kDocuments; ++d) AddDocument(d, "f" + std::to_string(d) + ".txt", kRussian);
  static std::atomic<bool> fill;  // outlives the test body, as the thread may
  fill = true;
  FlakyIndex::beforeCommit = [](uint32_t) {
    if (fill.exchange(false)) VDBTransaction::SetCommitFault([] { return true; });
  };
  StartIndexator();
  ASSERT_TRUE(WaitFor([&] { return log.Has(LOG_EXCEPTION, ERR_DATABASE); })) << "the marks were refused";
  for (int d = 1; d <= kDocuments; ++d) EXPECT_EQ(State(d), VDocumentVersions::INDEXING_TAKEN) << d;
  VDBTransaction::SetCommitFault({});
  for (int d = 1; d <= kDocuments; ++d) ASSERT_TRUE(WaitState(d, VDocumentVersions::INDEXING_DONE)) << d;
  StopIndexator();
  EXPECT_EQ(Found("поставщик").size(), static_cast<size_t>(kDocuments));
}

TEST_P(IndexatorTest, AFailedCommitOrALostConnectionQueuesTheBatchAgain) {
  AddDocument(1, "a.txt", kRussian);
  AddDocument(2, "b.txt", kEnglish);
  FlakyIndex::failCommits = true;
  StartIndexator();
  ASSERT_TRUE(WaitFor([] { return FlakyIndex::commits.load() >= 2; })) << "tried again after a pause";
  StopIndexator();
  EXPECT_EQ(State(1), VDocumentVersions::INDEXING_QUEUED);
  EXPECT_EQ(State(2), VDocumentVersions::INDEXING_QUEUED);
  ASSERT_FALSE(log.Records().empty());
  EXPECT_NE(log.Records()[0].text.find("commit refused"), std::string::npos) << log.Records()[0].text;

  // A connection replaced in the middle of a batch (at the second version):
  // what the old one took is not marked done by the commit of the new one,
  // but both versions are indexed again.
  FlakyIndex::failCommits = false;
  FlakyIndex::removeCalls = 0;
  FlakyIndex::indexCalls = 0;
  FlakyIndex::dropConnectionAtRemove = 2;
  const size_t logged = log.Records().size();
  StartIndexator();
  ASSERT_TRUE(WaitState(1, VDocumentVersions::INDEXING_DONE));
  ASSERT_TRUE(WaitState(2, VDocumentVersions::INDEXING_DONE));
  EXPECT_EQ(FlakyIndex::indexCalls.load(), 4);
  ASSERT_EQ(log.Records().size(), logged + 1);
  EXPECT_NE(log.Records().back().text.find("переподключен"), std::string::npos) << log.Records().back().text;
  EXPECT_EQ(Found("supplier"), std::vector<std::string>{"D2-V1"});
  EXPECT_EQ(Found("поставщик"), std::vector<std::string>{"D1-V1"});
}

TEST_P(IndexatorTest, AFailedCommitQueuesTheWholeBatchAndSetsTheUnreadableAside) {
  constexpr int kDocuments = 20;
  // Queued first, so the first batch holds it however early a batch is cut
  // (after kBatchMs on a slow machine): a failing index sends the thread back
  // to the head of the queue each time, and a version further back may never
  // be reached.
  AddRow(kDocuments + 1, "20240131\\missing.txt");
  for (int d = 1; d <= kDocuments; ++d) AddDocument(d, "v" + std::to_string(d) + ".txt", kEnglish);
  FlakyIndex::failCommits = true;
  StartIndexator();
  ASSERT_TRUE(WaitFor([&] {
    return FlakyIndex::commits.load() >= 1 && State(kDocuments + 1) == VDocumentVersions::INDEXING_UNREADABLE;
  })) << FlakyIndex::commits.load() << " commits; the unreadable version in state " << State(kDocuments + 1);
  StopIndexator();
  EXPECT_EQ(ExecScalarInt(db, "SELECT COUNT(*) FROM SubVersion WHERE Indexing=0"), kDocuments);
  EXPECT_EQ(State(kDocuments + 1), VDocumentVersions::INDEXING_UNREADABLE);
  EXPECT_EQ(ExecScalarInt(db, "SELECT COUNT(*) FROM SubVersion WHERE AutoKeyWord IS NOT NULL AND AutoKeyWord<>''"), 0)
      << "nothing of the batch is written";
  EXPECT_TRUE(Found("supplier").empty());
}

// Several preparing threads at once, two versions of one document among them
// (their document lock taken in turn), unreadable files between them.
TEST_P(IndexatorTest, ManyVersionsArePreparedOnSeveralThreadsAndAddedInOrder) {
  VRegKey(kArea).SetDWORD("Extraction threads", 4);
  constexpr int kDocuments = 40;
  for (int d = 1; d <= kDocuments; ++d) {
    if (d % 10 == 5) {
      AddRow(d, "20240131\\missing" + std::to_string(d) + ".txt");
    } else {
      AddDocument(d, "m" + std::to_string(d) + ".txt", kRussian + " marker" + std::to_string(d));
    }
  }
  TempDir::WriteFile(dir.File("DOCBASE/20240131/m1v2.txt"), kEnglish + " marker1v2");
  Exec(
      "INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, Indexing) VALUES (1, 2, "
      "'20240131\\m1v2.txt', 0)");
  StartIndexator();
  ASSERT_TRUE(WaitForCount([&] { return ExecScalarInt(db, "SELECT COUNT(*) FROM SubVersion WHERE Indexing<2"); }, 0));
  for (int d = 1; d <= kDocuments; ++d) {
    if (d % 10 == 5) {
      EXPECT_EQ(State(d), VDocumentVersions::INDEXING_UNREADABLE) << d;
      continue;
    }
    EXPECT_EQ(State(d), VDocumentVersions::INDEXING_DONE) << d;
    EXPECT_EQ(Found("MARKER" + std::to_string(d)), std::vector<std::string>{"D" + std::to_string(d) + "-V1"});
    EXPECT_NE(Text("SELECT AutoKeyWord FROM SubVersion WHERE hSubVersion=1 AND hDocument=" + std::to_string(d))
                  .find("поставщик"),
              std::string::npos)
        << d;
  }
  EXPECT_EQ(State(1, 2), VDocumentVersions::INDEXING_DONE);
  EXPECT_EQ(Found("marker1v2"), std::vector<std::string>{"D1-V2"});
  EXPECT_EQ(Found("поставщик").size(), static_cast<size_t>(kDocuments - kDocuments / 10));
  // Of the lines on versions (a line on how far the helper is confined,
  // where the kernel refuses a part of it, names none).
  const auto records = log.Records();
  EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const auto& r) { return !r.detail.empty(); }),
            kDocuments / 10)
      << "each unreadable file logged once";
}

TEST_P(IndexatorTest, AVersionDeletedWhileInWorkIsNotLeftInTheIndex) {
  AddDocument(1, "a.txt", kEnglish);
  AddDocument(2, "b.txt", kEnglish);
  AddDocument(3, "c.txt", kEnglish);
  // Deleted after the thread took it, before the commit that holds it.
  std::atomic<bool> deleted{false};
  FlakyIndex::beforeCommit = [&](uint32_t) {
    if (!deleted.exchange(true)) Exec("DELETE FROM SubVersion WHERE hDocument=2");
  };
  StartIndexator();
  for (int d : {1, 3}) ASSERT_TRUE(WaitState(d, VDocumentVersions::INDEXING_DONE)) << d;
  ASSERT_TRUE(WaitFor([&] {
    return Found("supplier") == std::vector<std::string>{"D1-V1", "D3-V1"};
  })) << Found("supplier").size();
}

// The waits follow from what the thread may take: the first version is
// marked done once the probe's helper and a preparing thread's have started,
// its file is read within its time limit, and its batch commits; after that
// the count of versions done moves at least once in such a span.
TEST_P(IndexatorTest, AStopInTheMiddleLeavesNothingTakenAndTheNextStartFinishes) {
  constexpr int kDocuments = 150;
  constexpr uint32_t kSeconds = 20;
  VRegKey(kArea).SetDWORD("Extraction time limit", kSeconds);
  const int firstDone = OneTryMs(0) + OneTryMs(kSeconds) + static_cast<int>(VDocumentIndexator::kBatchMs);
  const int stall = OneTryMs(kSeconds) + static_cast<int>(VDocumentIndexator::kBatchMs);
  for (int d = 1; d <= kDocuments; ++d) AddDocument(d, "s" + std::to_string(d) + ".txt", kEnglish);
  StartIndexator();
  ASSERT_TRUE(WaitFor([&] { return ExecScalarInt(db, "SELECT COUNT(*) FROM SubVersion WHERE Indexing=2") > 0; },
                      firstDone));
  StopIndexator();
  EXPECT_EQ(ExecScalarInt(db, "SELECT COUNT(*) FROM SubVersion WHERE Indexing=1"), 0);
  const long done = ExecScalarInt(db, "SELECT COUNT(*) FROM SubVersion WHERE Indexing=2");
  EXPECT_EQ(Found("supplier").size(), static_cast<size_t>(done)) << "every version marked done is in the index";
  StartIndexator();
  ASSERT_TRUE(WaitForCount([&] { return ExecScalarInt(db, "SELECT COUNT(*) FROM SubVersion WHERE Indexing=2"); },
                           kDocuments, std::max(stall, firstDone)));
  EXPECT_EQ(Found("supplier").size(), static_cast<size_t>(kDocuments));
}

TEST_P(IndexatorTest, UnreadableFilesAreSetAsideOnceAndInterruptedVersionsAreFinished) {
  AddRow(1, "20240131\\missing.txt");
  AddRow(2, "20240131\\..\\..\\registry.reg");
  AddDocument(3, "picture.jpg", "\xFF\xD8\xFF\xE0 no text here");
  // Taken by a run that was killed half-way.
  AddDocument(4, "a.txt", kRussian, VDocumentVersions::INDEXING_TAKEN);
  AddDocument(5, "b.txt", kEnglish);
  StartIndexator();
  for (int d : {1, 2, 3}) ASSERT_TRUE(WaitState(d, VDocumentVersions::INDEXING_UNREADABLE)) << d;
  for (int d : {4, 5}) ASSERT_TRUE(WaitState(d, VDocumentVersions::INDEXING_DONE)) << d;
  EXPECT_EQ(log.Records().size(), 3u);

  // Woken again, the thread does not take them back.
  queue.Wake();
  AddDocument(6, "c.txt", kEnglish);
  queue.Wake();
  ASSERT_TRUE(WaitState(6, VDocumentVersions::INDEXING_DONE));
  EXPECT_EQ(log.Records().size(), 3u);
  EXPECT_EQ(State(1), VDocumentVersions::INDEXING_UNREADABLE);
  EXPECT_EQ(ExecScalarInt(db, "SELECT COUNT(*) FROM SubVersion WHERE hDocument=3 AND DFIWords=0"), 1)
      << "statistics are still written for a file without text";
  EXPECT_EQ(Found("supplier"), (std::vector<std::string>{"D5-V1", "D6-V1"}));
}

// Files of the worst shapes for the readers (text_fixtures::HostileShapes),
// at the size they were reported, queued before a plain text file, with the
// extraction limits made small: each leaves the queue, indexed or set aside
// with one log line naming the file (and the bound it hit, when a bound
// ended it), and the text file after them is indexed. A row per shape;
// `unreadable`: no reader can finish it within the limits, so it is set
// aside whatever the machine's speed, its log line holding `why`.
TEST_P(IndexatorTest, HostileFilesLeaveTheQueueWithinTheExtractionLimits) {
  struct Row {
    const char* shape;
    bool unreadable;
    const char* why;
  };
  const Row rows[] = {
      {"ampersands-docx", false, ""},
      {"nested-docx", true, ""},  // it has no text
      {"empty-shared-strings-xlsx", false, ""},
      {"shared-member-docx", true, "данные записей zip-архива перекрываются"},
      {"header-lines-eml", false, ""},
      {"long-subject-eml", false, ""},
      {"text-lines-pdf", true, ""},  // its page unpacks past the bound: no text
  };
  TempDir::WriteFile(dir.File("extensions.ini"),
                     "[Extensions override]\ndocx=filter\nxlsx=filter\npptx=filter\npdf=filter\n");
  // No shape here needs the time limit to end it (the unpacked bound and the
  // zip checks do): a limit well above their reading keeps a loaded
  // machine's slow process starts from ending one for time.
  VRegKey(kArea).SetDWORD("Extraction time limit", 20);
  VRegKey(kArea).SetDWORD("Extraction unpacked limit", 64);
  int document = 0;
  for (const Row& row : rows) ASSERT_NO_FATAL_FAILURE(AddShape(++document, row.shape));
  const int plain = ++document;
  AddDocument(plain, "after.txt", kEnglish);
  // What the files may take together: the probe's start, then each file
  // every try it may get (a loaded machine may starve it), on the threads.
  const int threads = static_cast<int>(VPreparationPool::DefaultThreadCount());
  const int allowed = OneTryMs(0) + (plain + threads - 1) / threads * AllTriesMs(20);
  StartIndexator();
  const auto leftTheQueue = [&](int d) {
    const long state = State(d);
    return state == VDocumentVersions::INDEXING_DONE || state == VDocumentVersions::INDEXING_UNREADABLE;
  };
  std::string inWork;
  ASSERT_TRUE(WaitFor(
      [&] {
        inWork.clear();
        for (int d = 1; d <= plain; ++d)
          if (!leftTheQueue(d)) inWork += std::string(" ") + (d < plain ? rows[d - 1].shape : "after.txt");
        return inWork.empty();
      },
      allowed))
      << "still in work:" << inWork;
  ASSERT_TRUE(WaitState(plain, VDocumentVersions::INDEXING_DONE));
  EXPECT_EQ(Found("supplier"), std::vector<std::string>{"D" + std::to_string(plain) + "-V1"});
  const auto records = log.Records();
  for (int d = 1; d < plain; ++d) {
    const Row& row = rows[d - 1];
    const std::string key = "D" + std::to_string(d) + "-V1";
    std::vector<std::string> lines;
    for (const auto& r : records)
      if (r.detail == key) lines.push_back(r.text);
    if (!row.unreadable && State(d) == VDocumentVersions::INDEXING_DONE) {
      EXPECT_TRUE(lines.empty()) << row.shape;
      continue;
    }
    EXPECT_EQ(State(d), VDocumentVersions::INDEXING_UNREADABLE) << row.shape;
    // One line sets it aside; before it, only a job starved on a loaded
    // machine and put off.
    ASSERT_GE(lines.size(), 1u) << row.shape;
    for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_NE(lines[i].find(" отложено: "), std::string::npos) << lines[i];
    EXPECT_NE(lines.back().find(std::string("/20240131/") + row.shape), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find(row.why), std::string::npos) << lines.back();
  }
}

TEST_P(IndexatorTest, DisabledIndexingEndsTheThreadWithoutStartingTheIndex) {
  VRegKey(kArea).SetDWORD("Enable", 0);
  AddDocument(1, "a.txt", kRussian);
  StartIndexator();
  ASSERT_TRUE(WaitFor([&] { return threads.GetCount() == 0; }));
  EXPECT_EQ(CountShown("Служба полнотекстового индексирования отключена."), 1u);
  EXPECT_FALSE(index.IsStarted());
  EXPECT_EQ(State(1), VDocumentVersions::INDEXING_QUEUED);
  std::vector<FullTextHit> hits;
  std::string error;
  EXPECT_FALSE(index.SearchWord("договор", hits, 10, error));
  EXPECT_TRUE(error.empty());
}

TEST_P(IndexatorTest, InitOnStartAndTheRebuildRequestEmptyTheIndexAndIndexEverythingAgain) {
  AddDocument(1, "a.txt", kRussian, VDocumentVersions::INDEXING_DONE);
  AddDocument(2, "b.txt", kEnglish, VDocumentVersions::INDEXING_DONE);
  {
    // An index left from before, with an entry of a version that is gone.
    std::string error;
    auto old = VXapianIndex::Open(dir.File("FTINDEX"), error);
    ASSERT_TRUE(old) << error;
    int32_t status = 0;
    ASSERT_TRUE(old->IndexText("поставщик", "D99-V1", status, error));
    ASSERT_TRUE(old->Commit(status, error));
  }
  VRegKey(kArea).SetDWORD("Init On Start", 1);
  StartIndexator();
  for (int d : {1, 2}) ASSERT_TRUE(WaitState(d, VDocumentVersions::INDEXING_DONE)) << d;
  ASSERT_TRUE(WaitFor([&] { return Found("поставщик") == std::vector<std::string>{"D1-V1"}; }));
  EXPECT_EQ(Setting(kArea, "Init On Start"), 0u);
  EXPECT_EQ(Setting(VDocumentIndexator::kOldAreaPath, "Init On Start"), 1u);

  // Key F while the thread runs: the index is emptied and everything indexed again.
  std::string error;
  ASSERT_TRUE(index.IndexText("поставщик", "D98-V1", error));
  ASSERT_TRUE(index.Commit(error));
  ASSERT_TRUE(queue.RequeueAll());
  queue.RequestRebuild();
  ASSERT_TRUE(WaitFor([&] { return Found("поставщик") == std::vector<std::string>{"D1-V1"}; }));
  for (int d : {1, 2}) ASSERT_TRUE(WaitState(d, VDocumentVersions::INDEXING_DONE)) << d;
  EXPECT_EQ(Found("supplier"), std::vector<std::string>{"D2-V1"});
}

INSTANTIATE_TEST_SUITE_P(Databases, IndexatorTest, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

// The thread with files whose reading a library cannot stop inside one
// call: what bounds them is the extraction helper's limits, the same on
// either database, so these run on the database file alone.
class IndexatorLimitsTest : public IndexatorTest {
 protected:
  void Limits(uint32_t seconds, uint32_t megabytes) {
    VRegKey(kArea).SetDWORD("Extraction time limit", seconds);
    VRegKey(kArea).SetDWORD("Extraction memory limit", megabytes);
    VRegKey(kArea).SetDWORD("Extraction threads", 2);
  }
  bool LeftTheQueue(int document) {
    const long state = State(document);
    return state == VDocumentVersions::INDEXING_DONE || state == VDocumentVersions::INDEXING_UNREADABLE;
  }
  static std::string Key(int document) { return std::string("D").append(std::to_string(document)).append("-V1"); }
  // Until `count` jobs each hold a stuck file (plugin_stall); false, with
  // a failure, when one never starts.
  bool WaitForStuckJobs(int count) {
    std::vector<pid_t> stuck;
    for (int i = 0; i < count; ++i) {
      const pid_t pid = outside_kill::WaitForStalledHelper(stuck);
      if (pid <= 0) {
        ADD_FAILURE() << "stuck file " << i + 1 << " never started";
        return false;
      }
      stuck.push_back(pid);
    }
    return true;
  }
  // The log lines of one version.
  std::vector<std::string> Lines(int document) {
    std::vector<std::string> lines;
    for (const auto& r : log.Records())
      if (r.detail == Key(document)) lines.push_back(r.text);
    return lines;
  }
};

// A plug-in that spins past the time limit, one that takes memory without
// end and one that crashes: each version is set aside with one log line
// naming its file and the cause and keeps no text companion, the versions
// after each are indexed, and the server (this process) holds no more
// memory than before.
TEST_P(IndexatorLimitsTest, AHelperThatSpinsTakesMemoryOrCrashesSetsOnlyItsFileAside) {
  fs::create_directories(dir.File("IndexDll"));
  for (const char* plugin : {"plugin_spin", "plugin_greedy", "plugin_crash"})
    fs::copy_file(std::string(TEXT_PLUGIN_DIR) + "/" + plugin + ".so",
                  dir.File(std::string("IndexDll/") + plugin + ".so"));
  // Time enough for the others to reach their own ends on a loaded machine.
  Limits(5, 64);
  struct Row {
    const char* file;
    const char* why;  // empty: indexed
  };
  const Row rows[] = {
      {"a.spin", "превышено время извлечения текста (5 с)"},
      {"one.txt", ""},
      {"b.greedy", "превышен объем памяти извлечения текста (64 МБ)"},
      {"two.txt", ""},
      {"c.crash", "программа извлечения текста завершилась "},  // by its signal, or the sanitizer's exit
      {"three.txt", ""},
  };
  int document = 0;
  for (const Row& row : rows) {
    ++document;
    AddDocument(document, row.file, kEnglish + " marker" + std::to_string(document));
    // The companion of an earlier text: a version set aside keeps none.
    TempDir::WriteFile(VStoredText::CompanionPath(dir.File("DOCBASE/20240131/") + row.file), "earlier text");
  }
  const MemoryPeak memory;
  StartIndexator();
  // A helper the kernel's out-of-memory killer ends on a loaded machine has
  // its file run once more: twice the limit and two starts.
  for (int d = 1; d <= document; ++d)
    ASSERT_TRUE(WaitFor([&] { return LeftTheQueue(d); }, 2 * kEventLimitMs)) << rows[d - 1].file;
  const uint64_t peak = memory.Above();
  for (int d = 1; d <= document; ++d) {
    const Row& row = rows[d - 1];
    SCOPED_TRACE(row.file);
    const std::vector<std::string> lines = Lines(d);
    if (*row.why == '\0') {
      EXPECT_EQ(State(d), VDocumentVersions::INDEXING_DONE);
      EXPECT_EQ(Found("marker" + std::to_string(d)), std::vector<std::string>{Key(d)});
      EXPECT_TRUE(lines.empty());
      continue;
    }
    EXPECT_EQ(State(d), VDocumentVersions::INDEXING_UNREADABLE);
    EXPECT_FALSE(fs::exists(VStoredText::CompanionPath(dir.File("DOCBASE/20240131/") + row.file)));
    // One line sets it aside; before it, only lines that say the file was
    // not to blame: its job killed from outside (the out-of-memory killer)
    // and run again, or starved on a loaded machine and put off.
    ASSERT_GE(lines.size(), 1u);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].find(", посланному не сервером, ") != std::string::npos ||
                  lines[i].find(" отложено: ") != std::string::npos)
          << lines[i];
    }
    EXPECT_EQ(lines.back().rfind(
                  "Текст не извлечен из файла: " + dir.File("DOCBASE/20240131/") + row.file + ": " + row.why, 0),
              0u)
        << lines.back();
    EXPECT_TRUE(Found("marker" + std::to_string(d)).empty());
  }
  // The gibibyte the greedy plug-in takes, had it been taken here.
  EXPECT_LT(peak, 128u << 20) << (peak >> 20) << " MB more";
}

// The shapes of the second report, made small (and the limits with them):
// mail whose boundary a plain search misses, PDF strings drawn from outside
// a page's content, an Excel workbook of empty shared strings, a large
// attachment, one long text run, and a text of distinct made-up words; and
// all of them queued at once before a plain text. Each leaves the queue
// within its limit and a few seconds, indexed or set aside; none is indexed
// past its limit; the file after them is indexed; this process's memory
// stays where it was.
TEST_P(IndexatorLimitsTest, TheReportedShapesLeaveTheQueueWithinTheLimitsAndTheServerAsItWas) {
  struct Row {
    const char* shape;
    uint64_t count;
  };
  const Row rows[] = {
      {"boundary-rfc2231-eml", 200000},      {"boundary-continued-eml", 200000},
      {"boundary-commented-eml", 200000},    {"boundary-second-type-eml", 200000},
      {"appearance-string-pdf", 128u << 20}, {"soft-mask-string-pdf", 128u << 20},
      {"form-chain-string-pdf", 128u << 20}, {"empty-shared-strings-xls", 2000000},
      {"base64-attachment-eml", 6u << 20},   {"long-run-docx", 64u << 20},
      {"distinct-words-txt", 4u << 20},
  };
  TempDir::WriteFile(dir.File("extensions.ini"),
                     "[Extensions override]\ndocx=filter\nxlsx=filter\npptx=filter\npdf=filter\n");
  constexpr uint32_t kSeconds = 2;
  Limits(kSeconds, 96);
  int document = 0;
  for (const Row& row : rows) ASSERT_NO_FATAL_FAILURE(AddShape(++document, row.shape, row.count));
  const int plain = ++document;
  AddDocument(plain, "after.txt", kEnglish + " aftermarker");
  const MemoryPeak memory;
  const auto started = std::chrono::steady_clock::now();
  StartIndexator();
  // Two threads take them: each file its limit, the kill and a fresh
  // helper, and a few seconds more on a loaded machine.
  const auto allowed = std::chrono::seconds((kSeconds + 10) * (plain + 1) / 2);
  for (int d = 1; d <= plain; ++d) {
    ASSERT_TRUE(WaitFor([&] { return LeftTheQueue(d); }, static_cast<int>(allowed.count() * 1000)))
        << (d < plain ? rows[d - 1].shape : "after.txt") << " is still in work";
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, allowed);
  const uint64_t peak = memory.Above();
  ASSERT_TRUE(WaitState(plain, VDocumentVersions::INDEXING_DONE));
  EXPECT_EQ(Found("aftermarker"), std::vector<std::string>{Key(plain)});
  for (int d = 1; d < plain; ++d) {
    SCOPED_TRACE(rows[d - 1].shape);
    // A job starved on a loaded machine puts its file off with a line of
    // its own; the file's own end is the line that counts.
    std::vector<std::string> lines = Lines(d);
    std::erase_if(lines, [](const std::string& line) { return line.find(" отложено: ") != std::string::npos; });
    EXPECT_EQ(lines.size(), State(d) == VDocumentVersions::INDEXING_UNREADABLE ? 1u : 0u);
    for (const std::string& line : lines)
      EXPECT_NE(line.find(std::string("/20240131/") + rows[d - 1].shape), std::string::npos) << line;
  }
  EXPECT_LT(peak, 160u << 20) << (peak >> 20) << " MB more";
}

// A text of made-up words, nearly every one distinct, is indexed (its text
// kept in its companion, read and built by the indexing thread alone) with
// at most VXapianEntryBuilder::kMaxTermsPerText terms: the words up to there
// are found, one far past it is not, and the server holds no more memory
// for it than that bound costs.
TEST_P(IndexatorLimitsTest, ATextOfDistinctWordsCostsTheServerNoMoreThanItsTermBound) {
  Limits(120, 512);
  const std::string name = "words.txt";
  text_fixtures::WriteDistinctWordsTxt(dir.File("DOCBASE/20240131/" + name), 1200u << 10);
  AddRow(1, "20240131\\" + name);
  const std::string text = TempDir::ReadFile(dir.File("DOCBASE/20240131/" + name));
  const std::string first = text.substr(0, 8);
  const std::string last = text.substr(text.size() - 9, 8);
  const MemoryPeak memory;
  StartIndexator();
  ASSERT_TRUE(WaitState(1, VDocumentVersions::INDEXING_DONE));
  EXPECT_EQ(Found(first), std::vector<std::string>{"D1-V1"});
  EXPECT_TRUE(Found(last).empty()) << last << " lies past the bound of terms";
  EXPECT_LT(memory.Above(), 128u << 20) << (memory.Above() >> 20) << " MB more";
}

// A helper that cannot be started once indexing runs (the program gone, no
// process, a full disk) says nothing of the file: its version waits in the
// queue, with a log line, and is indexed once a helper starts again.
TEST_P(IndexatorLimitsTest, AHelperThatNoLongerStartsLeavesItsVersionQueued) {
  fs::create_directories(dir.File("IndexDll"));
  fs::copy_file(std::string(TEXT_PLUGIN_DIR) + "/plugin_crash.so", dir.File("IndexDll/plugin_crash.so"));
  const std::string program = dir.File("dkextract");
  fs::copy_file(std::string(DKSRV_BINARY_DIR) + "/server/dkextract", program);
  VExtractionHelpers copied(program, dir.Path());
  extractionInUse = &copied;
  Limits(30, 512);
  VRegKey(kArea).SetDWORD("Extraction threads", 1);
  AddDocument(1, "one.txt", kEnglish + " marker1");
  StartIndexator();
  ASSERT_TRUE(WaitState(1, VDocumentVersions::INDEXING_DONE));
  // The kept helper crashes on the next file; the one after needs a new one.
  fs::rename(program, program + ".away");
  AddDocument(2, "b.crash", kEnglish);
  AddDocument(3, "three.txt", kEnglish + " marker3");
  queue.Wake();
  ASSERT_TRUE(WaitState(2, VDocumentVersions::INDEXING_UNREADABLE)) << "its own file ended that helper";
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<std::string> lines = Lines(3);
    return !lines.empty() && lines[0].find("не запускается") != std::string::npos;
  }));
  EXPECT_NE(State(3), VDocumentVersions::INDEXING_UNREADABLE);
  fs::rename(program + ".away", program);
  queue.Wake();
  ASSERT_TRUE(WaitState(3, VDocumentVersions::INDEXING_DONE));
  EXPECT_EQ(Found("marker3"), std::vector<std::string>{Key(3)});
  StopIndexator();
  extractionInUse = &extraction;
}

// A helper killed from outside in the middle of a file (the out-of-memory
// killer, an operator): the file is run again in a fresh helper and
// indexed, the log naming the kill; the file after it is indexed too.
TEST_P(IndexatorLimitsTest, AHelperKilledFromOutsideMidJobLeavesThatVersionAndTheNextIndexed) {
  fs::create_directories(dir.File("IndexDll"));
  fs::copy_file(std::string(TEXT_PLUGIN_DIR) + "/plugin_stall.so", dir.File("IndexDll/plugin_stall.so"));
  Limits(120, 512);
  VRegKey(kArea).SetDWORD("Extraction threads", 1);
  AddDocument(1, "a.stall", "stall\n" + kEnglish + " marker1");
  AddDocument(2, "two.txt", kEnglish + " marker2");
  StartIndexator();
  const pid_t pid = outside_kill::WaitForStalledHelper();
  ASSERT_GT(pid, 0);
  // The helper has its copy: the run after the kill reads the file without
  // the stall (a changed file, so its first text is not stored and the
  // version is read once more).
  TempDir::WriteFile(dir.File("DOCBASE/20240131/a.stall"), kEnglish + " marker1");
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(WaitState(1, VDocumentVersions::INDEXING_DONE));
  ASSERT_TRUE(WaitState(2, VDocumentVersions::INDEXING_DONE));
  EXPECT_EQ(Found("marker1"), std::vector<std::string>{Key(1)});
  EXPECT_EQ(Found("marker2"), std::vector<std::string>{Key(2)});
  EXPECT_EQ(Lines(1), std::vector<std::string>{"Программа извлечения текста (процесс " + std::to_string(pid) +
                                               ") завершилась по сигналу SIGKILL, посланному не сервером, во время "
                                               "извлечения текста из файла " +
                                               dir.File("DOCBASE/20240131/a.stall") +
                                               ": файл извлекается еще раз новой программой"});
  EXPECT_TRUE(Lines(2).empty());
}

// The kept helper killed while it waits for the next file: found dead and
// replaced before that file is given to it, the log naming its end; the
// file is indexed.
TEST_P(IndexatorLimitsTest, AKeptHelperKilledWhileItWaitsLeavesTheNextVersionIndexed) {
  Limits(120, 512);
  VRegKey(kArea).SetDWORD("Extraction threads", 1);
  AddDocument(1, "one.txt", kEnglish + " marker1");
  StartIndexator();
  ASSERT_TRUE(WaitState(1, VDocumentVersions::INDEXING_DONE));
  const std::vector<pid_t> kept = outside_kill::LiveChildren("dkextract");
  ASSERT_EQ(kept.size(), 1u) << "the one preparing thread's helper";
  ASSERT_EQ(::kill(kept[0], SIGKILL), 0);
  ASSERT_TRUE(outside_kill::WaitUntilEnded(kept[0]));
  AddDocument(2, "two.txt", kEnglish + " marker2");
  queue.Wake();
  ASSERT_TRUE(WaitState(2, VDocumentVersions::INDEXING_DONE)) << "not set aside for the dead helper";
  EXPECT_EQ(Found("marker2"), std::vector<std::string>{Key(2)});
  EXPECT_TRUE(Lines(2).empty());
  std::vector<std::string> lines;
  for (const auto& r : log.Records())
    if (r.text.rfind("Программа извлечения текста", 0) == 0) lines.push_back(r.text);
  EXPECT_EQ(lines, std::vector<std::string>{"Программа извлечения текста (процесс " + std::to_string(kept[0]) +
                                            ") завершилась в ожидании задания по сигналу SIGKILL; задание передано "
                                            "новой программе"});
}

// Without a helper that starts, nothing is taken from the queue (nothing is
// set aside as unreadable either) and the console says why.
TEST_P(IndexatorLimitsTest, WithoutAWorkingHelperTheQueueWaitsAndTheConsoleSaysWhy) {
  VExtractionHelpers missing("/nonexistent/dkextract", dir.Path());
  extractionInUse = &missing;
  AddDocument(1, "a.txt", kEnglish);
  StartIndexator();
  ASSERT_TRUE(WaitFor([&] {
    std::scoped_lock lock(shownMutex);
    return std::any_of(shown.begin(), shown.end(), [](const std::string& line) {
      return line.rfind(
                 "Программа извлечения текста недоступна, индексирование не выполняется: "
                 "Программа извлечения текста не запускается: /nonexistent/dkextract",
                 0) == 0;
    });
  }));
  EXPECT_EQ(CountShown("Служба полнотекстового индексирования подключена."), 1u) << "searches go on";
  StopIndexator();
  EXPECT_EQ(State(1), VDocumentVersions::INDEXING_QUEUED);
  ASSERT_EQ(log.Records().size(), 1u);
  EXPECT_EQ(log.Records()[0].type, LOG_ERROR);
  extractionInUse = &extraction;
}

// A plug-in that waits inside its read of a version's file until the test
// lets it go. Meanwhile the document is not locked: what a command on it or
// a listing of its folder takes (its lock) is had at once, and the file can
// be replaced under that lock as a new file of the version would be. The
// text read from the old file is then stored nowhere: not in the companion,
// not in the index; the version is read again and its new text indexed.
TEST_P(IndexatorLimitsTest, TheDocumentStaysUnlockedWhileItsFileIsReadAndAReplacedFileKeepsNoOldText) {
  fs::create_directories(dir.File("IndexDll"));
  fs::copy_file(std::string(TEXT_PLUGIN_DIR) + "/plugin_slow.so", dir.File("IndexDll/plugin_slow.so"));
  Limits(120, 512);
  const std::string stored = dir.File("DOCBASE/20240131/a.slow");
  AddDocument(1, "a.slow", "old words oldmarker");
  // The helpers' folders where the plug-in has entered its read.
  auto entered = [] {
    std::vector<fs::path> folders;
    std::error_code error;
    for (fs::directory_iterator it(VTempFileOps::TempFolder(), error), end; !error && it != end; it.increment(error))
      if (it->path().filename().string().rfind(VTempFileOps::kPrivatePrefix, 0) == 0 &&
          fs::exists(it->path() / "entered", error))
        folders.push_back(it->path());
    return folders;
  };
  auto releaseAll = [&] {
    for (const fs::path& folder : entered()) TempDir::WriteFile((folder / "release").string(), "");
  };
  StartIndexator();
  ASSERT_TRUE(WaitFor([&] { return !entered().empty(); }, 10 * kEventLimitMs));

  auto replaced = std::async(std::launch::async, [&] {
    VKeyLock<VDocumentHandle> lock(VDocumentHandle(1), 1, locks);
    TempDir::WriteFile(stored, "new words newmarker");
    Exec("UPDATE SubVersion SET Indexing=0 WHERE hDocument=1 AND hSubVersion=1");
  });
  // Far longer than taking a free lock; the plug-in waits for two minutes.
  EXPECT_EQ(replaced.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the document stayed locked while its file was read";
  releaseAll();
  replaced.get();
  std::string companion;
  ASSERT_TRUE(WaitFor(
      [&] {
        releaseAll();  // the new file's read too
        return State(1) == VDocumentVersions::INDEXING_DONE &&
               VStoredText::ReadCompanion(VStoredText::CompanionPath(stored), companion) &&
               companion.find("newmarker") != std::string::npos;
      },
      10 * kEventLimitMs))
      << companion;
  EXPECT_EQ(companion.find("oldmarker"), std::string::npos);
  EXPECT_TRUE(Found("oldmarker").empty());
  EXPECT_EQ(Found("newmarker"), std::vector<std::string>{Key(1)});
}

// What befalls the machine says nothing of a file, and sets none aside: a
// temporary folder too full for the file's copy, the kept helper stopped
// from outside while it waits, a file's job stopped from outside in the
// middle of its read. Each version stays queued (put off, with a line that
// says so) and is indexed, once, when the folder has room again or a fresh
// helper or job reads it.
TEST_P(IndexatorLimitsTest, AFullTemporaryFolderOrAStoppedHelperLeavesTheVersionQueuedUntilItIsRead) {
  fs::create_directories(dir.File("IndexDll"));
  fs::copy_file(std::string(TEXT_PLUGIN_DIR) + "/plugin_slow.so", dir.File("IndexDll/plugin_slow.so"));
  Limits(120, 512);
  VRegKey(kArea).SetDWORD("Extraction threads", 1);
  const auto putOff = [&](int document, const std::string& cause) {
    return WaitFor([&] {
      for (const std::string& line : Lines(document))
        if (line.find(" отложено: ") != std::string::npos && line.find(cause) != std::string::npos) return true;
      return false;
    });
  };
  // The copies into the helpers' folders find no room.
  std::atomic<bool> full{true};
  VFileStream::SetWriteFault([&full](const std::string& path, uint64_t, size_t) {
    return full && path.find(std::string("/") + VTempFileOps::kPrivatePrefix) != std::string::npos ? ENOSPC : 0;
  });
  AddDocument(1, "one.txt", kEnglish + " marker1");
  StartIndexator();
  ASSERT_TRUE(putOff(1, std::strerror(ENOSPC)));
  EXPECT_NE(State(1), VDocumentVersions::INDEXING_UNREADABLE);
  full = false;
  ASSERT_TRUE(WaitState(1, VDocumentVersions::INDEXING_DONE));
  VFileStream::SetWriteFault({});
  EXPECT_EQ(Found("marker1"), std::vector<std::string>{Key(1)});

  // The kept helper stopped while it waits.
  const std::vector<pid_t> kept = outside_kill::LiveChildren("dkextract");
  ASSERT_EQ(kept.size(), 1u) << "the one preparing thread's helper";
  ASSERT_EQ(::kill(kept[0], SIGSTOP), 0);
  // A stop takes hold once the helper is next scheduled, which on a loaded
  // machine may come after the version is handed out.
  ASSERT_TRUE(WaitFor([&] { return VChildProcess::IsStopped(kept[0]); }));
  AddDocument(2, "two.txt", kEnglish + " marker2");
  queue.Wake();
  ASSERT_TRUE(WaitState(2, VDocumentVersions::INDEXING_DONE));
  EXPECT_EQ(Found("marker2"), std::vector<std::string>{Key(2)});
  const auto records = log.Records();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const auto& r) {
    return r.text == "Программа извлечения текста (процесс " + std::to_string(kept[0]) +
                         ") остановлена извне в ожидании задания; задание передано новой программе";
  }));

  // A job stopped in the middle of its file.
  AddDocument(3, "c.slow", kEnglish + " marker3");
  queue.Wake();
  std::vector<pid_t> jobs;
  ASSERT_TRUE(WaitFor([&] { return !(jobs = outside_kill::LiveJobs("dkextract")).empty(); }));
  ASSERT_EQ(::kill(jobs[0], SIGSTOP), 0);
  ASSERT_TRUE(putOff(3, "остановлена извне"));
  EXPECT_NE(State(3), VDocumentVersions::INDEXING_UNREADABLE);
  // Read again by a fresh job, which is let go.
  ASSERT_TRUE(WaitFor([&] {
    std::error_code error;
    for (fs::directory_iterator it(VTempFileOps::TempFolder(), error), end; !error && it != end; it.increment(error))
      if (it->path().filename().string().rfind(VTempFileOps::kPrivatePrefix, 0) == 0 &&
          fs::exists(it->path() / "entered", error))
        TempDir::WriteFile((it->path() / "release").string(), "");
    return State(3) == VDocumentVersions::INDEXING_DONE;
  }));
  EXPECT_EQ(Found("marker3"), std::vector<std::string>{Key(3)});
}

// A file whose job had used little of the processor when its time ran out
// (here it sleeps: on a loaded machine it may as well have waited for the
// processor) is put off, not set aside, and the versions after it go on.
// The limit is long enough that what a job spends of its own (its start, a
// sanitizer build's memory watch, the page faults and filter installs that a
// loaded virtual machine makes dear) stays far below a tenth of it.
TEST_P(IndexatorLimitsTest, AJobThatHadLittleOfTheProcessorWhenItsTimeRanOutIsPutOffNotSetAside) {
  fs::create_directories(dir.File("IndexDll"));
  fs::copy_file(std::string(TEXT_PLUGIN_DIR) + "/plugin_stall.so", dir.File("IndexDll/plugin_stall.so"));
  Limits(5, 512);
  VRegKey(kArea).SetDWORD("Extraction threads", 1);
  AddDocument(1, "a.stall", "stall\n" + kEnglish);
  AddDocument(2, "two.txt", kEnglish + " marker2");
  StartIndexator();
  ASSERT_TRUE(WaitState(2, VDocumentVersions::INDEXING_DONE));
  std::vector<std::string> lines;
  ASSERT_TRUE(WaitFor([&] {
    lines = Lines(1);
    return !lines.empty() && lines.back().find(" отложено: превышено время извлечения текста (5 с)") != std::string::npos;
  })) << (lines.empty() ? std::string() : lines.back());
  EXPECT_NE(State(1), VDocumentVersions::INDEXING_UNREADABLE);
  for (const std::string& line : Lines(1)) EXPECT_EQ(line.find("Текст не извлечен"), std::string::npos) << line;
}

// As many files whose readers never end (waiting off the processor, as one
// stuck on a lock would) as there are extraction threads, then a plain text
// queued while they hold every thread: the text is indexed within one time
// limit and the retry pause (and a helper's start), a stuck file put off
// going behind it; each stuck file is set aside after its bounded tries,
// with one line saying in how many tries it was not read and why.
TEST_P(IndexatorLimitsTest, StuckFilesOnEveryThreadHoldNoLaterFileBackAndAreSetAsideAfterTheirTries) {
  fs::create_directories(dir.File("IndexDll"));
  fs::copy_file(std::string(TEXT_PLUGIN_DIR) + "/plugin_stall.so", dir.File("IndexDll/plugin_stall.so"));
  // Long enough that what a job spends of its own stays below a tenth of it.
  constexpr uint32_t kSeconds = 5;
  constexpr int kThreads = 2;
  Limits(kSeconds, 512);
  VRegKey(kArea).SetDWORD("Extraction threads", kThreads);
  for (int d = 1; d <= kThreads; ++d) AddDocument(d, "stuck" + std::to_string(d) + ".stall", "stall\n" + kEnglish);
  StartIndexator();
  ASSERT_TRUE(WaitForStuckJobs(kThreads));
  // Every thread holds a stuck file now.
  const int plain = kThreads + 1;
  AddDocument(plain, "later.txt", kEnglish + " latermarker");
  queue.Wake();
  ASSERT_TRUE(WaitFor([&] { return State(plain) == VDocumentVersions::INDEXING_DONE; }, OneTryMs(kSeconds)))
      << "held back by the stuck files";
  EXPECT_EQ(Found("latermarker"), std::vector<std::string>{Key(plain)});
  for (int d = 1; d <= kThreads; ++d) {
    SCOPED_TRACE(d);
    ASSERT_TRUE(WaitFor([&] { return State(d) == VDocumentVersions::INDEXING_UNREADABLE; }, AllTriesMs(kSeconds)));
    const std::string path = dir.File("DOCBASE/20240131/stuck" + std::to_string(d) + ".stall");
    const std::string starved = "превышено время извлечения текста (5 с) при нехватке процессорного времени";
    const std::vector<std::string> lines = Lines(d);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Текст не извлечен из файла: " + path + ": не прочитан за 4 попытки: " + starved);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                              return line == "Извлечение текста из файла " + path + " отложено: " + starved +
                                                 "; файл будет прочитан позже";
                            }),
              static_cast<long>(VDocumentIndexator::kMaxPutOffs));
  }
}

// A job killed from outside at every start (as the out-of-memory killer
// kills a job that takes much memory): each put-off costs two kills (the
// file is run once more at once), and after its bounded put-offs it is set
// aside, its line naming the tries and the signal; a plain text queued
// meanwhile is indexed while it waits, on the one thread there is.
TEST_P(IndexatorLimitsTest, AJobKilledFromOutsideAtEveryStartIsSetAsideAfterItsTriesWhileALaterFileIsIndexed) {
  fs::create_directories(dir.File("IndexDll"));
  fs::copy_file(std::string(TEXT_PLUGIN_DIR) + "/plugin_stall.so", dir.File("IndexDll/plugin_stall.so"));
  Limits(120, 512);
  VRegKey(kArea).SetDWORD("Extraction threads", 1);
  AddDocument(1, "killed.stall", "stall\n" + kEnglish);
  StartIndexator();
  const int kills = 2 * static_cast<int>(VDocumentIndexator::kMaxPutOffs + 1);
  std::vector<pid_t> killed;
  for (int i = 0; i < kills; ++i) {
    SCOPED_TRACE(i);
    const pid_t pid = outside_kill::WaitForStalledHelper(killed);
    ASSERT_GT(pid, 0) << "the file was not tried again";
    if (i == 0) {
      AddDocument(2, "meanwhile.txt", kEnglish + " meanwhilemarker");
      queue.Wake();
    }
    // Tried again after its first put-off, on the one thread: the plain
    // text queued before that went first, and is marked done with its
    // batch while this try stalls.
    if (i == 2) {
      EXPECT_TRUE(WaitState(2, VDocumentVersions::INDEXING_DONE));
    }
    EXPECT_NE(State(1), VDocumentVersions::INDEXING_UNREADABLE);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    killed.push_back(pid);
  }
  ASSERT_TRUE(WaitState(1, VDocumentVersions::INDEXING_UNREADABLE));
  EXPECT_EQ(Found("meanwhilemarker"), std::vector<std::string>{Key(2)});
  const std::vector<std::string> lines = Lines(1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Текст не извлечен из файла: " + dir.File("DOCBASE/20240131/killed.stall") +
                              ": не прочитан за 4 попытки: программа извлечения текста завершилась по сигналу SIGKILL");
  EXPECT_TRUE(outside_kill::LiveJobs("dkextract").empty()) << "no job of it outlives it";
}

// A reader that ends its own job by SIGTERM (or another signal an outside
// killer sends) is set aside at its first end, its job ended by SIGSYS, and
// not run again or put off; the file after it is indexed.
TEST_P(IndexatorLimitsTest, AReaderThatEndsItselfBySignalIsSetAsideAtItsFirstEnd) {
  fs::create_directories(dir.File("IndexDll"));
  fs::copy_file(std::string(TEXT_PLUGIN_DIR) + "/plugin_escape.so", dir.File("IndexDll/plugin_escape.so"));
  Limits(120, 512);
  AddDocument(1, "term.escape", "raise TERM\n");
  AddDocument(2, "kill.escape", "kill-self KILL\n");
  AddDocument(3, "after.txt", kEnglish + " aftermarker");
  StartIndexator();
  for (int d : {1, 2}) {
    SCOPED_TRACE(d);
    ASSERT_TRUE(WaitState(d, VDocumentVersions::INDEXING_UNREADABLE));
    EXPECT_EQ(Lines(d), std::vector<std::string>{"Текст не извлечен из файла: " +
                                                 dir.File(std::string("DOCBASE/20240131/") +
                                                          (d == 1 ? "term.escape" : "kill.escape")) +
                                                 ": программа извлечения текста завершилась по сигналу SIGSYS"});
  }
  ASSERT_TRUE(WaitState(3, VDocumentVersions::INDEXING_DONE));
  EXPECT_EQ(Found("aftermarker"), std::vector<std::string>{Key(3)});
}

// The first helper killed, or stopped, while it starts (before it says it
// is ready): the console says once that indexing is not done, a helper is
// started again after the retry pause, and a file queued then is indexed
// without a restart, the console saying once that indexing goes on.
TEST_P(IndexatorLimitsTest, AHelperKilledOrStoppedWhileItStartsIsStartedAgainWithoutARestart) {
  fs::create_directories(dir.File("IndexDll"));
  fs::copy_file(std::string(TEXT_PLUGIN_DIR) + "/plugin_hold.so", dir.File("IndexDll/plugin_hold.so"));
  const auto shownStarting = [&](const std::string& prefix) {
    std::scoped_lock lock(shownMutex);
    return std::count_if(shown.begin(), shown.end(),
                         [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  };
  const std::string down = "Программа извлечения текста недоступна, индексирование не выполняется: ";
  const std::string up = "Программа извлечения текста снова доступна, индексирование возобновлено.";
  Limits(120, 512);
  int document = 0;
  for (const int signal : {SIGKILL, SIGSTOP}) {
    SCOPED_TRACE(VChildProcess::SignalName(signal));
    const auto downBefore = shownStarting(down);
    const auto upBefore = shownStarting(up);
    ::setenv("DKSRV_PLUGIN_HOLD", "1", 1);
    StartIndexator();
    // The helper's process id, once it waits in its start.
    pid_t pid = -1;
    ASSERT_TRUE(WaitFor(
        [&] {
          pid = outside_kill::HeldHelper();
          return pid > 0;
        },
        OneTryMs(0)));
    ASSERT_EQ(::kill(pid, signal), 0);
    ASSERT_TRUE(WaitFor([&] { return shownStarting(down) == downBefore + 1; }, OneTryMs(0)));
    ::unsetenv("DKSRV_PLUGIN_HOLD");
    ++document;
    AddDocument(document, "after" + std::to_string(document) + ".txt",
                kEnglish + " marker" + std::to_string(document));
    queue.Wake();
    // Another start after the pause, then the file's own try.
    ASSERT_TRUE(WaitFor([&] { return State(document) == VDocumentVersions::INDEXING_DONE; },
                        OneTryMs(0) + OneTryMs(120)))
        << "indexing did not resume";
    EXPECT_EQ(Found("marker" + std::to_string(document)), std::vector<std::string>{Key(document)});
    EXPECT_EQ(shownStarting(down), downBefore + 1) << "said once";
    EXPECT_EQ(shownStarting(up), upBefore + 1) << "said once";
    StopIndexator();
    EXPECT_FALSE(outside_kill::LiveDescendant(pid)) << "the helper it stopped is gone";
  }
}

// The threads shared by who stored the versions, which the queue's read
// depends on: on either database.
class IndexatorFairnessTest : public IndexatorLimitsTest {};

// One user's files whose reader waits until the time limit, three times as
// many as there are extraction threads, queued before another user's plain
// text: a free thread takes the version of the user with the fewest being
// read, so the text is read as soon as a thread lets go of a stuck file
// (within one time limit and the retry pause of its upload), not after the
// stuck files queued before it; each stuck file is still set aside after
// its bounded tries, with its line.
TEST_P(IndexatorFairnessTest, OneUsersStuckFilesHoldNoOtherUsersLaterFileBack) {
  fs::create_directories(dir.File("IndexDll"));
  fs::copy_file(std::string(TEXT_PLUGIN_DIR) + "/plugin_stall.so", dir.File("IndexDll/plugin_stall.so"));
  // Long enough that what a job spends of its own stays below a tenth of it.
  constexpr uint32_t kSeconds = 6;
  constexpr int kThreads = 2;
  constexpr int kStuck = 3 * kThreads;
  constexpr int kStuckUser = 7;
  constexpr int kOtherUser = 8;
  Limits(kSeconds, 512);
  VRegKey(kArea).SetDWORD("Extraction threads", kThreads);
  for (int d = 1; d <= kStuck; ++d)
    AddDocument(d, "stuck" + std::to_string(d) + ".stall", "stall\n" + kEnglish, 0, kStuckUser);
  StartIndexator();
  ASSERT_TRUE(WaitForStuckJobs(kThreads));
  // Every thread holds a stuck file, and more of them are queued before this.
  const int plain = kStuck + 1;
  AddDocument(plain, "other.txt", kEnglish + " othermarker", 0, kOtherUser);
  queue.Wake();
  // The stuck file a thread holds, the longest pause of one put off, the
  // read past the stuck user's run and a batch's commit, and half a time
  // limit to spare: less than the two more rounds of stuck files queued
  // before it would take.
  const int allowed = static_cast<int>(kSeconds * 1000 + kSeconds * 500 +
                                       VDocumentIndexator::PutOffPauseMs(kTestRetryMs, UINT32_MAX) +
                                       VDocumentIndexator::kFairReadMs + VDocumentIndexator::kBatchMs);
  ASSERT_TRUE(WaitFor([&] { return State(plain) == VDocumentVersions::INDEXING_DONE; }, allowed))
      << "held back by another user's stuck files";
  EXPECT_EQ(Found("othermarker"), std::vector<std::string>{Key(plain)});
  const std::string starved =
      "превышено время извлечения текста (" + std::to_string(kSeconds) + " с) при нехватке процессорного времени";
  for (int d = 1; d <= kStuck; ++d) {
    SCOPED_TRACE(d);
    ASSERT_TRUE(WaitFor([&] { return State(d) == VDocumentVersions::INDEXING_UNREADABLE; },
                        kStuck / kThreads * AllTriesMs(kSeconds)));
    const std::string path = dir.File("DOCBASE/20240131/stuck" + std::to_string(d) + ".stall");
    const std::vector<std::string> lines = Lines(d);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Текст не извлечен из файла: " + path + ": не прочитан за 4 попытки: " + starved);
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, IndexatorFairnessTest, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(File, IndexatorLimitsTest, ::testing::Values(kBackends[0]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
