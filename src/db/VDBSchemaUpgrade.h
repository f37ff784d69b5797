// Brings any database, however old, up to the current schema at every start:
// a fixed list of statements adds the columns and the tables an older
// database lacks; each fails silently when its change is already there. Task
// versions saved before they were numbered get their numbers. The
// same pass gives the searched DocumentInfo texts their folded copies and
// the indexes on them (VSearchFold), requeues unfinished recognition work, fills RONMove from ROND
// while it is empty and, on a database of the first release, marks every
// stored file for a new checksum and a new indexing.
//
// Runs on the thread that starts the database. Holds references only: the
// manager and the reporter must outlive it.
#pragma once

#include <string>
#include <vector>

class VDB;
class VEventHandler;

class VDBSchemaUpgrade {
 public:
  VDBSchemaUpgrade(VDB& db, VEventHandler& reporter) : m_db(db), m_reporter(reporter) {}

  // True when both central tables (DocumentInfo, FolderInfo) answer.
  // `quiet`: no line shown on success (a probe, not the start's check).
  bool CheckDatabaseTables(bool quiet = false);
  // Runs the schema and data statements; failures are ignored.
  void UpgradeDatabaseSchema();
  // True when "SELECT PasswordEncrypted FROM UserGroupInfo" fails or finds no
  // row (a database of the first release, or one without users).
  bool IsVersion10Database();
  // Numbers the task versions saved before versions were numbered and puts
  // the unique index on (task, version); failures are ignored.
  void NumberTaskVersions();
  // Runs one statement; false, with nothing reported, when it fails.
  bool ExecIgnoringErrors(const std::string& sql);

  // The schema statements in the order they run, for a dialect whose long
  // text and date-time types are given.
  static std::vector<std::string> SchemaStatements(const char* longText, const char* dateTime);

 private:
  VDB& m_db;
  VEventHandler& m_reporter;
};
