// Logging in to the real server program as a new user does: after the first
// start, as the built-in Administrator with the fill script's (empty)
// password, over TCP and over the local pipe; the refusals with their codes,
// the activity protocol and the console.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "net/VIOException.h"
#include "platform/VPaths.h"
#include "support/ServerProcess.h"
#include "support/WireClient.h"
#include "wire/VFixedText.h"

namespace {

const char kLoginPipeName[] = "\\\\.\\pipe\\VelkorDocArchive";

struct Row {
  int32_t user;
  int32_t operation;
  std::string text;
};

std::vector<Row> ProtocolRows(const std::string& database) {
  std::vector<Row> rows;
  VDB db;
  if (!db.Connect("", "", database.c_str(), false, 10)) return rows;
  VDBStatement statement(db.GetConnection());
  statement.Prepare("SELECT hUser, OperationID, MsgText FROM UserActivityProtocol ORDER BY EventId");
  Row row{};
  char text[4096] = "";
  statement.BindCol(1, SQL_C_SLONG, &row.user, 0);
  statement.BindCol(2, SQL_C_SLONG, &row.operation, 0);
  statement.BindCol(3, SQL_C_CHAR, text, sizeof text);
  statement.Execute();
  while (statement.Fetch() == 0) rows.push_back(Row{row.user, row.operation, text});
  statement.Close();
  db.Done();
  return rows;
}

}  // namespace

TEST(LoginIntegration, AdministratorLogsInOverTcpAndThePipe) {
  ServerProcess process;
  const uint16_t port = ServerProcess::FreeTcpPort();
  process.SetDWORD("IP", "Port number", port);
  setenv("DKSRV_PIPE_DIR", process.File("pipe").c_str(), 1);
  ASSERT_TRUE(process.Start());
  ASSERT_TRUE(process.WaitForOutput(ServerProcess::Utf8("Менеджер соединений IP подключен.")));
  ASSERT_TRUE(process.WaitForOutput(ServerProcess::Utf8("Менеджер канальных соединений подключен")));
  EXPECT_NE(process.Output().find(ServerProcess::Utf8("пустой пароль")), std::string::npos)
      << "the open Administrator is announced";

  for (bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "tcp");
    auto client = pipe ? WireClient::ConnectPipe(kLoginPipeName) : WireClient::ConnectTcp(port);
    // Before a login a command that needs one is refused, and the connection
    // ends.
    EXPECT_EQ(client->Call(300).code, 600);
    if (!pipe) {
      EXPECT_TRUE(client->WaitClosed(30000));
    }
    client = pipe ? WireClient::ConnectPipe(kLoginPipeName) : WireClient::ConnectTcp(port);

    VLoginRequest old;
    VFixedText::Set(old.Name, "Администратор");
    old.ClientVersion = 299;
    EXPECT_EQ(client->Login(old).code, 603);
    EXPECT_EQ(client->Login("Никто", "").code, 201);
    const auto wrong = client->Login("Администратор", "guess");
    EXPECT_EQ(wrong.code, 208);
    EXPECT_EQ(wrong.text.find("guess"), std::string::npos);

    VLoginReply reply;
    ASSERT_TRUE(client->Login("Администратор", "", &reply).Ok());
    EXPECT_EQ(reply.hUser, 5);
    EXPECT_EQ(reply.hWorkingFolder, -1);
    EXPECT_EQ(reply.Flags, 0x8001);
    // A command that needs a login is now looked up (no handler yet: 3).
    EXPECT_EQ(client->Call(607).code, 3);
    EXPECT_TRUE(client->Ping().Ok());
    client->SendCode(501);
    // Logout sends nothing and the server closes the connection: the next
    // command finds it gone.
    if (!pipe) {
      EXPECT_TRUE(client->WaitClosed(30000));
    }
    EXPECT_THROW(client->Ping(), VIOException);
  }
  EXPECT_TRUE(process.WaitForOutput(ServerProcess::Utf8("Подключился: Администратор с компьютера 127.0.0.1:")));
  process.Signal(SIGTERM);
  EXPECT_EQ(process.WaitForExit(), 0);

  const auto rows = ProtocolRows(process.File("main.mdb"));
  std::vector<std::pair<int32_t, int32_t>> seen;
  for (const Row& r : rows) {
    if (r.operation == 500 || r.operation == 501) seen.emplace_back(r.operation, r.user);
    if (r.operation == 500) {
      EXPECT_EQ(r.text, "Авторизация пользователя");
    } else if (r.operation == 501) {
      EXPECT_EQ(r.text, "Завершение работы пользователя");
    }
  }
  const std::vector<std::pair<int32_t, int32_t>> once = {{500, 0}, {500, 0}, {500, 0}, {500, 5}, {501, 5}};
  std::vector<std::pair<int32_t, int32_t>> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(seen, twice);
  for (const Row& r : rows) EXPECT_NE(r.operation, 0) << "no abnormal end: " << r.text;

  // The password given in the settings while the Administrator's is empty:
  // stored at the next start, then the only one that logs in; the settings
  // file no longer holds it and the warning is gone.
  process.SetString("Security", "Administrator password", "Тайна-42");
  ASSERT_TRUE(process.Start());
  ASSERT_TRUE(process.WaitForOutput(ServerProcess::Utf8("Менеджер соединений IP подключен.")));
  const std::string out = process.Output();
  EXPECT_NE(out.find(ServerProcess::Utf8("Пароль учетной записи \"Администратор\" задан из настроек.")),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find(ServerProcess::Utf8("пустой пароль")), std::string::npos) << out;
  const std::string settings = TempDir::ReadFile(process.RegistryPath());
  EXPECT_EQ(settings.find(ServerProcess::Utf8("Тайна-42")), std::string::npos);
  EXPECT_NE(settings.find("\"Administrator password\"=\"\""), std::string::npos) << settings;
  auto client = WireClient::ConnectTcp(port);
  EXPECT_EQ(client->Login("Администратор", "").code, 208);
  EXPECT_TRUE(client->Login("Администратор", "Тайна-42").Ok());
  process.Signal(SIGTERM);
  EXPECT_EQ(process.WaitForExit(), 0);
}
