#pragma once
// ProgramOnDatabase: a fixture for walks through the real server program
// over TCP on either database: the program on a free port (no connection
// timeout), on its own SQLite file or on a PostgreSQL scratch data source,
// and a connection of the test to the same database for what the walk puts
// in by hand while the program is stopped.
//
// The test's own database connection keeps its settings apart from the
// program's (a settings file of the fixture). One test thread uses it.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "db/ExecScalarInt.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "platform/VRegistryStore.h"
#include "support/DbTestEnv.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"

class ProgramOnDatabase : public ::testing::TestWithParam<DbBackend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    VRegistryStore::Instance().SetPath(settings.File("test.reg"));
    port = ServerProcess::FreeTcpPort();
    server.SetDWORD("IP", "Port number", port);
    server.SetDWORD("IP", "Connection timeout", 0);
    if (!GetParam().file) {
      pg = std::make_unique<PgScratchDatabase>();
      server.UseDataSource(pg->Dsn());
    }
  }
  void TearDown() override {
    db.Done();
    VRegistryStore::Instance().SetPath("");
  }
  // Starts the program and waits for its port.
  void StartServer() {
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitForOutput(ServerProcess::Utf8("Менеджер соединений IP подключен."))) << server.Output();
  }
  void StopServer() {
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0) << server.Output();
  }
  // Connects `db` to the program's database.
  bool Connect() {
    if (GetParam().file) return db.Connect(nullptr, nullptr, server.File("main.mdb").c_str(), false, 10);
    return db.Connect(PgEnv("DKSRV_PG_USER").c_str(), PgEnv("DKSRV_PG_PASSWORD").c_str(), pg->Dsn().c_str(), true, 2);
  }
  void Exec(const std::string& sql) {
    VDBStatement st(db.GetConnection());
    st.ExecDirect(sql.c_str());
  }
  long Scalar(const std::string& sql) { return ExecScalarInt(db, sql.c_str()); }
  // A client of the program, logged in (a refused login fails the test).
  std::unique_ptr<WireClient> LoggedIn(const std::string& name, const std::string& password = "") {
    auto client = WireClient::ConnectTcp(port);
    const auto reply = client->Login(name, password);
    EXPECT_TRUE(reply.Ok()) << reply.code << " " << reply.text;
    return client;
  }

  TempDir settings;
  std::unique_ptr<PgScratchDatabase> pg;  // before the server: it outlives the program
  ServerProcess server;
  uint16_t port = 0;
  VDB db;
};
