#include "server/VDKServer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "session/VConnectionDispatcher.h"
#include "platform/CodePage.h"
#include "platform/VFolderLock.h"
#include "platform/VSignals.h"
#include "platform/VSystemThread.h"
#include "platform/VSystemUsers.h"
#include "platform/VTempFileOps.h"
#include "base/VControllableThread.h"
#include "base/VTempFileCopy.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/ExecScalarInt.h"
#include "platform/VFileStream.h"
#include "store/VArchiveIdentity.h"
#include "store/VServerMemoryCache.h"
#include "store/VStorageRootIdentity.h"
#include "support/LogReader.h"
#include "support/ProcessSandbox.h"
#include "support/WaitFor.h"

namespace {

using Clock = std::chrono::steady_clock;

// A worker that ends on its stop flag, or (when it ignores the flag) only
// when it is asked to terminate; a hung one not even then, until `hung` is
// cleared.
class FakeWorker : public VControllableThread {
 public:
  FakeWorker(const std::string& name, bool honoursStop, uint32_t lingerMs, std::map<std::string, int>* nice,
             std::mutex* m, const std::atomic<bool>* hung)
      : VControllableThread(name),
        m_honoursStop(honoursStop),
        m_lingerMs(lingerMs),
        m_nice(nice),
        m_mutex(m),
        m_hung(hung) {}
  bool IsAlive() override { return true; }
  std::string GetStatusText() override { return " busy"; }

 protected:
  int Run() override {
    {
      std::scoped_lock lock(*m_mutex);
      (*m_nice)[GetName()] = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    }
    while (!(m_honoursStop ? IsStopRequested() : IsTerminated())) VSystemThread::SleepMs(2);
    while (m_hung != nullptr && m_hung->load()) VSystemThread::SleepMs(2);
    VSystemThread::SleepMs(m_lingerMs);  // winding down takes a while
    return 0;
  }

 private:
  bool m_honoursStop;
  uint32_t m_lingerMs;
  std::map<std::string, int>* m_nice;
  std::mutex* m_mutex;
  const std::atomic<bool>* m_hung;
};

// A dispatcher that says whether it serves, then waits for its end.
class FakeDispatcher : public VConnectionDispatcher {
 public:
  FakeDispatcher(VSessionHost& host, bool serving) : VConnectionDispatcher(host), m_serving(serving) {}

 protected:
  int Run() override {
    ReportListening(m_serving);
    while (!IsStopRequested() && !IsTerminated()) VSystemThread::SleepMs(2);
    return 0;
  }

 private:
  bool m_serving;
};

class FakeServer : public VDKServer {
 public:
  FakeServer() { m_databaseRetryPauseMs = 30; }

  bool InitDatabase() override {
    Record("InitDatabase");
    if (m_attempts++ < databaseFailures) return false;
    if (databaseComesUp) SetDatabaseReady();
    return true;
  }
  void SizeCaches() override { Record("SizeCaches"); }
  void SetLockTablesPurgeMode() override { Record("SetLockTablesPurgeMode"); }
  bool LoadStorageVolumes() override {
    Record("LoadStorageVolumes");
    return true;
  }
  void SetWakeEvents() override { Record("SetWakeEvents"); }
  void DisconnectFullTextIndex() override {
    Record("DisconnectFullTextIndex");
    // The index is closed only when no worker can be using it.
    if (!AllWorkersEnded()) Record("DisconnectFullTextIndex under a running worker");
  }
  bool IsRecognitionEngineLoaded() override { return engineLoaded; }
  bool UnloadRecognitionEngine() override {
    Record("UnloadRecognitionEngine");
    return true;
  }
  DocumentCacheCounts GetDocumentCacheCounts() override { return cacheCounts; }
  // The shutdown's waits are recorded. With `fakeWaits` they take no time:
  // the registry counts as empty from wait number `emptyAtWait` on (0: never).
  bool WaitForWorkersToEnd(uint32_t ms) override {
    size_t count;
    {
      std::scoped_lock lock(m_callsMutex);
      waits.push_back(ms);
      count = waits.size();
    }
    if (!fakeWaits) return VDKServer::WaitForWorkersToEnd(ms);
    return emptyAtWait != 0 && count >= emptyAtWait;
  }
  VControllableThread* CreateWorker(VServerWorker which, const std::string& key) override {
    static const char* names[] = {"IP", "PIPE", "Indexator", "Recognizer", "TrashCleaner", "SMP"};
    std::string name = names[static_cast<int>(which)];
    Record("Create " + name + " on " + key);
    if (which == VServerWorker::IPDispatcher && ipServes) return new FakeDispatcher(*this, *ipServes);
    if (which == VServerWorker::PipeDispatcher && pipeServes) return new FakeDispatcher(*this, *pipeServes);
    return new FakeWorker(name, workersHonourStop, workersLingerMs, &nice, &niceMutex,
                          name == hungWorker ? &hung : nullptr);
  }
  void SetWorkerEndLimit(uint32_t ms) { m_workerEndLimitMs = ms; }

  std::vector<std::string> Calls() {
    std::scoped_lock lock(m_callsMutex);
    return m_calls;
  }
  bool Called(const std::string& what) {
    auto calls = Calls();
    return std::find(calls.begin(), calls.end(), what) != calls.end();
  }

  int databaseFailures = 0;
  bool databaseComesUp = true;
  bool engineLoaded = true;
  DocumentCacheCounts cacheCounts;
  bool workersHonourStop = true;
  uint32_t workersLingerMs = 0;
  std::optional<bool> ipServes, pipeServes;  // set: the dispatcher reports this
  std::string hungWorker;                    // this worker does not end while `hung` is set
  std::atomic<bool> hung{true};
  bool fakeWaits = false;
  size_t emptyAtWait = 0;
  std::vector<uint32_t> waits;
  std::mutex niceMutex;
  std::map<std::string, int> nice;

 private:
  void Record(const std::string& what) {
    std::scoped_lock lock(m_callsMutex);
    m_calls.push_back(what);
  }
  std::mutex m_callsMutex;
  std::vector<std::string> m_calls;
  int m_attempts = 0;
};

class VDKServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VSignals::Clear();
    setenv("LANG", "ru_RU.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
  }
  void TearDown() override { VSignals::Clear(); }
  void SetShutdownDelay(uint32_t ms) { VRegKey(kServerRegistryRoot).SetDWORD("Shutdown delay", ms); }
  size_t CountShown(const std::string& text) { return sandbox.CountShown(text); }
  // Starts Run on its own thread once every expected worker is registered.
  std::thread RunUntilWorkers(FakeServer& server, size_t workers) {
    server.SetRunning(1);
    std::thread t([&server] { server.Run(); });
    EXPECT_TRUE(WaitFor([&] { return server.GetThreadsController().GetCount() >= workers; }));
    EXPECT_EQ(server.GetThreadsController().GetCount(), workers);
    return t;
  }

