#pragma once
// ArchiveDb: a new archive's database for store tests, as the first start of
// a server leaves it (tables and the built-in rows of the fill script), on
// SQLite (a file in a temporary server folder) or on PostgreSQL (a scratch
// database of the test cluster), with the settings store pointing into that
// folder. Skip PostgreSQL runs without a cluster (SKIP_WITHOUT_BACKEND)
// before making one.
//
//   ArchiveDb archive(GetParam().file);
//   archive.Exec("INSERT INTO ...");
//   EXPECT_EQ(archive.Scalar("SELECT COUNT(*) FROM ..."), 1);
//
// One per test; one thread sets it up, any thread may use the database.
#include <memory>
#include <string>

#include "db/VDB.h"
#include "support/DbTestEnv.h"

// A PostgreSQL database of its own, with the settings' area "SQL" pointing
// at it (the data source, the cluster's user and password, the type).
std::unique_ptr<PgScratchDatabase> UseScratchPostgres();

class ArchiveDb {
 public:
  explicit ArchiveDb(bool file);
  ~ArchiveDb();
  ArchiveDb(const ArchiveDb&) = delete;
  ArchiveDb& operator=(const ArchiveDb&) = delete;

  VDB& Database() { return db; }
  void Exec(const std::string& sql);
  // The first column of the first row as an integer (0 when none).
  long Scalar(const std::string& sql);
  // The first column of the first row as a text (empty when none).
  std::string Text(const std::string& sql);

  TestServerDir dir;  // first: the settings and the scripts
  std::unique_ptr<PgScratchDatabase> pg;
  VDB db;
};
