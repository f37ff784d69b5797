#include "support/SessionServer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "session/VIPConnectionDispatcher.h"
#include "session/VPipeConnectionDispatcher.h"
#include "base/VRegKey.h"
#include "session/VUserThread.h"
#include "support/LogReader.h"
#include "support/WaitFor.h"

namespace {
void Sleep(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string ProtocolTableStatement(const std::string& script) {
  std::ifstream in(script);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("CREATE TABLE UserActivityProtocol", 0) == 0) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
  throw std::runtime_error("no UserActivityProtocol table in " + script);
}
}  // namespace

SessionServer::Options SessionServer::DefaultOptions() {
  Options options;
  options.dataDir = std::string(DKSRV_TEST_BINARY_DIR) + "/server";
  options.encryptionLibrary = options.dataDir + "/libdkscram.so";
  return options;
}

SessionServer::SessionServer(const Options& options) {
  TempDir::WriteFile(m_sandbox.File("errmsg.ini"), TempDir::ReadFile(options.dataDir + "/errmsg.ini"));
  if (!options.encryptionLibrary.empty())
    std::filesystem::create_symlink(options.encryptionLibrary, m_sandbox.File("libdkscram.so"));
  setenv("DKSRV_PIPE_DIR", m_sandbox.File("pipe").c_str(), 1);
  m_pipeName = "\\\\.\\pipe\\DokaraTest";
  {
    const std::string root = kServerRegistryRoot;
    VRegKey ip(root + "IP");
    ip.SetDWORD("Port number", 0);
    ip.SetDWORD("Connection timeout", 1);
    ip.SetDWORD("Enable", options.tcp ? 1 : 0);
    VRegKey pipe(root + "PIPE");
    pipe.SetString("PipeName", m_pipeName);
    pipe.SetDWORD("Connection timeout", 1);
    pipe.SetDWORD("Enable", options.pipe ? 1 : 0);
    if (options.handshakeTimeout != 0)
      VRegKey(root + "General").SetDWORD("Handshake timeout", options.handshakeTimeout);
    if (options.loginTimeout != 0) VRegKey(root + "General").SetDWORD("Login timeout", options.loginTimeout);
  }

  m_server = std::make_unique<VDKServer>();
  m_server->GetSettings().SetModulePath(m_sandbox.File("dksrv"));
  m_server->GetSettings().Load();
  m_server->SetRunning(1);

  std::string error;
  const std::string database = m_sandbox.File("main.db");
  VDB& db = m_server->GetObjects().GetDatabase();
  if (!db.Connect("", "", database.c_str(), false, 100, &error)) throw std::runtime_error("database: " + error);
  {
    VDBStatement statement(db.GetConnection());
    statement.ExecDirect(ProtocolTableStatement(options.dataDir + "/SQL/MDB_Init.sql").c_str());
  }

  auto* ip = new VIPConnectionDispatcher(std::string(kServerRegistryRoot) + "IP", *m_server);
  ip->SetLimits(options.limits);
  ip->Start();
  if (options.pipe) {
    auto* pipe = new VPipeConnectionDispatcher(std::string(kServerRegistryRoot) + "PIPE", *m_server);
    pipe->SetLimits(options.limits);
    pipe->Start();
  }
  // The pipe dispatcher announces itself once its pipe listens.
  if (options.pipe && !WaitFor([&] { return m_sandbox.CountShown("Менеджер канальных соединений подключен") > 0; }))
    throw std::runtime_error("the pipe dispatcher does not listen");
  if (options.tcp) {
    WaitFor([&] { return ip->GetPort() != 0; });
    m_port = ip->GetPort();
    if (m_port == 0) throw std::runtime_error("the TCP dispatcher does not listen");
  }
}

SessionServer::~SessionServer() {
  m_server->SetRunning(0);
  m_server->GetThreadsController().TerminateAll();
  // Every session must have ended before the database and the server go:
  // hundreds of sessions on a loaded machine under a sanitizer can take far
  // longer than a real stop would allow. One that never ends is a fault of
  // its own; going on would only hide it behind a crash in its thread.
  if (!m_server->GetThreadsController().WaitUntilEmpty(kShutdownLimitMs)) {
    std::fprintf(stderr, "SessionServer: sessions still running %d ms after their stop\n", kShutdownLimitMs);
    std::abort();
  }
  m_server->GetObjects().GetDatabase().Done();
  m_server.reset();
}

std::vector<SessionServer::ProtocolRow> SessionServer::ProtocolRows() {
  std::vector<ProtocolRow> rows;
  VDBStatement statement(m_server->GetObjects().GetDatabase().GetConnection());
  statement.Prepare("SELECT hUser, VURL, MsgText, OperationID FROM UserActivityProtocol ORDER BY EventId");
  int32_t user = 0, operation = 0;
  char key[256] = "";
  char text[4096] = "";
  statement.BindCol(1, SQL_C_SLONG, &user, 0);
  statement.BindCol(2, SQL_C_CHAR, key, sizeof key);
  statement.BindCol(3, SQL_C_CHAR, text, sizeof text);
  statement.BindCol(4, SQL_C_SLONG, &operation, 0);
  statement.Execute();
  while (statement.Fetch() == 0) {
    rows.push_back({user, key, text, operation});
    key[0] = text[0] = '\0';
  }
  return rows;
}

std::vector<SessionServer::ProtocolRow> SessionServer::WaitForProtocolRows(size_t count, uint32_t ms) {
  for (uint32_t waited = 0;; waited += 20) {
    auto rows = ProtocolRows();
    if (rows.size() >= count || waited >= ms) return rows;
    Sleep(20);
  }
}

size_t SessionServer::SessionCount() {
  size_t count = 0;
  m_server->GetThreadsController().ForEach([&](VControllableThread& thread) {
    if (dynamic_cast<VUserThread*>(&thread) != nullptr) ++count;
  });
  return count;
}

bool SessionServer::WaitForSessions(size_t count, uint32_t ms) {
  for (uint32_t waited = 0;; waited += 10) {
    if (SessionCount() == count) return true;
    if (waited >= ms) return false;
    Sleep(10);
  }
}

std::vector<uint32_t> SessionServer::LoggedNumbers() {
  std::vector<uint32_t> numbers;
  for (const LoggedRecord& record : ReadLogRecords(m_sandbox.File("main.slg"))) numbers.push_back(record.number);
  return numbers;
}