  ProcessSandbox sandbox;
};

TEST_F(VDKServerTest, StartUpRunsEveryStepInItsOrder) {
  FakeServer server;
  ASSERT_TRUE(server.OnInit());
  std::thread run = RunUntilWorkers(server, 6);
  server.HandleConsoleKey('E');
  run.join();
  EXPECT_EQ(server.GetThreadsController().GetCount(), 0u);

  const std::string root = kServerRegistryRoot;
  std::vector<std::string> expected = {
      "SizeCaches",
      "InitDatabase",
      "SetLockTablesPurgeMode",
      "LoadStorageVolumes",
      "Create IP on " + root + "IP",
      "Create PIPE on " + root + "PIPE",
      "Create Indexator on " + root + "Full Text Indexing",
      "Create Recognizer on " + root + "Recognizer",
      "SetWakeEvents",
      "Create TrashCleaner on " + root + "TrashCleaner",
      "Create SMP on " + root + "SMP",
  };
  EXPECT_EQ(server.Calls(), expected);
  // The dispatchers run at normal priority, the background workers at the lowest.
  std::scoped_lock lock(server.niceMutex);
  EXPECT_EQ(server.nice["IP"], 0);
  EXPECT_EQ(server.nice["PIPE"], 0);
  for (const char* low : {"Indexator", "Recognizer", "TrashCleaner", "SMP"}) EXPECT_EQ(server.nice[low], 19) << low;
  EXPECT_EQ(CountShown("Инициализация сервера завершена успешно."), 1u);
  EXPECT_EQ(CountShown("Проверка региональных настроек завершена успешно."), 1u);
}

TEST_F(VDKServerTest, WithoutADatabaseOnlyTheDispatchersAndTheWatchdogStart) {
  FakeServer server;
  server.databaseComesUp = false;
  ASSERT_TRUE(server.OnInit());
  std::thread run = RunUntilWorkers(server, 3);
  server.HandleConsoleKey('e');
  run.join();
  auto calls = server.Calls();
  EXPECT_FALSE(server.Called("SetWakeEvents"));
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("Create", 0) == 0; }),
            3);
}

TEST_F(VDKServerTest, TheDatabaseGetsThreeAttempts) {
  struct Case {
    int failures;
    bool started;
    int attempts;
    size_t dots;
  } cases[] = {{0, true, 1, 0}, {2, true, 3, 20}, {3, false, 3, 30}};
  for (const Case& c : cases) {
    sandbox.ClearShown();
    FakeServer server;
    server.databaseFailures = c.failures;
    EXPECT_EQ(server.OnInit(), c.started) << c.failures;
    auto calls = server.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "InitDatabase"), c.attempts);
    EXPECT_EQ(CountShown("."), c.dots);
    // Nothing after the database step runs when it never came up.
    EXPECT_EQ(server.Called("SetLockTablesPurgeMode"), c.started);
  }
}

TEST_F(VDKServerTest, AFailedConsoleStartEndsWithANonZeroExitCode) {
  FakeServer server;
  server.databaseFailures = 3;
  char arg0[] = "dksrv", arg1[] = "-R";
  char* argv[] = {arg0, arg1, nullptr};
  EXPECT_TRUE(server.ParseCommandLine(2, argv));
  EXPECT_NE(server.GetExitCode(), 0u);
  EXPECT_FALSE(server.Called("Create IP on " + std::string(kServerRegistryRoot) + "IP"));
}

TEST_F(VDKServerTest, ShutdownWaitsAtMostFourFifthsOfTheDelay) {
  struct Case {
    uint32_t delay;
    size_t emptyAtWait;  // 0: the workers never leave by themselves
    std::vector<uint32_t> waits;
    bool terminated;
  } cases[] = {
      {1000, 1, {200}, false},                // every worker leaves at once: no forced end
      {2000, 3, {400, 400, 400}, false},      // done at the wait in which the last one leaves
      {1000, 0, {200, 200, 200, 200}, true},  // nobody leaves: four fifths, then terminated
      {0, 0, {0, 0, 0, 0}, true},             // no delay: terminated at once
      {9, 0, {1, 1, 1, 1}, true},             // a fifth in whole milliseconds
  };
  for (const Case& c : cases) {
    SetShutdownDelay(c.delay);
    FakeServer server;
    server.fakeWaits = true;
    server.emptyAtWait = c.emptyAtWait;
    server.workersHonourStop = c.emptyAtWait != 0;
    ASSERT_TRUE(server.OnInit());
    std::thread run = RunUntilWorkers(server, 6);
    server.SetRunning(0);  // the loop ends and shuts down
    VSignals::Wake();
    run.join();
    EXPECT_EQ(server.waits, c.waits) << c.delay;
    EXPECT_EQ(server.Called("UnloadRecognitionEngine"), c.terminated) << c.delay;
    // Stopped or terminated, the workers end by themselves.
    EXPECT_TRUE(server.GetThreadsController().WaitUntilEmpty(kEventLimitMs));
  }
}

TEST_F(VDKServerTest, ShutdownReturnsWhenTheLastWorkerLeavesNotAtTheEndOfAWait) {
  SetShutdownDelay(600000);  // each wait may last two minutes
  FakeServer server;
  server.workersLingerMs = 50;
  ASSERT_TRUE(server.OnInit());
  std::thread run = RunUntilWorkers(server, 6);
  server.SetRunning(0);
  const auto start = Clock::now();
  VSignals::Wake();
  run.join();
  // Far less than one wait: the shutdown saw the registry empty.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(server.waits, std::vector<uint32_t>{120000});
  EXPECT_FALSE(server.Called("UnloadRecognitionEngine"));
}

