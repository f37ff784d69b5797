/*
 * Builds the database and folder setup the tests use. A static object copies the cluster's ODBC
 * ini to a file for this process before main and points ODBCINI at it. Each PgScratchDatabase
 * creates a uniquely named database through the shared data source and appends a data source for
 * it to that copy. TestServerDir points the program directory and settings store into a temporary
 * folder. RecordingHandler keeps reported records under a lock.
 */
#include "support/DbTestEnv.h"

#include <filesystem>
#include <fstream>

#include "db/VDBStatement.h"

namespace {

// This process's own copy of the cluster's odbc.ini, made before main().
std::string g_processIni;

struct ProcessOdbcIni {
  ProcessOdbcIni() {
    const char* ini = getenv("ODBCINI");
    // With either variable unset, g_processIni stays empty and nothing is copied or removed later.
    if (ini == nullptr || getenv("DKSRV_PG_DSN") == nullptr) return;
    g_processIni = std::string("/tmp/dksrv-odbc-") + std::to_string(getpid()) + ".ini";
    std::ifstream in(ini);
    std::ofstream out(g_processIni, std::ios::trunc);
    out << in.rdbuf();
    setenv("ODBCINI", g_processIni.c_str(), 1);
  }
  ~ProcessOdbcIni() {
    if (!g_processIni.empty()) unlink(g_processIni.c_str());
  }
} g_processOdbcIni;

}  // namespace

PgScratchDatabase::PgScratchDatabase() {
  static std::atomic<int> counter{0};
  // The pid and counter keep names apart across processes and within one: scratch_4242_0, then
  // scratch_4242_1.
  m_name = "scratch_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  m_dsn = m_name;
  // Drops any leftover with the same name so that CREATE cannot fail on it.
  Exec("DROP DATABASE IF EXISTS " + m_name);
  Exec("CREATE DATABASE " + m_name + " ENCODING 'UTF8' TEMPLATE template0");
  std::ofstream(g_processIni, std::ios::app)
      << "\n[" << m_dsn << "]\nDriver=PostgreSQL ANSI\nServername=127.0.0.1\nPort=" << PgEnv("DKSRV_PG_PORT")
      << "\nDatabase=" << m_name << "\n";
}

PgScratchDatabase::~PgScratchDatabase() {
  try {
    // FORCE drops it even with connections still open; errors are swallowed because a destructor
    // must not throw.
    Exec("DROP DATABASE IF EXISTS " + m_name + " WITH (FORCE)");
  } catch (...) {
  }
}

void PgScratchDatabase::Exec(const std::string& sql) {
  // Through the shared test database, which always exists.
  VDBConnection c(PgEnv("DKSRV_PG_USER").c_str(), PgEnv("DKSRV_PG_PASSWORD").c_str(), nullptr,
                  PgEnv("DKSRV_PG_DSN").c_str(), kDBKindDataSource);
  c.AddRef();
  VDBStatement st(&c);
  st.ExecDirect(sql.c_str());
}

TestServerDir::TestServerDir(const std::string& sourceDir) {
  m_path = m_dir.Path() + "/";
  VRegistryStore::Instance().SetPath(RegistryFile());
  VPaths::OverrideProgramDirectory(m_path);
  namespace fs = std::filesystem;
  fs::copy(fs::path(sourceDir) / "data", fs::path(m_path), fs::copy_options::recursive);
  // The SQLite function library the database connection loads from the
  // server folder, as the installed server has it.
  const fs::path fold = fs::path(DKSRV_TEST_BINARY_DIR) / "server" / "libdkfold.so";
  // Copied only when the build produced it.
  if (fs::exists(fold)) fs::copy_file(fold, fs::path(m_path) / "libdkfold.so");
}

TestServerDir::~TestServerDir() {
  // Undoes the constructor's redirections.
  VPaths::OverrideProgramDirectory("");
  VRegistryStore::Instance().SetPath("");
}

void RecordingHandler::HandleEvent(const VLogRecord& r) {
  std::scoped_lock lock(m_lock);
  m_records.push_back(Record{r.GetType(), r.GetText(), r.GetNumber(), r.GetDetail(), r.GetSourceFile(), r.GetLine()});
}

std::vector<RecordingHandler::Record> RecordingHandler::Records() {
  std::scoped_lock lock(m_lock);
  return m_records;
}

bool RecordingHandler::Has(int32_t type, uint32_t number) {
  std::scoped_lock lock(m_lock);
  for (const auto& r : m_records)
    if (r.type == type && r.number == number) return true;
  return false;
}
