// The two databases the layer is tested against: an SQLite file in a
// temporary folder, and the PostgreSQL cluster that scripts/test.sh starts
// (DKSRV_PG_DSN, DKSRV_PG_USER, DKSRV_PG_PASSWORD, DKSRV_PG_PORT; the tests of
// that database skip themselves when it is not set).
#pragma once

#include <unistd.h>

#include <atomic>
#include <ostream>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db/VDBConnection.h"
#include "platform/VPaths.h"
#include "platform/VRegistryStore.h"
#include "base/VEventHandler.h"
#include "support/TempDir.h"

struct DbBackend {
  const char* name;
  bool file;  // file mode (SQLite) or data-source mode (PostgreSQL)
};

inline const DbBackend kBackends[] = {{"SQLite", true}, {"PostgreSQL", false}};

inline bool HavePostgres() {
  return getenv("DKSRV_PG_DSN") != nullptr;
}
inline std::string PgEnv(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

// One database for one test: the SQLite file lives in its own temporary
// folder; the PostgreSQL database is shared, so tables get names unique to
// the process.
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

// A PostgreSQL database of its own for a test that creates and drops the
// archive's tables, with a data source of its own name (Dsn()). The driver
// manager reads ODBCINI once per process, so each test process works on its
// own copy of the cluster's odbc.ini (set up before any ODBC call) and the
// scratch data sources are added to that copy.
class PgScratchDatabase {
 public:
  PgScratchDatabase();
  ~PgScratchDatabase();
  const std::string& Dsn() const { return m_dsn; }

 private:
  void Exec(const std::string& sql);
  std::string m_name, m_dsn;
};

// A server folder for a test: the settings store and the program directory
// point into a temporary folder (with errmsg.ini and the SQL scripts copied
// from the source tree) until the object ends.
class TestServerDir {
 public:
  // `sourceDir`: the source tree, whose data/ is copied in.
  explicit TestServerDir(const std::string& sourceDir);
  ~TestServerDir();
  const std::string& Path() const { return m_path; }  // ends in '/'
  std::string File(const std::string& name) const { return m_path + name; }
  std::string RegistryFile() const { return m_dir.File("registry.reg"); }

 private:
  TempDir m_dir;
  std::string m_path;
};

// Keeps the records reported to it (and writes no log file).
class RecordingHandler : public VEventHandler {
 public:
  struct Record {
    int32_t type;
    std::string text;
    uint32_t number;
    std::string detail;
    std::string sourceFile;
    int32_t line = 0;
  };
  void HandleEvent(const VLogRecord& r) override;
  void Beep() override { ++beeps; }
  std::vector<Record> Records();
  bool Has(int32_t type, uint32_t number);
  std::atomic<int> beeps{0};

 private:
  std::mutex m_lock;
  std::vector<Record> m_records;
};

#define SKIP_WITHOUT_BACKEND(backend)                                                     \
  do {                                                                                    \
    if (!(backend).file && !HavePostgres()) GTEST_SKIP() << "no PostgreSQL test cluster"; \
  } while (0)

// Readable names for the parameterised tests.
inline void PrintTo(const DbBackend& b, std::ostream* os) {
  *os << b.name;
}