TEST_F(VDKServerTest, AStopSignalActsLikeTheServiceStop) {
  for (bool workersLeave : {true, false}) {
    sandbox.ClearShown();
    FakeServer server;
    server.workersHonourStop = workersLeave;
    server.workersLingerMs = 20;  // each worker's end takes a while after it was asked
    server.fakeWaits = true;
    server.emptyAtWait = workersLeave ? 1 : 0;
    ASSERT_TRUE(server.OnInit());
    std::thread run = RunUntilWorkers(server, 6);
    VSignals::RequestStop();
    run.join();
    VSignals::Clear();
    auto calls = server.Calls();
    // The workers leave by themselves or are ended; the engines that the stop
    // request asked to stop are stopped once, when every worker has ended.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "UnloadRecognitionEngine"), 1) << workersLeave;
    EXPECT_FALSE(server.Called("DisconnectFullTextIndex under a running worker")) << workersLeave;
    for (const char* line : {"Сервер Dokara подготавливается к завершению работы",
                             "Остановка службы полнотекстового индексирования.", "Остановка службы распознавания."})
      EXPECT_EQ(CountShown(line), 1u) << line << " " << workersLeave;
    EXPECT_EQ(server.IsRunning(), 0);
    EXPECT_TRUE(server.GetThreadsController().WaitUntilEmpty(kEventLimitMs));
  }
}

// A worker that does not end even when terminated (a hung call) is named,
// logged and given up: the engines it may use are left alone, the exit code
// is a failure, and the process must not destroy what the worker holds.
TEST_F(VDKServerTest, AWorkerThatNeverEndsIsNamedAndNothingItUsesIsStopped) {
  SetShutdownDelay(100);
  FakeServer server;
  server.workersHonourStop = false;
  server.hungWorker = "Indexator";
  server.SetWorkerEndLimit(300);  // the hung worker stays hung whatever the limit
  ASSERT_TRUE(server.OnInit());
  std::thread run = RunUntilWorkers(server, 6);
  server.HandleConsoleKey('E');
  run.join();

  EXPECT_FALSE(server.AllWorkersEnded());
  EXPECT_EQ(server.GetExitCode(), 1u);
  EXPECT_FALSE(server.Called("DisconnectFullTextIndex"));
  EXPECT_FALSE(server.Called("UnloadRecognitionEngine"));
  const char kWorker[] = "Поток Indexator не завершил работу: busy";
  const char kEnd[] = "Потоки не завершились за 1 с после остановки. Сервер Dokara завершает работу, не дождавшись их.";
  EXPECT_EQ(CountShown(kWorker), 1u);
  EXPECT_EQ(CountShown(kEnd), 1u);
  std::vector<std::string> logged;
  for (const LoggedRecord& record : ReadLogRecords(sandbox.File("main.slg"))) logged.push_back(record.text);
  EXPECT_EQ(std::count(logged.begin(), logged.end(), kWorker), 1);
  EXPECT_EQ(logged.back(), kEnd);

  server.hung = false;  // the call returns at last: the worker ends by itself
  EXPECT_TRUE(WaitFor([&] { return server.AllWorkersEnded(); }));
}

