// The console's database keys against real databases: F re-queues every
// version for indexing, d reconnects, on SQLite and on PostgreSQL (a database
// of this test process's own in the test cluster).
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "platform/VConsole.h"
#include "runtime/VConsoleCommands.h"
#include "support/TempDir.h"

namespace {

// Returns an empty string for an unset variable, so callers test presence with empty() and can
// join the result into strings without a null check.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Runs statements as the test cluster's superuser over its local socket.
bool RunAsSuperuser(const std::vector<std::string>& statements) {
    // Each ODBC step runs only while ok is still true, so the first failure skips every later
    // step, yet any handle already allocated is still freed below, connection before environment;
    // the result is false if any step failed.
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool ok = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) == SQL_SUCCESS;
    ok = ok && SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
    ok = ok && SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
    // The server comes from DKSRV_PG_SOCKET and the port from DKSRV_PG_PORT, and the connection is
    // made to the postgres maintenance database as user postgres, since the statements create and
    // drop other databases.
    const std::string cs = "Driver={PostgreSQL ANSI};Servername=" + Env("DKSRV_PG_SOCKET") +
                           ";Port=" + Env("DKSRV_PG_PORT") + ";Database=postgres;UID=postgres;";
    ok = ok && SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                              SQL_DRIVER_NOPROMPT));
    // Every statement gets its own handle, freed as soon as it has run; once one fails, the
    // statements after it are not run.
    for (const std::string& sql : statements) {
        SQLHSTMT st = SQL_NULL_HSTMT;
        ok = ok && SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st));
        ok = ok && SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS));
        if (st != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    if (dbc != SQL_NULL_HDBC) {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
    return ok;
}

// A database for this test: an SQLite file, or a PostgreSQL database of this
// process's own reached through a data source added to a private odbc.ini.
class ConsoleDatabase : public ::testing::TestWithParam<bool> {
protected:
    // The hook collects console lines for the tests to compare, and the global flag is reset so
    // that only the key under test can set it.
    void SetUp() override {
        VConsole::SetHook([this](const std::string& line) { lines.push_back(line); });
        g_ClearFullTextIndex = false;
        if (File()) {
            source = temp.File("main.db");
        } else {
            if (Env("DKSRV_PG_DSN").empty()) GTEST_SKIP() << "no PostgreSQL test cluster";
            // The name carries the process id, so parallel test processes get separate databases,
            // and the DROP first clears one left by an earlier process with the same id.
            source = "dk_console_" + std::to_string(getpid());
            ASSERT_TRUE(RunAsSuperuser({"DROP DATABASE IF EXISTS " + source,
                                        "CREATE DATABASE " + source + " OWNER " + Env("DKSRV_PG_USER") +
                                            " ENCODING 'UTF8' TEMPLATE template0"}));
            // Set only once the database exists, so TearDown drops only a database this run
            // created.
            createdDatabase = true;
            std::ifstream in(Env("ODBCINI"));
            std::stringstream ini;
            ini << in.rdbuf() << "\n[" << source << "]\nDriver=PostgreSQL ANSI\nServername=127.0.0.1\nPort="
                << Env("DKSRV_PG_PORT") << "\nDatabase=" << source << "\n";
            TempDir::WriteFile(temp.File("odbc.ini"), ini.str());
            setenv("ODBCINI", temp.File("odbc.ini").c_str(), 1);
        }
        // A SQLite file takes an empty user and password, and the fourth argument is true only for
        // PostgreSQL.
        ASSERT_TRUE(db.Connect(File() ? "" : Env("DKSRV_PG_USER").c_str(),
                               File() ? "" : Env("DKSRV_PG_PASSWORD").c_str(), source.c_str(), !File(), 4));
        // Both rows start with a nonzero Indexing (2 and 1), so a requeue shows as that count
        // falling from 2 to 0.
        Exec("CREATE TABLE SubVersion (hDocument integer, Indexing integer)");
        Exec("INSERT INTO SubVersion (hDocument, Indexing) VALUES (1, 2)");
        Exec("INSERT INTO SubVersion (hDocument, Indexing) VALUES (2, 1)");
        // The reconnect callback calls Init again on the same VDB, so statements after a reconnect
        // still go through db.
        commands.UseDatabase(db, [this] { return db.Init(); });
    }
    void TearDown() override {
        VConsole::SetHook({});
        db.Done();
        // WITH (FORCE) lets the drop go through even if a session on the database is still open.
        if (createdDatabase) RunAsSuperuser({"DROP DATABASE IF EXISTS " + source + " WITH (FORCE)"});
    }

    bool File() const { return GetParam(); }
    void Exec(const std::string& sql) {
        VDBStatement st(db.GetConnection());
        st.ExecDirect(sql.c_str());
    }
    // Gives -1 when no row is fetched or the statement fails, because the bound value is then left
    // as it was.
    int32_t Scalar(const std::string& sql) {
        VDBStatement st(db.GetConnection());
        int32_t value = -1;
        st.BindCol(1, SQL_C_SLONG, &value, 0);
        st.ExecDirect(sql.c_str());
        st.Fetch();
        return value;
    }

    TempDir temp;
    std::string source;
    bool createdDatabase = false;
    VDB db;
    VConsoleCommands commands;
    std::vector<std::string> lines;
};

TEST_P(ConsoleDatabase, ReindexKeyRequeuesEveryVersion) {
    commands.HandleKey('F');
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion WHERE Indexing <> 0"), 0);
    EXPECT_TRUE(g_ClearFullTextIndex.load());
}

TEST_P(ConsoleDatabase, ReconnectKeyReplacesTheConnection) {
    commands.HandleKey('d');
    EXPECT_EQ(lines, (std::vector<std::string>{"Disconnect from DB Driver", ".", "Connect to DB Driver"}));
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion"), 2) << "statements run on the new connection";
    commands.HandleKey('f');
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion WHERE Indexing <> 0"), 0);
}

// A reconnect callback that always fails: after it, F still shows only its heading line and sets
// the flag, so the failing requeue is never reported on the console.
TEST_P(ConsoleDatabase, KeysWithTheDatabaseGone) {
    commands.UseDatabase(db, [] { return false; });
    commands.HandleKey('d');
    EXPECT_EQ(lines.back(), "Not connect to DB Driver");
    lines.clear();
    commands.HandleKey('F');
    EXPECT_EQ(lines, std::vector<std::string>{"Очистка БД полнотекстового поиска."}) << "the failure is swallowed";
    EXPECT_TRUE(g_ClearFullTextIndex.load());
}

// true selects the SQLite file and false the PostgreSQL database, and the lambda gives the test
// names their suffixes.
INSTANTIATE_TEST_SUITE_P(Backends, ConsoleDatabase, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "SQLite" : "PostgreSQL"; });

}  // namespace
