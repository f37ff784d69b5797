// Brings the database up at every start, before clients are accepted:
// creates the SQLite database file when it is missing, connects the manager,
// reports the ODBC driver, runs the SQL script files (clear, init and fill on
// a new database or when "Init DB on start" is set, the init script alone
// otherwise), checks the central tables and upgrades the schema. A database
// file, and the journal files beside it, are made their owner's alone before
// they are opened.
//
// Creating a database is all or nothing. A database file that is missing or
// empty counts as not created: a new one is built under a temporary name
// beside it ("<name>.new"), filled by the clear, init and fill scripts, and
// moved into place only when they all ran; a start interrupted on the way
// leaves no file that looks created. An empty data source is marked for
// initialisation ("Init DB on start" 1) before its scripts run and unmarked
// after, so a start interrupted there fills it again at the next start.
//
// The server object calls InitDatabase up to three times at start-up, and
// again from the console's reconnect command after VDB::Done. Runs on one
// thread at a time. Holds references only: the manager and the reporter must
// outlive it.
#pragma once

#include <atomic>
#include <string>

class VDB;
class VEventHandler;

class VDBBootstrap {
 public:
  // `serverDir` is the server directory (ending in '/'); `ready` (optional)
  // is set once the database can be used by the background workers.
  VDBBootstrap(VDB& db, VEventHandler& reporter, std::string serverDir, std::atomic<bool>* ready = nullptr);

  // The whole start; false when the database cannot be used (a record saying
  // why has been reported).
  bool InitDatabase();
  // Data-source mode or a database file that holds something: true, nothing
  // done. Otherwise builds the database file as described above: true with
  // `created` set when it is in place, false (reported) when it could not
  // be built.
  bool CreateDatabaseFile(bool& created);
  // The primary initialisation: clear (unless `clearFirst` is false), init
  // and fill scripts.
  bool InitializeDatabaseContent(bool clearFirst = true);
  // The init script alone, failures not reported; always true.
  bool RunInitScript();
  // Runs one script file; false only when the script or "sqlerr.txt" (in the
  // server directory) cannot be opened. One statement per line (a last line without a line feed
  // included); failures are reported (type 4) when `report` is set.
  bool RunSqlScript(const std::string& path, bool report);

  // The three script paths for the mode, from the settings. A stored name
  // that is the other mode's default is taken as this mode's default (and
  // written back so).
  std::string ScriptPath(const char* valueName, bool dataSource) const;

  // The database file `path` and SQLite's journal files beside it, those
  // that exist, become their owner's alone (said on the console when a mode
  // changed, or could not be changed); InitDatabase does it in file mode
  // before it connects.
  void MakeDatabaseFilesPrivate(const std::string& path);

 private:
  VDB& m_db;
  VEventHandler& m_reporter;
  std::string m_serverDir;
  std::atomic<bool>* m_pReady;
};