TEST_F(VDKServerTest, AServerAtWhichNoDispatcherServesSaysSoAndStops) {
  const char kLine[] = "Сервер не обслуживает клиентов: не открыты ни порт TCP/IP, ни канал. Сервер останавливается.";
  struct Case {
    bool ip, pipe;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Case& c : cases) {
    sandbox.ClearShown();
    FakeServer server;
    server.fakeWaits = true;
    server.emptyAtWait = 1;
    server.ipServes = c.ip;
    server.pipeServes = c.pipe;
    ASSERT_TRUE(server.OnInit());
    server.SetRunning(1);
    std::thread run([&server] { server.Run(); });
    if (c.ip || c.pipe) {
      // Serving: the server runs until it is asked to stop.
      EXPECT_TRUE(WaitFor([&] { return server.GetThreadsController().GetCount() == 6; }));
      server.HandleConsoleKey('E');
    }
    run.join();  // serving nobody: the server ends by itself
    const bool nobody = !c.ip && !c.pipe;
    EXPECT_EQ(CountShown(kLine), nobody ? 1u : 0u) << c.ip << c.pipe;
    EXPECT_EQ(server.GetExitCode(), nobody ? 1u : 0u) << c.ip << c.pipe;
    EXPECT_TRUE(server.GetThreadsController().WaitUntilEmpty(kEventLimitMs));
  }
  auto records = ReadLogRecords(sandbox.File("main.slg"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, 3);
  EXPECT_EQ(records[0].text, kLine);
}

TEST_F(VDKServerTest, AFailedDatabaseStartShowsItsReasonOnTheConsole) {
  // A database without the server's tables: the scripts create nothing.
  TempDir::WriteFile(sandbox.File("none.sql"), "; nothing\n");
  VRegKey sql(std::string(kServerRegistryRoot) + "SQL");
  sql.SetString("SQL init script", "none.sql");
  sql.SetString("SQL fill script", "none.sql");
  class RealDatabaseServer : public FakeServer {
   public:
    bool InitDatabase() override { return VDKServer::InitDatabase(); }
  } server;
  EXPECT_FALSE(server.OnInit());
  server.GetObjects().GetDatabase().Done();
  EXPECT_EQ(CountShown("Ошибка №802: Не найдены таблицы БД, необходимые для работы сервера Dokara."), 3u);
}

TEST_F(VDKServerTest, TheLanguageCheckReportsError1004AndGoesOn) {
  setenv("LANG", "en_US.UTF-8", 1);
  {
    FakeServer server;
    // Said by the start, not by building the object (the options that start
    // no server say nothing of it).
    EXPECT_EQ(CountShown("Сервер Dokara версия 3.0.472, 18.09.2007. запущен"), 0u);
    EXPECT_TRUE(server.OnInit());
    EXPECT_EQ(CountShown("Ошибка: региональные настройки должны быть установлены для России. (№1004)"), 1u);
  }
  auto records = ReadLogRecords(sandbox.File("main.slg"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, 3);
  EXPECT_EQ(records[0].number, 1004u);
  EXPECT_EQ(records[0].text, "");
}

// A server in a folder whose lock another server holds stops before any
// step of the start-up (the banner, the settings, the database); once the
// lock is free it starts.
TEST_F(VDKServerTest, AServerInAFolderThatAnotherHoldsStopsBeforeItTouchesAnything) {
  VFolderLock other;
  std::string error;
  ASSERT_TRUE(other.TryLock(sandbox.File("dksrv.lock"), error)) << error;
  {
    FakeServer server;
    EXPECT_FALSE(server.OnInit());
    EXPECT_TRUE(server.Calls().empty());
    const auto shown = sandbox.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("Папка сервера занята другим сервером Dokara", 0), 0u) << shown[0];
  }
  EXPECT_EQ(CountShown("Сервер Dokara завершил работу"), 0u);
  other.Unlock();
  FakeServer server;
  EXPECT_TRUE(server.OnInit());
  // Held by the running server: nobody else takes it.
  EXPECT_FALSE(other.TryLock(sandbox.File("dksrv.lock"), error));
}

// A lock file that cannot be opened (here a folder stands in its place, as
// a folder this user may not write refuses its creation) is not another
// server's lock: the console gives the path and the system's reason, and
// the start, like the clearing of the settings, fails with exit code 1.
TEST_F(VDKServerTest, ALockFileThatCannotBeOpenedIsSaidAsSuchNotAsAnotherServer) {
  std::filesystem::create_directory(sandbox.File("dksrv.lock"));
  for (const char* option : {"-r", "-c"}) {
    sandbox.ClearShown();
    FakeServer server;
    char arg0[] = "dksrv";
    std::string arg1 = option;
    char* argv[] = {arg0, arg1.data(), nullptr};
    EXPECT_TRUE(server.ParseCommandLine(2, argv));
    EXPECT_EQ(server.GetExitCode(), 1u) << option;
    EXPECT_TRUE(server.Calls().empty()) << option;
    const auto shown = sandbox.Shown();
    ASSERT_EQ(shown.size(), 1u) << option;
    EXPECT_EQ(
        shown[0].rfind("Не удалось открыть файл блокировки папки сервера (" + sandbox.File("dksrv.lock") + ": ", 0), 0u)
        << shown[0];
    EXPECT_NE(shown[0].find(std::strerror(EISDIR)), std::string::npos) << shown[0];
    EXPECT_EQ(shown[0].find("занята"), std::string::npos) << shown[0];
  }
}

// The main document folder and the volumes against what the archive's rows
// name: a folder missing while files are stored in it (an unmounted volume
// looks so) stops the start, naming it, and is not made anew; a missing
// folder that holds no file is made (the main one) or left unused (a volume)
// as before. A folder that is there but holds none of the files the rows
// name there, and no identity of the archive (an empty mount point), stops
// the start the same way; one that holds them is the archive's, and takes
// its identity.
class StorageServer : public FakeServer {
 public:
  bool InitDatabase() override { return VDKServer::InitDatabase(); }
  bool LoadStorageVolumes() override { return VDKServer::LoadStorageVolumes(); }
};

class StorageStartTest : public VDKServerTest {
 protected:
  void SetUp() override {
    VDKServerTest::SetUp();
    namespace fs = std::filesystem;
    fs::copy(fs::path(DKSRV_SOURCE_DIR) / "data", sandbox.Dir().Path(), fs::copy_options::recursive);
  }
  void AddVolume() {
    VRegKey(std::string(kServerRegistryRoot) + "Volumes\\VOLUME01").SetDWORD("Volume Id", 1);
    VRegKey(std::string(kServerRegistryRoot) + "Volumes\\VOLUME01").SetString("Volume path", "VOL1\\");
  }
  void Sql(const std::string& sql) {
    VDB db;
    ASSERT_TRUE(db.Connect(nullptr, nullptr, sandbox.File("main.mdb").c_str(), false, 1));
    VDBStatement(db.GetConnection()).ExecDirect(sql.c_str());
    db.Done();
  }
  std::string Identity() {
    VDB db;
    EXPECT_TRUE(db.Connect(nullptr, nullptr, sandbox.File("main.mdb").c_str(), false, 1));
    std::string identity;
    bool found = false;
    EXPECT_TRUE(VArchiveIdentity(db).Read(identity, found).IsOk());
    db.Done();
    return identity;
  }
  // The only version row names `stored` on `volumePath` (SQL; NULL for none).
  void NameOneFile(const char* volumePath, const std::string& stored = "20240131\\a.1.doc", int size = 6) {
    Sql("DELETE FROM SubVersion");
    Sql("INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, SubVersionFileSize, FileVolumePath) "
        "VALUES (7, 1, '" + stored + "', " + std::to_string(size) + ", " + (volumePath ? volumePath : "NULL") + ")");
  }
  // True when the start goes on. A refused one is run again as `-r` runs
  // it (which ends before Run), whose console lines are then the ones kept.
  bool Starts() {
    {
      StorageServer server;
      const bool started = server.OnInit();
      server.GetObjects().GetDatabase().Done();
      if (started) return true;
    }
    sandbox.ClearShown();
    StorageServer server;
    char arg0[] = "dksrv", arg1[] = "-r";
    char* argv[] = {arg0, arg1, nullptr};
    EXPECT_TRUE(server.ParseCommandLine(2, argv));
    EXPECT_EQ(server.GetExitCode(), 1u);
    EXPECT_FALSE(server.Called("Create IP on " + std::string(kServerRegistryRoot) + "IP"));
    server.GetObjects().GetDatabase().Done();
    return false;
  }
  // Every file below `folder`, as relative paths.
  static std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
      files.push_back(std::filesystem::relative(e.path(), folder).string());
    std::sort(files.begin(), files.end());
    return files;
  }
  std::string IdentityFile(const std::string& folder) {
    return TempDir::ReadFile(folder + "/" + VStorageRootIdentity::kFileName);
  }

  const std::string docbase = sandbox.File("DOCBASE");
  const std::string volume = sandbox.File("VOL1");
};

