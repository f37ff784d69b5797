/*
 * Brings up a fresh archive database for store tests, pointing the settings at a scratch
 * PostgreSQL database first when asked, and runs direct SQL on its connection.
 */
#include "support/ArchiveDb.h"

#include <stdexcept>

#include "base/VRegKey.h"
#include "db/VDBBootstrap.h"
#include "db/VDBStatement.h"

std::unique_ptr<PgScratchDatabase> UseScratchPostgres() {
  auto pg = std::make_unique<PgScratchDatabase>();
  VRegKey key(std::string(kServerRegistryRoot) + "SQL");
  key.SetDWORD("Use ODBC DSN", 1);
  key.SetString("DB source name", pg->Dsn());
  key.SetString("DB user name", PgEnv("DKSRV_PG_USER"));
  key.SetString("DB user password", PgEnv("DKSRV_PG_PASSWORD"));
  key.SetString("DB type", "PostgreSQL");
  return pg;
}

ArchiveDb::ArchiveDb(bool file) : dir(DKSRV_TEST_SOURCE_DIR) {
  // The settings must name PostgreSQL before the bootstrap reads them.
  if (!file) pg = UseScratchPostgres();
  RecordingHandler reporter;
  VDBBootstrap bootstrap(db, reporter, dir.Path());
  // A failed bootstrap throws, so the test fails at setup.
  if (!bootstrap.InitDatabase()) throw std::runtime_error("the archive's database did not come up");
}

ArchiveDb::~ArchiveDb() {
  // Runs before the members pg and dir are destroyed.
  db.Done();
}

void ArchiveDb::Exec(const std::string& sql) {
  VDBStatement statement(db.GetConnection());
  statement.ExecDirect(sql.c_str());
}

long ArchiveDb::Scalar(const std::string& sql) {
  VDBStatement statement(db.GetConnection());
  statement.Prepare(sql.c_str());
  // Stays 0 when no row is fetched.
  long value = 0;
  statement.BindCol(1, &value);
  statement.Execute();
  statement.Fetch();
  return value;
}

std::string ArchiveDb::Text(const std::string& sql) {
  VDBStatement statement(db.GetConnection());
  statement.Prepare(sql.c_str());
  // Zero-filled, so no row gives an empty string.
  char value[4096] = {};
  statement.BindCol(1, SQL_C_CHAR, value, sizeof value);
  statement.Execute();
  statement.Fetch();
  return value;
}
