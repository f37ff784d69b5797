/*
 * Gives each test a newly bootstrapped archive database. For a backend without a file, it first
 * makes a scratch PostgreSQL database and writes its DSN and credentials under the server's SQL
 * registry key. The members are built in declaration order: the database, then the store, cache,
 * locks and secured objects that use it, and finally the checks that take references to all four.
 * The helpers write rows with raw SQL and read single counts back.
 */
#pragma once
// SecurityFixture: an archive database made by the bootstrap (SQLite, or a
// PostgreSQL database of its own), with the security store, its cache, the
// lock tables and the right checks over it. Helpers write folder, document
// and membership rows directly. One test at a time per fixture.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/VRegKey.h"
#include "cache/VLockTables.h"
#include "cache/VSecurityCache.h"
#include "db/ExecScalarInt.h"
#include "db/VDB.h"
#include "db/VDBBootstrap.h"
#include "db/VDBStatement.h"
#include "store/VSecuredObjectsDB.h"
#include "store/VSecurityChecks.h"
#include "store/VSecurityDB.h"
#include "support/DbTestEnv.h"

class SecurityFixture : public ::testing::TestWithParam<DbBackend> {
 protected:
  void SetUp() override {
    // Stops the test here when this backend is not available.
    SKIP_WITHOUT_BACKEND(GetParam());
    if (!GetParam().file) {
      pg = std::make_unique<PgScratchDatabase>();
      VRegKey key(std::string(kServerRegistryRoot) + "SQL");
      key.SetDWORD("Use ODBC DSN", 1);
      key.SetString("DB source name", pg->Dsn());
      key.SetString("DB user name", PgEnv("DKSRV_PG_USER"));
      key.SetString("DB user password", PgEnv("DKSRV_PG_PASSWORD"));
    }
    // The test goes no further unless the bootstrap creates the schema.
    VDBBootstrap boot(db, reporter, dir.Path());
    ASSERT_TRUE(boot.InitDatabase());
    store.SetReporter(&reporter);
  }

  // The statement's outcome is not checked, so a bad row is only noticed by later assertions.
  void Exec(const std::string& sql) {
    VDBStatement statement(db.GetConnection());
    statement.ExecDirect(sql.c_str());
  }
  long Scalar(const std::string& sql) { return ExecScalarInt(db, sql.c_str()); }
  void AddFolder(int32_t folder, int32_t parent, int32_t security, int32_t type = 0) {
    Exec("INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,hSecurity) VALUES (" + std::to_string(folder) +
         ",'f'," + std::to_string(type) + "," + std::to_string(parent) + "," + std::to_string(security) + ")");
  }
  void AddDocument(int32_t document, int32_t folder, int32_t security) {
    Exec("INSERT INTO DocumentInfo (hDocument,DocumentName,hParentFolder,hSecurity) VALUES (" +
         std::to_string(document) + ",'d'," + std::to_string(folder) + "," + std::to_string(security) + ")");
  }
  void AddMember(int32_t group, int32_t member) {
    Exec("INSERT INTO UserGroupStruct (hGroup,hUserGroup) VALUES (" + std::to_string(group) + "," +
         std::to_string(member) + ")");
  }
  struct Right {
    int32_t bit, principal, right;
  };
  // Stores a class whose lists hold the given entries.
  int32_t AddClass(int32_t handle, std::initializer_list<Right> rights) {
    VSecClassInfo record(handle, "c" + std::to_string(handle));
    for (const auto& [bit, principal, right] : rights) record.AddRight(bit, principal, right);
    EXPECT_TRUE(store.CreateSecClass(handle, record));
    return handle;
  }
  // Sums the class's rows over every member table, so a class with no rows gives 0.
  long RightRows(int32_t handle) {
    long rows = 0;
    for (const char* table : VSecRights::kMemberTables)
      rows += Scalar(std::string("SELECT COUNT(*) FROM ") + table + " WHERE hSecurityClass=" + std::to_string(handle));
    return rows;
  }

  TestServerDir dir{DKSRV_SOURCE_DIR};
  std::unique_ptr<PgScratchDatabase> pg;
  RecordingHandler reporter;
  // It must stay declared before store and objects, which are built from it and take it by
  // reference.
  VDB db;
  VSecurityDB store{db};
  VSecurityCache cache;
  VLockTables locks;
  VSecuredObjectsDB objects{db, reporter};
  VSecurityChecks checks{store, cache, locks, objects};
};