TEST_F(StorageStartTest, AStorageFolderMissingOrEmptyWhileItHoldsStoredFilesStopsTheStart) {
  namespace fs = std::filesystem;
  AddVolume();
  // A new archive: no file stored anywhere, so its folder is made and takes
  // the archive's identity.
  ASSERT_TRUE(Starts());
  ASSERT_TRUE(fs::is_directory(docbase));
  EXPECT_FALSE(fs::exists(volume)) << "a volume is never made";
  const std::string identity = Identity();
  ASSERT_EQ(identity.size(), 32u);
  EXPECT_NE(IdentityFile(docbase).find("\n" + identity + "\n"), std::string::npos) << IdentityFile(docbase);

  enum Folder { kMissing, kEmpty, kHoldsTheFile };
  const std::string missing = " не найдена, а в архиве есть хранимые в ней файлы.";
  const std::string empty = " не содержит файлов архива: в ней нет ни идентификатора архива (" +
                            std::string(VStorageRootIdentity::kFileName) +
                            "), ни одного из 1 проверенных файлов, хранимых в ней по данным архива.";
  struct Case {
    const char* volumePath;  // the row's FileVolumePath (NULL: none)
    Folder docbaseState;
    Folder volumeState;
    std::string refused;  // the folder named, or "" when the start goes on
    std::string why;
  } cases[] = {
      {nullptr, kMissing, kHoldsTheFile, docbase + "/", missing},
      {"''", kMissing, kHoldsTheFile, docbase + "/", missing},
      {"'VOL1\\'", kMissing, kHoldsTheFile, "", ""},  // the main folder holds nothing: made
      {"'VOL1\\'", kEmpty, kMissing, volume + "/", missing},
      {nullptr, kHoldsTheFile, kMissing, "", ""},  // the volume holds nothing: left unused
      {nullptr, kEmpty, kMissing, docbase + "/", empty},
      {"''", kEmpty, kEmpty, docbase + "/", empty},
      {"'VOL1\\'", kMissing, kEmpty, volume + "/", empty},
      {"'VOL1\\'", kEmpty, kEmpty, volume + "/", empty},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.volumePath ? c.volumePath : "NULL") + " docbase " +
                              std::to_string(c.docbaseState) + " volume " + std::to_string(c.volumeState);
    // Decided by the rows alone, as for an archive whose server kept no
    // record of the roots it marked.
    Sql("DELETE FROM ArchiveRoots");
    NameOneFile(c.volumePath);
    fs::remove_all(docbase);
    fs::remove_all(volume);
    const bool onVolume = c.volumePath && std::string(c.volumePath) != "''";
    for (const auto& [folder, state, holder] :
         {std::tuple{docbase, c.docbaseState, !onVolume}, std::tuple{volume, c.volumeState, onVolume}}) {
      if (state == kMissing) continue;
      fs::create_directory(folder);
      if (state == kHoldsTheFile && holder) {
        fs::create_directory(folder + "/20240131");
        TempDir::WriteFile(folder + "/20240131/a.1.doc", "stored");
      }
    }
    const std::vector<std::string> docbaseBefore = Listing(docbase), volumeBefore = Listing(volume);
    sandbox.ClearShown();
    const bool started = Starts();
    EXPECT_EQ(started, c.refused.empty()) << label;
    if (started) {
      EXPECT_TRUE(fs::is_directory(docbase)) << label;
      continue;
    }
    EXPECT_EQ(fs::exists(docbase), c.docbaseState != kMissing) << label << ": nothing made in its place";
    EXPECT_EQ(fs::exists(volume), c.volumeState != kMissing) << label;
    EXPECT_EQ(Listing(docbase), docbaseBefore) << label << ": nothing written";
    EXPECT_EQ(Listing(volume), volumeBefore) << label << ": nothing written";
    EXPECT_EQ(CountShown("Папка хранилища " + c.refused + c.why +
                         " Сервер не запускается: подключите том этой папки или исправьте значение \"" +
                         (c.refused == docbase + "/" ? "Docbase\"."
                                                     : "Volume path\". Чтобы запустить сервер без этого тома (его "
                                                       "документы будут недоступны), задайте значение \"Start "
                                                       "without\"=dword:00000001 в ключе Volumes\\VOLUME01.")),
              1u)
        << label;
    EXPECT_EQ(CountShown("Инициализация сервера завершена успешно."), 0u) << label;
  }
  EXPECT_EQ(Identity(), identity) << "the archive keeps its identity";
}

// A root the archive marked is refused once its identity file no longer
// names the archive, whatever it holds; one whose identity file cannot be
// read is refused; an archive made before identities were kept adopts its
// folders once, a folder an older server shared with another archive
// among them.
TEST_F(StorageStartTest, AMarkedFolderWithoutTheIdentityIsRefusedAndAnOlderArchivesFolderIsAdoptedOnce) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(Starts());
  const std::string identity = Identity();
  const std::string other = VArchiveIdentity::Make();
  const std::string idFile = docbase + "/" + VStorageRootIdentity::kFileName;
  const std::string adopted = "Папка хранилища " + docbase + "/ принята как папка архива (найдено файлов архива: 1 из 1 "
                              "проверенных); в нее записан идентификатор архива.";
  const std::string remedy =
      " Сервер не запускается: подключите том этой папки или исправьте значение \"Docbase\".";
  NameOneFile(nullptr);
  fs::create_directory(docbase + "/20240131");
  TempDir::WriteFile(docbase + "/20240131/a.1.doc", "stored");
  fs::create_directory(docbase + "/20230101");
  TempDir::WriteFile(docbase + "/20230101/theirs.doc", "another archive's");

  struct Case {
    const char* name;
    std::string identityFile;  // written before the start ("-": none)
    bool ourFileThere;
    bool starts;
    std::string shown;
  } cases[] = {
      {"another archive's folder", other + "\n", false, false,
       "Папка хранилища " + docbase + "/ отмечена идентификатором этого архива, но его в ней нет (" +
           VStorageRootIdentity::kFileName + " называет другой архив): том не подключен, заменен или очищен." +
           remedy},
      {"the archive's files under another archive's identity", other + "\n", true, false,
       "Папка хранилища " + docbase + "/ отмечена идентификатором этого архива, но его в ней нет (" +
           VStorageRootIdentity::kFileName + " называет другой архив): том не подключен, заменен или очищен." +
           remedy},
      {"a file that is not an identity file", "not an identity\n", true, false,
       "Идентификатор архива в папке хранилища " + docbase + "/ не прочитан (" + idFile +
           ": строка \"not an identity\" не идентификатор архива)." + remedy},
      {"its own folder", "# comment\n" + identity + "\n", false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir::WriteFile(idFile, c.identityFile);
    if (c.ourFileThere)
      TempDir::WriteFile(docbase + "/20240131/a.1.doc", "stored");
    else
      fs::remove(docbase + "/20240131/a.1.doc");
    sandbox.ClearShown();
    EXPECT_EQ(Starts(), c.starts);
    if (!c.shown.empty()) {
      EXPECT_EQ(CountShown(c.shown), 1u);
    }
    if (!c.starts) {
      EXPECT_EQ(TempDir::ReadFile(idFile), c.identityFile) << "left as it was";
    }
  }
  EXPECT_EQ(IdentityFile(docbase), "# comment\n" + identity + "\n");

  // An archive of the release that kept no record of its roots: the table
  // is added at start, and the root carrying its identity recorded.
  Sql("DROP TABLE ArchiveRoots");
  ASSERT_TRUE(Starts());
  {
    VDB db;
    ASSERT_TRUE(db.Connect(nullptr, nullptr, sandbox.File("main.mdb").c_str(), false, 1));
    EXPECT_EQ(ExecScalarInt(db, "SELECT COUNT(*) FROM ArchiveRoots WHERE VolumePath=''"), 1);
    db.Done();
  }

  // An archive of an older server: no identity in its database or folder,
  // nor any record of its roots; the folder is shared with another archive.
  Sql("DELETE FROM ArchiveIdentity");
  Sql("DELETE FROM ArchiveRoots");
  TempDir::WriteFile(idFile, other + "\n");
  TempDir::WriteFile(docbase + "/20240131/a.1.doc", "stored");
  for (int start = 0; start < 2; ++start) {
    sandbox.ClearShown();
    ASSERT_TRUE(Starts());
    EXPECT_EQ(CountShown(adopted), start == 0 ? 1u : 0u) << "adopted once";
  }
  const std::string adoptedIdentity = Identity();
  EXPECT_NE(adoptedIdentity, identity);
  const std::string content = IdentityFile(docbase);
  EXPECT_NE(content.find("\n" + adoptedIdentity + "\n"), std::string::npos) << content;
  EXPECT_NE(content.find("\n" + other + "\n"), std::string::npos) << "the other archive keeps its identity there";
}

