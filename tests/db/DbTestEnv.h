// The two databases the layer is tested against: an SQLite file in a
// temporary folder, and the PostgreSQL data source that scripts/test.sh
// starts (DKSRV_PG_DSN, DKSRV_PG_USER, DKSRV_PG_PASSWORD; the tests of that
// database skip themselves when it is not set).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "db/VDBConnection.h"
#include "support/TempDir.h"

struct DbBackend {
  const char* name;
  bool file;  // file mode (SQLite) or data-source mode (PostgreSQL)
};

inline const DbBackend kBackends[] = {{"SQLite", true}, {"PostgreSQL", false}};

inline bool HavePostgres() { return getenv("DKSRV_PG_DSN") != nullptr; }
inline std::string PgEnv(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

// One database for one test: the SQLite file lives in its own temporary
// folder; PostgreSQL is shared, so tables get names unique to the process.
class TestDatabase {
 public:
  explicit TestDatabase(bool file) : m_file(file) {}
  bool IsFile() const { return m_file; }
  std::string Source() const { return m_file ? m_dir.File("test.db") : PgEnv("DKSRV_PG_DSN"); }
  std::string User() const { return m_file ? "" : PgEnv("DKSRV_PG_USER"); }
  std::string Password() const { return m_file ? "" : PgEnv("DKSRV_PG_PASSWORD"); }
  int Kind() const { return m_file ? kDBKindFile : kDBKindDataSource; }
  std::unique_ptr<VDBConnection> Connect(VDBConnectionPool* pool = nullptr) const {
    return std::make_unique<VDBConnection>(User().c_str(), Password().c_str(), pool, Source().c_str(), Kind());
  }
  // A table name no other test process uses.
  std::string Table(const std::string& base) const { return base + "_" + std::to_string(getpid()); }
  const TempDir& Dir() const { return m_dir; }

 private:
  bool m_file;
  TempDir m_dir;
};

#define SKIP_WITHOUT_BACKEND(backend)                                           \
  do {                                                                          \
    if (!(backend).file && !HavePostgres()) GTEST_SKIP() << "no PostgreSQL test cluster"; \
  } while (0)
