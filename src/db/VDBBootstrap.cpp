#include "db/VDBBootstrap.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/ErrorCodes.h"
#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBSchemaUpgrade.h"
#include "db/VDBStatement.h"
#include "platform/CodePage.h"
#include "platform/FileUtils.h"
#include "platform/VPaths.h"
#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "base/VRegKey.h"

namespace {

const std::string kSqlArea = std::string(kServerRegistryRoot) + "SQL";

struct DbSettings {
  std::string sourceName, user, password;
  bool useDsn = false;
  uint32_t maxConnections = 100;
};

DbSettings ReadDbSettings() {
  DbSettings s;
  VRegKey key(kSqlArea);
  key.GetCString("DB source name", s.sourceName, "main.mdb", 260);
  key.GetCString("DB user name", s.user, "", 260);
  key.GetCString("DB user password", s.password, "", 260);
  key.GetBool("Use ODBC DSN", s.useDsn, false);
  key.GetDWORD("Max ODBC connections", s.maxConnections, 100u);
  return s;
}

// The script as the server reads it: a file saved as UTF-8 (as editors here
// save it) becomes Windows-1251; a Windows-1251 file is taken as it stands.
// Text mode: CR LF pairs read as LF, a Ctrl-Z ends the file.
bool LoadScript(const std::string& path, std::string& text) {
  std::string raw;
  if (!ReadWholeFile(path.c_str(), raw)) return false;
  size_t ctrlZ = raw.find('\x1A');
  if (ctrlZ != std::string::npos) raw.erase(ctrlZ);
  if (raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
  if (HasHighBytes(raw.data(), raw.size()) && IsValidUtf8(raw)) raw = Utf8ToWin1251(raw);
  text.clear();
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text += raw[i];
  }
  return true;
}

// One read of at most 32767 characters up to and including a line feed, as
// the C library's line reader does it; false when no text is left. A last
// line without a line feed is a line like any other: its statement runs.
bool ReadPiece(const std::string& text, size_t& pos, std::string& piece) {
  constexpr size_t kMax = 32767;
  piece.clear();
  if (pos >= text.size()) return false;
  while (piece.size() < kMax && pos < text.size()) {
    char c = text[pos++];
    piece += c;
    if (c == '\n') break;
  }
  return true;
}

}  // namespace

VDBBootstrap::VDBBootstrap(VDB& db, VEventHandler& reporter, std::string serverDir, std::atomic<bool>* ready)
    : m_db(db), m_reporter(reporter), m_serverDir(std::move(serverDir)), m_pReady(ready) {}

std::string VDBBootstrap::ScriptPath(const char* valueName, bool dataSource) const {
  const std::string name = valueName;
  const char* stem = name == "SQL clear script" ? "Clear" : name == "SQL init script" ? "Init" : "Fill";
  const std::string fileDefault = std::string("SQL\\MDB_") + stem + ".sql";
  const std::string sourceDefault = std::string("SQL\\MSSQL65_") + stem + ".sql";
  const std::string& def = dataSource ? sourceDefault : fileDefault;
  const std::string& otherDefault = dataSource ? fileDefault : sourceDefault;
  VRegKey key(kSqlArea);
  std::string value;
  key.GetCString(valueName, value, def.c_str(), 260);
  // A folder that ran with the other kind of database holds that kind's
  // default scripts: they follow the kind, so that switching the database
  // takes only the connection settings. A script the operator chose stays.
  if (strcasecmp(value.c_str(), otherDefault.c_str()) == 0) {
    value = def;
    key.SetString(valueName, value);
  }
  return VPaths::MakeAbsolute(value, m_serverDir);
}

namespace {
// The database file and the files SQLite keeps beside it.
void RemoveDatabaseFiles(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) RemoveFile((path + suffix).c_str());
}

std::string OctalMode(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}
}  // namespace