// A folder another archive's identity file names is taken by an archive
// whose rows name no file there (a new archive's folder) only when "Share
// storage folders" says to share it; where its rows name files that are
// not there, it is another archive's folder in place of its own, sharing
// or not. Each refusal says which, and writes nothing.
TEST_F(StorageStartTest, AFolderAnotherArchiveFilledIsTakenOnlyWhenSharingIsSet) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(Starts());
  const std::string other = VArchiveIdentity::Make();
  const std::string idFile = docbase + "/" + VStorageRootIdentity::kFileName;
  const std::string theirs = "Папка хранилища " + docbase + "/ принадлежит другому архиву (" +
                             VStorageRootIdentity::kFileName + " называет другой архив)";
  const std::string foreign =
      theirs + ", а файлов этого архива в ней нет. Сервер не запускается: укажите этому архиву свою папку в значении "
               "\"Docbase\" или, если эту папку должны делить два архива, задайте значение \"Share storage "
               "folders\"=dword:00000001 в области General.";
  const std::string elsewhere = theirs +
                                " и не содержит ни одного из 1 проверенных файлов, хранимых в ней по данным архива. "
                                "Сервер не запускается: подключите том этой папки или исправьте значение \"Docbase\".";
  const std::string shared =
      "Папка хранилища " + docbase + "/ используется и другим архивом; в нее добавлен идентификатор этого архива.";
  struct Case {
    const char* name;
    bool rowNamesAFile;  // an upgraded archive, whose files are elsewhere
    bool share;
    bool starts;
    std::string shown;
  } cases[] = {
      {"a new archive", false, false, false, foreign},
      {"an archive whose files are elsewhere", true, false, false, elsewhere},
      {"an archive whose files are elsewhere, sharing set", true, true, false, elsewhere},
      {"a new archive, sharing set", false, true, true, shared},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An archive that never marked a folder, on a folder of another archive.
    Sql("DELETE FROM ArchiveIdentity");
    Sql("DELETE FROM ArchiveRoots");
    if (c.rowNamesAFile)
      NameOneFile(nullptr);
    else
      Sql("DELETE FROM SubVersion");
    fs::remove_all(docbase);
    fs::create_directories(docbase + "/20230101");
    TempDir::WriteFile(docbase + "/20230101/theirs.doc", "another archive's");
    TempDir::WriteFile(idFile, other + "\n");
    VRegKey(std::string(kServerRegistryRoot) + "General").SetDWORD("Share storage folders", c.share ? 1 : 0);
    const std::vector<std::string> before = Listing(docbase);
    sandbox.ClearShown();
    EXPECT_EQ(Starts(), c.starts);
    EXPECT_EQ(CountShown(c.shown), 1u);
    EXPECT_EQ(CountShown("Новому архиву"), 0u);
    if (!c.starts) {
      EXPECT_EQ(Listing(docbase), before) << "nothing written";
      EXPECT_EQ(TempDir::ReadFile(idFile), other + "\n");
    }
  }
  const std::string content = IdentityFile(docbase);
  EXPECT_NE(content.find("\n" + other + "\n"), std::string::npos) << content;
  EXPECT_NE(content.find("\n" + Identity() + "\n"), std::string::npos) << content;
}

