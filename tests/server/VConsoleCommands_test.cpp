/*
 * Checks how VConsoleCommands turns a key into console lines and actions, with every action
 * replaced by a counting callback and console output captured through the VConsole hook. Each test
 * sets the callbacks or counters it needs, presses one or more keys with HandleKey, and compares
 * the captured lines and counts. The cases cover letter case, a failed reconnect, the session list
 * format, and exceptions thrown from inside a command.
 */
#include "server/VConsoleCommands.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/VConsole.h"

namespace {

// Captures the console lines and counts what the commands called.
class ConsoleCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    VConsole::SetHook([this](const std::string& line) { lines.push_back(line); });
    commands.SetReindexRequest([this] { ++reindexRequests; });
    commands.SetStopRequest([this] { ++stops; });
    commands.SetCacheClear([this] { ++clears; });
    commands.SetIndexingRequeue([this] { ++requeues; });
    // The restart is a pair: the first callback counts the disconnect, and the second answers the
    // reconnect with whatever connects holds at that moment.
    commands.SetDatabaseRestart([this] { ++dones; }, [this] { return connects; });
  }
  void TearDown() override { VConsole::SetHook({}); }

  VConsoleCommands commands;
  std::vector<std::string> lines;
  int requeues = 0;
  int stops = 0, clears = 0, dones = 0, reindexRequests = 0;
  bool connects = true;
};

TEST_F(ConsoleCommands, KeysAndTheirLetterCase) {
  const struct {
    int key;
    std::vector<std::string> lines;
    int stops, clears, requeues, dones;
  } cases[] = {
      {'E', {}, 1, 0, 0, 0},
      {'e', {}, 1, 0, 0, 0},
      {'F', {"Очистка БД полнотекстового поиска."}, 0, 0, 1, 0},
      {'f', {"Очистка БД полнотекстового поиска."}, 0, 0, 1, 0},
      {'c', {"Очистка кэша", "Кэш очищен"}, 0, 1, 0, 0},
      {'d', {"Disconnect from DB Driver", ".", "Connect to DB Driver"}, 0, 0, 0, 1},
      {'o', {"OOStat"}, 0, 0, 0, 0},
      {'p', {"Profiling not supported in this version"}, 0, 0, 0, 0},
      {'u', {"Всего пользовательских потоков: 0"}, 0, 0, 0, 0},
      {'C', {}, 0, 0, 0, 0},
      {'D', {}, 0, 0, 0, 0},
      {'O', {}, 0, 0, 0, 0},
      {'P', {}, 0, 0, 0, 0},
      {'U', {}, 0, 0, 0, 0},
      {'x', {}, 0, 0, 0, 0},
  };
  // The counters and lines are reset before each key so every case is judged on its own. E/e and
  // F/f act in either case, c/d/o/p/u act only in lower case, and the upper-case forms and x do
  // nothing at all.
  for (const auto& c : cases) {
    lines.clear();
    requeues = 0;
    stops = clears = dones = reindexRequests = 0;
    commands.HandleKey(c.key);
    const std::string key(1, static_cast<char>(c.key));
    EXPECT_EQ(lines, c.lines) << key;
    EXPECT_EQ(stops, c.stops) << key;
    EXPECT_EQ(clears, c.clears) << key;
    EXPECT_EQ(requeues, c.requeues) << key;
    EXPECT_EQ(dones, c.dones) << key;
    // Compared with the requeues column, because each F or f asks for exactly one rebuild along
    // with its single requeue.
    EXPECT_EQ(reindexRequests, c.requeues) << key;
  }
}

TEST_F(ConsoleCommands, ReindexRequeuesAndAsksForTheRebuildEvenWhenTheDatabaseFails) {
  commands.HandleKey('F');
  ASSERT_EQ(requeues, 1);
  reindexRequests = 0;
  // The requeue now throws, yet only the heading line is shown, with no exception line, and the
  // rebuild is still requested once.
  commands.SetIndexingRequeue([] { throw std::runtime_error("database down"); });
  lines.clear();
  commands.HandleKey('f');
  EXPECT_EQ(lines, std::vector<std::string>{"Очистка БД полнотекстового поиска."});
  EXPECT_EQ(reindexRequests, 1);
}

TEST_F(ConsoleCommands, ReconnectReportsAFailedConnection) {
  connects = false;
  commands.HandleKey('d');
  EXPECT_EQ(lines, (std::vector<std::string>{"Disconnect from DB Driver", ".", "Not connect to DB Driver"}));
  EXPECT_EQ(dones, 1);
}

TEST_F(ConsoleCommands, SessionListShowsOneLinePerSessionAndTheTotal) {
  commands.SetSessionList([] {
    std::vector<VConsoleCommands::SessionLine> sessions(3);
    sessions[0] = {"ivanov", "host1", "Иванов И.И.", 201, 4, 120, "VUserThread.cpp"};
    sessions[1] = {"petrov", "host2", "Петров", -1, 0, 0, ""};
    sessions[2].Computer = "host3";  // connected, not logged in
    return sessions;
  });
  commands.HandleKey('u');
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            "Login:[ivanov] Computer:[host1] Full name:[Иванов И.И.] CMD: [201] CPS: [4] line№ 120 in file "
            "VUserThread.cpp");
  EXPECT_EQ(lines[2], "Login:[] Computer:[host3] Full name:[] CMD: [-1] CPS: [0] line№ 0 in file ");
  EXPECT_EQ(lines[3], "Всего пользовательских потоков: 3");
}

TEST_F(ConsoleCommands, AnExceptionInACommandIsShownAndTheLoopGoesOn) {
  // The heading line comes out before the throw, the general exception line takes the place of the
  // cache-cleared line, and the next key, o, still works normally.
  commands.SetCacheClear([] { throw std::runtime_error("boom"); });
  commands.HandleKey('c');
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Очистка кэша", "Неизвестное исключение при обработке клавиатурной команды."}));
  lines.clear();
  commands.HandleKey('o');
  EXPECT_EQ(lines, std::vector<std::string>{"OOStat"});
}

}  // namespace
