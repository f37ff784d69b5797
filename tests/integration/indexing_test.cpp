// The indexing thread of the real server program: versions queued in the
// database are indexed in the background; a server killed while it indexes
// finishes the queue at its next start with no version lost or stuck;
// console key F empties the index and indexes every version again; and a
// text helper killed while it starts is started again after the retry
// pause, indexing going on without a restart.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/ExecScalarInt.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "platform/VRegistryStore.h"
#include "support/OutsideKill.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "background/VDocumentIndexator.h"
#include "text/VExtractionHelper.h"
#include "text/VFullTextIndexClient.h"
#include "text/VXapianIndex.h"

namespace {

const std::string kIndexingServerReady = ServerProcess::Utf8("Инициализация сервера завершена успешно.");
const std::string kIndexing = ServerProcess::Utf8("Служба полнотекстового индексирования подключена.");
constexpr int kVersions = 30;

void ExecIndexSql(VDB& db, const std::string& sql) {
  VDBStatement st(db.GetConnection());
  st.ExecDirect(sql.c_str());
}

long Count(VDB& db, const std::string& where) {
  return ExecScalarInt(db, ("SELECT COUNT(*) FROM SubVersion WHERE " + where).c_str());
}

// The test's own database manager keeps its settings apart from the server's.
struct OwnSettings {
  OwnSettings() { VRegistryStore::Instance().SetPath(folder.File("test.reg")); }
  ~OwnSettings() { VRegistryStore::Instance().SetPath(""); }
  TempDir folder;
};

TEST(IndexingProgram, KilledWhileIndexingFinishesTheQueueAtTheNextStart) {
  const OwnSettings settings;
  ServerProcess server;
  server.SetDWORD("General", "Background sleep", 100);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.WaitForOutput(kIndexing)) << server.Output();
  ASSERT_TRUE(server.WaitForOutput(kIndexingServerReady)) << server.Output();
  server.Signal(SIGTERM);
  ASSERT_EQ(server.WaitForExit(), 0) << server.Output();

  VDB db;
  ASSERT_TRUE(db.Connect(nullptr, nullptr, server.File("main.mdb").c_str(), false, 10));
  std::filesystem::create_directories(server.File("DOCBASE/20240131"));
  for (int d = 1; d <= kVersions; ++d) {
    const std::string n = std::to_string(d);
    TempDir::WriteFile(server.File("DOCBASE/20240131/doc" + n + ".txt"),
                       "Договор поставки номер " + n + ". The supplier delivers the goods.");
    ExecIndexSql(db, "INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, Type) VALUES (" + n + ", 1, 'doc" +
                 n + "', 0)");
    ExecIndexSql(db, "INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, Indexing) VALUES (" + n +
                 ", 1, '20240131\\doc" + n + ".txt', 0)");
  }

  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(WaitFor([&] { return Count(db, "Indexing=2") >= 3; }, 120000)) << server.Output();
  server.Signal(SIGKILL);
  server.WaitForExit();

  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(WaitFor([&] { return Count(db, "Indexing=2") == kVersions; }, 120000)) << server.Output();
  EXPECT_EQ(Count(db, "Indexing<>2"), 0);

  // Key F: the index is emptied and every version indexed again (the test
  // clears the keywords to see each version's second indexing).
  ExecIndexSql(db, "UPDATE SubVersion SET AutoKeyWord=''");
  server.SendKeys("F");
  ASSERT_TRUE(WaitFor([&] { return Count(db, "Indexing=2 AND AutoKeyWord<>''") == kVersions; }, 120000))
      << server.Output();
  server.Signal(SIGTERM);
  ASSERT_EQ(server.WaitForExit(), 0) << server.Output();
  db.Done();

  VFullTextIndexClient index;
  std::string error;
  ASSERT_TRUE(index.Start(server.File("FTINDEX"), error)) << error;
  std::vector<FullTextHit> hits;
  ASSERT_TRUE(index.SearchWord("ПОСТАВКА supplier", hits, 100, error)) << error;
  EXPECT_EQ(hits.size(), static_cast<size_t>(kVersions)) << "every version once, none lost";
}

// The server's first text helper killed before it says it is ready (a
// plug-in's registration holds its start): the console
// says once that indexing is not done, the start is tried again after the
// retry pause, and a version queued meanwhile is indexed, the console
// saying once that indexing goes on, all without a restart.
TEST(IndexingProgram, AHelperKilledWhileItStartsIsStartedAgainAndIndexingResumes) {
  const OwnSettings settings;
  ServerProcess server;
  server.SetDWORD("General", "Background sleep", 100);
  // Only the indexing thread starts a helper (the recognition's would load
  // the plug-in too).
  server.SetDWORD("Recognizer", "Enable", 0);
  std::filesystem::create_directories(server.File("IndexDll"));
  std::filesystem::copy_file(std::string(TEXT_PLUGIN_DIR) + "/plugin_hold.so", server.File("IndexDll/plugin_hold.so"));
  // Every helper of this server holds its start (the next one until its
  // registration limit gives the plug-in up).
  ::setenv("DKSRV_PLUGIN_HOLD", "1", 1);
  ASSERT_TRUE(server.Start());
  ::unsetenv("DKSRV_PLUGIN_HOLD");
  pid_t helper = -1;
  const int startMs = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(VExtractionHelper::kStartLimit).count());
  ASSERT_TRUE(WaitFor(
      [&] {
        helper = outside_kill::HeldHelper();
        return helper > 0;
      },
      2 * startMs))
      << server.Output();
  ASSERT_EQ(::kill(helper, SIGKILL), 0);
  const std::string down = ServerProcess::Utf8("Программа извлечения текста недоступна, индексирование не выполняется");
  ASSERT_TRUE(server.WaitForOutput(down, 2 * startMs)) << server.Output();

  VDB db;
  ASSERT_TRUE(db.Connect(nullptr, nullptr, server.File("main.mdb").c_str(), false, 10));
  std::filesystem::create_directories(server.File("DOCBASE/20240131"));
  TempDir::WriteFile(server.File("DOCBASE/20240131/later.txt"), "The supplier delivers the goods.");
  ExecIndexSql(db, "INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, Type) VALUES (1, 1, 'later', 0)");
  ExecIndexSql(db, "INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, Indexing) VALUES (1, 1, "
                   "'20240131\\later.txt', 0)");
  // The retry pause, another start, and the file's own time limit.
  const int allowed = static_cast<int>(VDocumentIndexator::kRetryMs) + startMs +
                      static_cast<int>(VDocumentIndexator::kDefaultExtractionSeconds) * 1000;
  ASSERT_TRUE(WaitFor([&] { return Count(db, "Indexing=2") == 1; }, allowed)) << server.Output();
  const std::string output = server.Output();
  const auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size())) ++n;
    return n;
  };
  EXPECT_EQ(count(down), 1u) << output;
  EXPECT_EQ(count(ServerProcess::Utf8("Программа извлечения текста снова доступна, индексирование возобновлено.")), 1u)
      << output;
  db.Done();
  server.Signal(SIGTERM);
  ASSERT_EQ(server.WaitForExit(), 0) << server.Output();
}

}  // namespace