// When no volume is connected and only volumes were to take new files, the
// main folder takes them after all, and the console says so; a volume
// refused ends the start, and then nothing of the kind is said.
TEST_F(StorageStartTest, OnlyAStartThatGoesOnSaysTheMainFolderTakesOverFromTheVolumes) {
  namespace fs = std::filesystem;
  AddVolume();
  VRegKey(std::string(kServerRegistryRoot) + "Volumes").SetDWORD("Use only additional volumes", 1);
  const std::string switched = "Тома не подключены, произведено переключение на основное хранилище.";
  enum Volume { kMissing, kMissingHoldingAFile, kAnotherArchives };
  struct Case {
    const char* name;
    Volume volumeState;
    bool starts;
  } cases[] = {
      {"a missing volume no row names", kMissing, true},
      {"a missing volume holding a file", kMissingHoldingAFile, false},
      {"another archive's folder", kAnotherArchives, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(volume);
    if (c.volumeState == kMissingHoldingAFile) NameOneFile("'VOL1\\'");
    if (c.volumeState == kAnotherArchives) {
      Sql("DELETE FROM SubVersion");
      fs::create_directory(volume);
      TempDir::WriteFile(volume + "/" + VStorageRootIdentity::kFileName, VArchiveIdentity::Make() + "\n");
    }
    sandbox.ClearShown();
    EXPECT_EQ(Starts(), c.starts);
    EXPECT_EQ(CountShown(switched), c.starts ? 1u : 0u);
  }
}

// A main folder the server's account may not read is refused naming the
// cause, its ownership, and the chown that mends it, not an unmounted
// volume. Run as another account (root reads everything): the start runs
// in a child that takes the part of "nobody".
TEST_F(StorageStartTest, AFolderTheAccountMayNotReadIsRefusedNamingChown) {
  namespace fs = std::filesystem;
  if (geteuid() != 0) GTEST_SKIP() << "taking another account's part needs root";
  constexpr uid_t kNobody = 65534;
  ASSERT_TRUE(Starts());
  fs::permissions(sandbox.Dir().Path(), fs::perms::all);
  for (const auto& e : fs::recursive_directory_iterator(sandbox.Dir().Path()))
    fs::permissions(e.path(), fs::perms::all);
  fs::permissions(docbase, fs::perms::owner_all);
  const std::string account = VSystemUsers::NameOf(kNobody);
  const std::string line = "Идентификатор архива в папке хранилища " + docbase + "/ не прочитан (" + docbase + "/" +
                           VStorageRootIdentity::kFileName + ": " + std::strerror(EACCES) +
                           "): у учетной записи сервера " + account +
                           " нет прав на эту папку. Сервер не запускается: передайте папку учетной записи сервера "
                           "(chown -R " + account + ": " + docbase + "/) или исправьте значение \"Docbase\".";
  sandbox.ClearShown();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 3;
    if (setgid(kNobody) == 0 && setuid(kNobody) == 0) {
      StorageServer server;
      code = server.OnInit() ? 2 : CountShown(line) == 1 ? 0 : 1;
      if (code == 1)
        for (const std::string& shown : sandbox.Shown()) std::fprintf(stderr, "%s\n", shown.c_str());
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: refused without the line, 2: started, 3: no other account";
}

// The identity file is written beside its name and moved over it: a disk
// that fills leaves neither a part of it nor the file beside it, the start
// goes on and says so, and the next start writes it, once.
TEST_F(StorageStartTest, ADiskThatFillsLeavesNoPartOfTheIdentityFileAndTheNextStartWritesIt) {
  namespace fs = std::filesystem;
  const std::string idFile = docbase + "/" + VStorageRootIdentity::kFileName;
  VFileStream::SetWriteFault([](const std::string& path, uint64_t, size_t) {
    return path.find(VStorageRootIdentity::kFileName) != std::string::npos ? ENOSPC : 0;
  });
  ASSERT_TRUE(Starts());
  VFileStream::SetWriteFault(nullptr);
  EXPECT_EQ(CountShown("Идентификатор архива не записан в папку хранилища " + docbase + "/ (" + idFile + ": " +
                       std::strerror(ENOSPC) + "); он будет записан при следующем запуске."),
            1u);
  EXPECT_EQ(Listing(docbase), std::vector<std::string>{}) << "nothing of it left";

  ASSERT_TRUE(Starts());
  const std::string identity = Identity();
  EXPECT_EQ(Listing(docbase), std::vector<std::string>{VStorageRootIdentity::kFileName});
  const std::string content = IdentityFile(docbase);
  EXPECT_NE(content.find("\n" + identity + "\n"), std::string::npos) << content;
  EXPECT_EQ(content.find(identity), content.rfind(identity)) << "named once";
  VDB db;
  ASSERT_TRUE(db.Connect(nullptr, nullptr, sandbox.File("main.mdb").c_str(), false, 1));
  EXPECT_EQ(ExecScalarInt(db, "SELECT COUNT(*) FROM ArchiveIdentity"), 1);
  db.Done();
}

// A database that cannot say the archive's identity stops the start; the
// log keeps the driver's message, with the place that caught it, ahead of
// the refusal, so the operator learns why.
TEST_F(StorageStartTest, ADatabaseFailureThatStopsTheStorageCheckIsLoggedWithTheDriversMessage) {
  ASSERT_TRUE(Starts());
  Sql("DROP TABLE ArchiveIdentity");
  Sql("CREATE TABLE ArchiveIdentity (Slot INTEGER NOT NULL PRIMARY KEY)");
  std::filesystem::remove(sandbox.File("main.slg"));
  sandbox.ClearShown();
  EXPECT_FALSE(Starts());
  EXPECT_EQ(CountShown("Папки хранилища не проверены: база данных не ответила, каков идентификатор архива. Сервер не "
                       "запускается."),
            1u);
  const auto records = ReadLogRecords(sandbox.File("main.slg"));
  const auto refusal = std::find_if(records.begin(), records.end(), [](const LoggedRecord& r) {
    return r.number == static_cast<uint32_t>(ERR_ARCHIVE_FOLDER);
  });
  ASSERT_NE(refusal, records.end());
  const auto failure = std::find_if(records.begin(), refusal, [](const LoggedRecord& r) {
    return r.type == LOG_EXCEPTION && r.number == static_cast<uint32_t>(ERR_DATABASE);
  });
  ASSERT_NE(failure, refusal) << "the driver's record comes first";
  EXPECT_NE(failure->text.find("ArchiveId"), std::string::npos) << failure->text;
  EXPECT_NE(failure->sourceFile.find("VArchiveIdentity.cpp"), std::string::npos) << failure->sourceFile;
  EXPECT_NE(failure->detail.find("SELECT ArchiveId FROM ArchiveIdentity"), std::string::npos) << failure->detail;
}

// Private copies of stored files (the recognition's copy of a scan, an
// extraction's copy) are made in the server's own temporary folder, which
// each start empties of what a killed server left there; nothing else in it
// is touched, and the system's folder is used again once the server is gone.
TEST_F(VDKServerTest, FileCopiesGoToTheServersTemporaryFolderWhichTheStartEmpties) {
  namespace fs = std::filesystem;
  const std::string system = VTempFileOps::TempFolder();
  const fs::path own = sandbox.File("TEMP");
  fs::create_directories(own / "dkcopy.Ab12Cd");
  TempDir::WriteFile((own / "dkcopy.Ab12Cd" / "source.tif").string(), "II*");
  TempDir::WriteFile((own / "notes.txt").string(), "not the server's");
  TempDir::WriteFile(sandbox.File("stored.tif"), "scan");
  {
    FakeServer server;
    ASSERT_TRUE(server.OnInit());
    EXPECT_FALSE(fs::exists(own / "dkcopy.Ab12Cd"));
    EXPECT_TRUE(fs::exists(own / "notes.txt"));
    EXPECT_EQ(CountShown("Удалены временные копии файлов прерванной работы: 1."), 1u);
    std::error_code error;
    EXPECT_TRUE(fs::equivalent(VTempFileOps::TempFolder(), own, error)) << VTempFileOps::TempFolder();
    {
      VTempFileCopy copy(sandbox.File("stored.tif").c_str(), nullptr);
      ASSERT_FALSE(copy.GetCopyPath().empty());
      EXPECT_TRUE(fs::equivalent(fs::path(copy.GetCopyPath()).parent_path().parent_path(), own, error))
          << copy.GetCopyPath();
    }
    size_t left = 0;
    for (const auto& entry : fs::directory_iterator(own)) left += entry.path().filename() != "notes.txt";
    EXPECT_EQ(left, 0u) << "the copy went with its object";
  }
  EXPECT_EQ(VTempFileOps::TempFolder(), system);
}

// The recognition engine's stop is announced only when one is loaded.
TEST_F(VDKServerTest, OnlyALoadedRecognitionEngineIsSaidToStop) {
  for (bool loaded : {false, true}) {
    sandbox.ClearShown();
    FakeServer server;
    server.engineLoaded = loaded;
    server.OnStop();
    EXPECT_EQ(CountShown("Остановка службы полнотекстового индексирования."), 1u);
    EXPECT_EQ(CountShown("Остановка службы распознавания."), loaded ? 1u : 0u) << loaded;
    EXPECT_EQ(server.Called("UnloadRecognitionEngine"), loaded);
  }
}

TEST_F(VDKServerTest, StatisticsFigureTheDocumentCachesInWholePerCent) {
  struct Case {
    VDKServer::DocumentCacheCounts counts;  // valid, capacity, version valid, version capacity, hits, lookups
    int32_t fill, hitRate;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0}, 0, 0},             // no caches yet
      {{0, 0, 50, 100, 5, 0}, 0, 0},          // no document cache, no lookup
      {{1, 3, 0, 0, 1, 3}, 33, 33},           // integer division
      {{100, 200, 300, 400, 7, 7}, 66, 100},  // both caches: 400 of 600
      {{2000000000, 2000000000, 2000000000, 2000000000, 4000000000u, 4000000000u}, 100, 100},  // no overflow
  };
  for (const Case& c : cases) {
    FakeServer server;
    server.cacheCounts = c.counts;
    VServerTrafficInfo info;
    server.CollectStatistics(info);
    EXPECT_EQ(info.DocumentCacheFill, c.fill) << c.counts.documentValid << "/" << c.counts.documentCapacity;
    EXPECT_EQ(info.DocumentCacheHitRate, c.hitRate) << c.counts.hits << "/" << c.counts.lookups;
    // No session, no database: only the ended sessions' totals, which are 0.
    EXPECT_EQ(info.SessionCount, 0);
    EXPECT_EQ(info.BytesReceived, 0u);
    EXPECT_EQ(info.Commands, 0);
    EXPECT_EQ(info.BusyConnections, 0);
  }
}

}  // namespace