void VDBBootstrap::MakeDatabaseFilesPrivate(const std::string& path) {
  // The file holds every password hash and document card: a copy put back
  // with the modes of another umask (a restore) would be open to every local
  // user, and SQLite makes its journal files with the mode of the database
  // file, so the file is closed to others before SQLite first opens it.
  // Changed by path alone: a descriptor of our own on the file, closed again,
  // would drop the locks SQLite holds on it through this process.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::string file = path + suffix;
    unsigned before = 0;
    bool changed = false;
    if (!MakeOwnerOnly(file.c_str(), before, changed)) {
      m_reporter.Show("Права доступа к файлу БД " + file + " не изменены (" + std::strerror(errno) +
                      "): файл доступен другим пользователям.");
    } else if (changed) {
      m_reporter.Show("Права доступа к файлу БД " + file + " изменены с " + OctalMode(before) + " на " +
                      OctalMode(before & ~077u) + ": файл доступен только владельцу.");
    }
  }
}

bool VDBBootstrap::CreateDatabaseFile(bool& created) {
  created = false;
  DbSettings s = ReadDbSettings();
  if (s.useDsn) return true;
  const std::string path = VPaths::MakeAbsolute(s.sourceName, m_serverDir);
  uint64_t size = 0;
  if (GetFileSize(path.c_str(), size) && size > 0) return true;
  m_reporter.Show("Создание файла БД");
  const std::string building = path + ".new";
  // What an interrupted earlier attempt left goes first.
  RemoveDatabaseFiles(building);
  // The template is an empty database: for SQLite, an empty file.
  if (!WriteWholeFile(building.c_str(), std::string())) throw std::runtime_error("cannot create " + building);
  // Private from its first byte, whatever the umask: SQLite's journal files
  // take its mode.
  unsigned before = 0;
  bool changed = false;
  if (!MakeOwnerOnly(building.c_str(), before, changed))
    throw std::runtime_error("cannot make " + building + " private");
  std::string error;
  const bool filled = m_db.Connect(nullptr, nullptr, building.c_str(), false,
                                   static_cast<long>(static_cast<int32_t>(s.maxConnections)), &error) &&
                      InitializeDatabaseContent(true);
  // Closing the last connection writes everything into the file itself.
  m_db.Done();
  bool placed = false;
  if (filled) {
    // A journal of the empty or broken file that stood there must not be
    // replayed into the new one.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) RemoveFile((path + suffix).c_str());
    placed = ReplaceFileDurably(building.c_str(), path.c_str());
    if (!placed) error = std::string("cannot move ") + building + " into place: " + std::strerror(errno);
  }
  if (!placed) {
    RemoveDatabaseFiles(building);
    // A script that could not be read has been reported already.
    if (!error.empty())
      m_reporter.HandleEvent(VLogRecord(LOG_ERROR, "Ошибка инициализации БД", ERR_DATABASE_INIT, (path + ", " + error).c_str()));
    return false;
  }
  created = true;
  return true;
}

bool VDBBootstrap::RunSqlScript(const std::string& path, bool report) {
  m_reporter.Show("Выполнение SQL запросов из файла:" + path);
  std::string text;
  if (!LoadScript(path, text)) return false;
  // Made empty in the server folder whenever a script runs; nothing is
  // written to it.
  if (!WriteWholeFile((m_serverDir + "sqlerr.txt").c_str(), std::string())) return false;
  size_t pos = 0;
  std::string line;
  while (ReadPiece(text, pos, line)) {
    size_t cr = line.find('\r');
    if (cr != std::string::npos) line.erase(cr);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    bool beep = line == "beep";
    if (!line.empty() && line[0] != ';' && !beep) {
      try {
        VDBStatement st(m_db.GetConnection());
        st.ExecDirect(line.c_str(), static_cast<long>(line.size()));
      } catch (const MyDBException& e) {
        if (report) {
          m_reporter.HandleEvent(
              VLogRecord(LOG_CRITICAL, e.GetMessage().c_str(), ERR_DATABASE, e.GetStatement().c_str(), VLOG_HERE));
        }
      }
    }
    if (beep) m_reporter.Beep();
  }
  return true;
}

bool VDBBootstrap::RunInitScript() {
  DbSettings s = ReadDbSettings();
  RunSqlScript(ScriptPath("SQL init script", s.useDsn), false);
  return true;
}

