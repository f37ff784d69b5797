#include "db/DbTestEnv.h"

#include <filesystem>
#include <fstream>

#include "db/VDBStatement.h"

PgScratchDatabase::PgScratchDatabase() {
  static std::atomic<int> counter{0};
  m_name = "scratch_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  Exec("DROP DATABASE IF EXISTS " + m_name);
  Exec("CREATE DATABASE " + m_name + " ENCODING 'UTF8' TEMPLATE template0");
  m_ini = m_dir.File("odbc.ini");
  std::ofstream(m_ini) << "[" << m_dsn << "]\nDriver=PostgreSQL ANSI\nServername=127.0.0.1\nPort="
                       << PgEnv("DKSRV_PG_PORT") << "\nDatabase=" << m_name << "\n";
  m_oldIni = PgEnv("ODBCINI");
  setenv("ODBCINI", m_ini.c_str(), 1);
}

PgScratchDatabase::~PgScratchDatabase() {
  setenv("ODBCINI", m_oldIni.c_str(), 1);
  try {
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

TestServerDir::TestServerDir() {
  m_path = m_dir.Path() + "/";
  VRegistryStore::Instance().SetPath(RegistryFile());
  VPaths::OverrideProgramDirectory(m_path);
  namespace fs = std::filesystem;
  fs::copy(fs::path(DKSRV_SOURCE_DIR) / "data", fs::path(m_path), fs::copy_options::recursive);
}

TestServerDir::~TestServerDir() {
  VPaths::OverrideProgramDirectory("");
  VRegistryStore::Instance().SetPath("");
}

void RecordingHandler::HandleEvent(const VLogRecord& r) {
  std::scoped_lock lock(m_lock);
  m_records.push_back(Record{r.GetType(), r.GetText(), r.GetNumber(), r.GetDetail()});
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
