// Logins per second with 8 clients at once, through the real TCP dispatcher
// and session threads, for the three stored password forms: plain text, the
// salted form of existing archives and the argon2id form. Every login waits
// its fixed 50 ms before the user is looked up, so the rates of the whole
// road show how far the hash work adds to that pause; beside them the bare
// password checks of the three forms (8 threads, no network, no pause) show
// the hash cost itself. The last lines give each form's rate as a ratio of
// the plain form's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "BenchHost.h"
#include "BenchTempFolder.h"
#include "RateReporter.h"
#include "base/VRegKey.h"
#include "base/VServerInfo.h"
#include "base/VThreadsController.h"
#include "commands/VCommandTable.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "net/VNetSocketIO.h"
#include "platform/VPaths.h"
#include "platform/VRegistryStore.h"
#include "platform/VSystemThread.h"
#include "session/VIPConnectionDispatcher.h"
#include "session/VProcessObjects.h"
#include "session/VSessionHost.h"
#include "store/VPasswordHash.h"
#include "store/VStoredPassword.h"
#include "wire/VFixedText.h"
#include "wire/VLoginReply.h"
#include "wire/VLoginRequest.h"

namespace {

const char* const kUsers[] = {"plain", "idea", "modern"};
const char kPassword[] = "Пароль-для-замера";

// Settings, the user tables with one user per form, and the TCP dispatcher,
// in a temporary folder.
struct LoginRoad {
  BenchHost host;
  uint16_t port = 0;

  LoginRoad() {
    const std::string folder = BenchTempFolder();
    VPaths::OverrideProgramDirectory(folder);
    VRegistryStore::Instance().SetPath(folder + "/registry.reg");
    VRegKey ip(std::string(kServerRegistryRoot) + "IP");
    ip.SetDWORD("Port number", 0);
    ip.SetDWORD("Connection timeout", 0);
    host.objects.Start();
    VDB& db = host.objects.GetDatabase();
    if (!db.Connect("", "", (folder + "/main.db").c_str(), false, 100)) std::abort();
    VPasswordHash idea;
    idea.SetPassword(kPassword);
    for (const std::string& sql :
         {std::string("CREATE TABLE UserGroupInfo (hUG INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(255), Password "
                      "VARCHAR(255), PasswordEncrypted INTEGER, PasswordCreatingDate DATETIME, hWorkingFolder "
                      "INTEGER, hSearchFolder INTEGER, hRecentListFolder INTEGER, hSecurity INTEGER DEFAULT 0, "
                      "MaxLoginCount INTEGER, Priority INTEGER, RecentListSize INTEGER, Account INTEGER, Credit "
                      "INTEGER, FullName VARCHAR(255), Descr VARCHAR(255), EMail VARCHAR(255), VelkorMail "
                      "VARCHAR(255), PagerNum VARCHAR(255), PagerCompanyName VARCHAR(255), ICQ INTEGER, AsGroup "
                      "INTEGER DEFAULT 0, Type INTEGER DEFAULT 0, SignPassword VARCHAR(255))"),
          std::string("CREATE TABLE UserGroupStruct (hGroup INTEGER, hUserGroup INTEGER)"),
          std::string("CREATE TABLE UserActivityProtocol (EventId INTEGER PRIMARY KEY AUTOINCREMENT, hUser "
                      "INTEGER, VURL VARCHAR(255), MsgText TEXT, OperationID INTEGER, EventDate DATETIME)"),
          std::string("INSERT INTO UserGroupInfo (hUG, Name, Password, PasswordEncrypted) VALUES (10, 'plain', '") +
              kPassword + "', 0)",
          "INSERT INTO UserGroupInfo (hUG, Name, Password, PasswordEncrypted) VALUES (11, 'idea', '" +
              idea.GetStoredText() + "', 1)",
          "INSERT INTO UserGroupInfo (hUG, Name, Password, PasswordEncrypted) VALUES (12, 'modern', '" +
              VStoredPassword::MakeModern(kPassword) + "', 2)"}) {
      VDBStatement statement(db.GetConnection());
      statement.ExecDirect(sql.c_str());
    }
    auto* dispatcher = new VIPConnectionDispatcher(std::string(kServerRegistryRoot) + "IP", host);
    dispatcher->SetLimits({100000, 100000});
    dispatcher->Start();
    while ((port = dispatcher->GetPort()) == 0) VSystemThread::SleepMs(5);
  }
};

LoginRoad& Road() {
  static LoginRoad* road = new LoginRoad;  // lives until the process ends
  return *road;
}

void BM_Login(benchmark::State& state) {
  const uint16_t port = Road().port;
  VLoginRequest request;
  VFixedText::Set(request.Name, kUsers[state.range(0)]);
  VFixedText::Set(request.Password, kPassword);
  request.Language = 1;
  request.ClientVersion = VLoginRequest::kOldestClientVersion;
  VNetSocketIO client;
  client.Open("127.0.0.1", port, 0);
  int32_t status = 0;
  VLoginReply reply;
  for (auto _ : state) {
    client.Put(int32_t{500});
    client.Put(request);
    client.Get(status);
    if (status != 1) {
      state.SkipWithError("login refused");
      break;
    }
    client.Get(reply);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Check(benchmark::State& state) {
  VCacheUserInfo user;
  bool found = false;
  if (!Road().host.objects.GetUsers().LoadUserByName(kUsers[state.range(0)], user, found) || !found) {
    state.SkipWithError("no user");
    return;
  }
  for (auto _ : state) {
    if (!user.MatchesPassword(kPassword)) state.SkipWithError("no match");
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Login)->DenseRange(0, 2)->Threads(8)->UseRealTime();
BENCHMARK(BM_Check)->DenseRange(0, 2)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* bench : {"BM_Login", "BM_Check"}) {
    for (int form : {1, 2}) {
      reporter.PrintRatio(std::string(bench) + ": " + kUsers[form] + "/plain, 8 clients",
                          std::string(bench) + "/" + std::to_string(form) + "/threads:8",
                          std::string(bench) + "/0/threads:8");
    }
  }
  benchmark::Shutdown();
  return 0;
}