bool VDBBootstrap::InitializeDatabaseContent(bool clearFirst) {
  m_reporter.Show("Первичная инициализация БД");
  DbSettings s = ReadDbSettings();
  std::string clear = ScriptPath("SQL clear script", s.useDsn);
  std::string init = ScriptPath("SQL init script", s.useDsn);
  std::string fill = ScriptPath("SQL fill script", s.useDsn);
  if (clearFirst) RunSqlScript(clear, false);
  bool ok = RunSqlScript(init, true) && RunSqlScript(fill, true);
  if (ok) {
    m_reporter.Show("Первичная инициализация БД завершена");
    return true;
  }
  std::string detail = clear + ", " + init + ", " + fill + ".";
  m_reporter.HandleEvent(
      VLogRecord(LOG_ERROR, "Не найдены или повреждены файлы первичной настройки", ERR_SETUP_FILES, detail.c_str()));
  return false;
}

bool VDBBootstrap::InitDatabase() {
  try {
    bool created = false;
    if (!CreateDatabaseFile(created)) return false;
    DbSettings s = ReadDbSettings();
    std::string source = s.useDsn ? s.sourceName : VPaths::MakeAbsolute(s.sourceName, m_serverDir);
    if (!s.useDsn) MakeDatabaseFilesPrivate(source);

    std::string error;
    if (!m_db.Connect(s.user.c_str(), s.password.c_str(), source.c_str(), s.useDsn,
                      static_cast<long>(static_cast<int32_t>(s.maxConnections)), &error)) {
      // The password never goes into the log: only whether one is set.
      std::string detail = "User: '" + s.user + "', passwd: '" + (s.password.empty() ? "" : "***") + "', Path: '" +
                           source + "', " + error + (s.useDsn ? " (SQL)" : "");
      m_reporter.HandleEvent(VLogRecord(LOG_ERROR, "Ошибка инициализации БД", ERR_DATABASE_INIT, detail.c_str()));
      return false;
    }

    VDBConnection* c = m_db.GetConnection();
    std::string odbcVersion = c->GetOdbcVersion();
    m_reporter.Show("ODBC " + odbcVersion + ": " + "\r\n\tDriver: " + c->GetDriverVersion() +
                    "\r\n\tDB type: " + c->GetDbmsName() + "\r\n\tSQL DBMS version: " + c->GetDbmsVersion() +
                    "\r\n\tDriver ODBC version: " + c->GetDriverOdbcVersion());
    c->Release();
    if (strtod(odbcVersion.c_str(), nullptr) < 3.52) {
      m_reporter.Show("Для нормальной работы сервера необходима версия ODBC 3.52 или выше.");
    }

    bool initOnStart = false;
    VRegKey key(kSqlArea);
    key.GetBool("Init DB on start", initOnStart, false);
    // A data source holds no file to create: an empty one (its central
    // tables missing) is new, and gets its tables and built-in rows as a new
    // database file does. Nothing is there to clear.
    bool newDataSource = s.useDsn && !initOnStart && !VDBSchemaUpgrade(m_db, m_reporter).CheckDatabaseTables(true);
    if (created) {
      // Built and filled a moment ago.
      if (initOnStart) key.SetDWORD("Init DB on start", 0);
    } else if (!initOnStart && !newDataSource) {
      RunInitScript();
    } else {
      // Marked first: a start interrupted before the fill script ran does
      // it all again next time.
      if (newDataSource) key.SetDWORD("Init DB on start", 1);
      if (!InitializeDatabaseContent(!newDataSource)) return false;
      key.SetDWORD("Init DB on start", 0);
    }

    if (m_pReady) m_pReady->store(true);

    VDBSchemaUpgrade upgrade(m_db, m_reporter);
    if (!upgrade.CheckDatabaseTables()) {
      m_reporter.HandleEvent(
          VLogRecord(LOG_ERROR, "Не найдены таблицы БД, необходимые для работы сервера Dokara.", ERR_DATABASE_INIT));
      return false;
    }
    upgrade.UpgradeDatabaseSchema();
    return true;
  } catch (...) {
    m_reporter.HandleEvent(VLogRecord(LOG_EXCEPTION, "Can't create database connection.", ERR_INTERNAL, "", VLOG_HERE));
    return false;
  }
}