// The server's own cache figures: the cache manager's document caches, as
// sized from the "MemoryCache" settings (written back on the first start).
class CacheFiguresServer : public FakeServer {
 public:
  void SizeCaches() override { VDKServer::SizeCaches(); }
  DocumentCacheCounts GetDocumentCacheCounts() override { return VDKServer::GetDocumentCacheCounts(); }
};

TEST_F(VDKServerTest, StatisticsShowTheCacheManagersDocumentFigures) {
  CacheFiguresServer server;
  VRegKey memory(std::string(kServerRegistryRoot) + "MemoryCache");
  memory.SetDWORD("Document cache size", 1);
  ASSERT_TRUE(server.OnInit());
  uint32_t folderSize = 0;
  memory.GetDWORD("Folder Cache Size", folderSize, 99);
  EXPECT_EQ(folderSize, 5u) << "written back at start-up";

  VServerMemoryCache& cache = server.GetObjects().GetMemoryCache();
  const int32_t capacity = cache.m_documentInfoCache.GetMaxSize();
  ASSERT_GT(capacity, 0);
  EXPECT_EQ(cache.m_documentVersionCache.GetMaxSize(), 2 * capacity);
  const int32_t filled = capacity / 2 + 1;  // over a sixth of both caches together
  for (int32_t d = 1; d <= filled; ++d) {
    VCacheDocumentInfo record;
    record.hDocument = VDocumentHandle(d);
    cache.PutDocumentInfo(record);
  }
  VCacheDocumentInfo slot;
  cache.GetDocumentInfo(VDocumentHandle(1), slot);             // a hit
  cache.GetDocumentInfo(VDocumentHandle(capacity + 5), slot);  // a miss
  VServerTrafficInfo info;
  server.CollectStatistics(info);
  EXPECT_EQ(info.DocumentCacheFill, static_cast<int32_t>(100LL * filled / (3LL * capacity)));
  EXPECT_EQ(info.DocumentCacheHitRate, 50);

  // Key c empties the cache manager and the security cache.
  cache.PutFolderInfo(VCacheFolderInfo());
  server.GetObjects().GetSecurityCache().StoreFolderClass(VFolderHandle(3), 1);
  server.HandleConsoleKey('c');
  EXPECT_EQ(cache.m_documentInfoCache.GetCount(), 0);
  EXPECT_EQ(cache.m_folderInfoCache.GetCount(), 0);
  int32_t security = 0;
  EXPECT_FALSE(server.GetObjects().GetSecurityCache().LookupFolderClass(VFolderHandle(3), security));
  server.OnShutdown();
}

// The unit the service is installed with, byte for byte: the account it
// runs as, the one capability it keeps, the folders it may write and whose
// file systems it needs, every path quoted as systemd reads it (a space, a
// quote, a backslash and a '%' in them).
TEST_F(VDKServerTest, TheServiceUnitNamesItsAccountItsCapabilityAndTheFoldersItMayWrite) {
  FakeServer server;
  const std::string folder = "/srv/Dokara 3.0 %i";
  VServiceLayout layout;
  layout.user = "dokara";
  layout.writable = {folder, folder + "/DOCBASE", "/mnt/vol \"1\"", "/mnt/a\\b", folder + "/FTINDEX"};
  layout.mounts = {folder + "/DOCBASE", "/mnt/vol \"1\"", "/mnt/a\\b"};
  EXPECT_EQ(server.BuildUnitFile(folder + "/dksrv", "postgresql", layout),
            "[Unit]\n"
            "Description=" + Win1251ToUtf8("Dokara 3.0. Сервер") +
                "\n"
                "After=postgresql.service\n"
            "Wants=postgresql.service\n"
            "RequiresMountsFor=\"/srv/Dokara 3.0 %%i/DOCBASE\" \"/mnt/vol \\\"1\\\"\" \"/mnt/a\\\\b\"\n"
            "\n"
            "[Service]\n"
            "Type=notify\n"
            "Restart=on-failure\n"
            "RestartSec=5\n"
            "ExecStart=\"/srv/Dokara 3.0 %%i/dksrv\"\n"
            "WorkingDirectory=/srv/Dokara 3.0 %%i\n"
            "User=dokara\n"
            "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"
            "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"
            "NoNewPrivileges=yes\n"
            "ProtectSystem=strict\n"
            "ReadWritePaths=\"/srv/Dokara 3.0 %%i\" \"-/srv/Dokara 3.0 %%i/DOCBASE\" \"-/mnt/vol \\\"1\\\"\" "
            "\"-/mnt/a\\\\b\" \"-/srv/Dokara 3.0 %%i/FTINDEX\"\n"
            "PrivateTmp=yes\n"
            "ProtectHome=yes\n"
            "UMask=0077\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
}
