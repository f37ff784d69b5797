/*
 * Maps console keys to admin actions. Each action reaches the rest of the server only through
 * std::function members, and each is checked before it is called, so an unset one is simply
 * skipped. UseDatabase binds three of them to `db` by reference, so that database must outlive
 * them.
 */
#include "server/VConsoleCommands.h"

#include <string>

#include "db/VDB.h"
#include "store/VAdminStatements.h"

void VConsoleCommands::UseDatabase(VDB& db, std::function<bool()> init) {
  m_requeue = [&db] {
    // Database unavailable or the statement failed: nothing is shown.
    (void)VAdminStatements(db).RequeueAllForIndexing();
  };
  m_databaseDone = [&db] { db.Done(); };
  m_databaseInit = std::move(init);
}

void VConsoleCommands::HandleKey(int key) {
  // Any exception from a command stops here, and a message is shown in its place.
  try {
    switch (key) {
      case 'E':
      case 'e':
        if (m_stop) m_stop();
        break;
      case 'F':
      case 'f':
        ClearFullTextIndex();
        break;
      // Only E and F are taken in both cases; the others are lower-case only.
      case 'c':
        ClearCaches();
        break;
      case 'd':
        ReconnectDatabase();
        break;
      case 'o':
        Show("OOStat");
        break;
      case 'p':
        Show("Profiling not supported in this version");
        break;
      case 'u':
        ListSessions();
        break;
      default:
        break;
    }
  } catch (...) {
    Show("Неизвестное исключение при обработке клавиатурной команды.");
  }
}

void VConsoleCommands::ClearFullTextIndex() {
  Show("Очистка БД полнотекстового поиска.");
  if (m_requeue) {
    try {
      // A failure to requeue is swallowed, so the reindex request below is still made.
      m_requeue();
    } catch (...) {
      // The database may be down: the request below still stands.
    }
  }
  if (m_requestReindex) m_requestReindex();
}

void VConsoleCommands::ClearCaches() {
  Show("Очистка кэша");
  if (m_clearCaches) m_clearCaches();
  Show("Кэш очищен");
}

void VConsoleCommands::ReconnectDatabase() {
  Show("Disconnect from DB Driver");
  if (m_databaseDone) m_databaseDone();
  Show(".");
  // Done always runs first; with no init callback `connected` is false and the failure line is
  // shown.
  const bool connected = m_databaseInit && m_databaseInit();
  Show(connected ? "Connect to DB Driver" : "Not connect to DB Driver");
}

void VConsoleCommands::ListSessions() {
  // Counts the lines shown, so it is 0 when no session source is set.
  unsigned long shown = 0;
  if (m_sessions) {
    for (const SessionLine& session : m_sessions()) {
      Show(FormatSessionLine(session));
      ++shown;
    }
  }
  Show("Всего пользовательских потоков: " + std::to_string(shown));
}

std::string VConsoleCommands::FormatSessionLine(const SessionLine& s) {
  return "Login:[" + s.Login + "] Computer:[" + s.Computer + "] Full name:[" + s.FullName + "] CMD: [" +
         std::to_string(s.Command) + "] CPS: [" + std::to_string(s.Checkpoint) + "]" + " line№ " +
         std::to_string(s.CheckpointLine) + " in file " + s.CheckpointFile;
}
