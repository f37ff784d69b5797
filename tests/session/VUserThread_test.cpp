#include "session/VUserThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/TestHost.h"

TEST(VUserThreadReply, ComposesTheErrorText) {
  struct Case {
    const char* prefix;
    const char* codeText;
    int32_t code;
    bool stale;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, "Недостаточно прав доступа", 600, false, "Недостаточно прав доступа\r\n(ошибка 600)"},
      {nullptr, "Внутренняя ошибка сервера", 2, true, "Внутренняя ошибка сервера (код ошибки неопределен)"},
      {nullptr, "", 404, false, "Нет описания ошибки.\r\n(ошибка 404)"},
      {"Папка не пуста", "Отказ", 306, false, "Папка не пуста\r\n\r\nОтказ\r\n(ошибка 306)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VUserThread::ComposeErrorText(c.prefix, c.codeText, c.code, c.stale), c.expected) << c.code;
}

TEST(VUserThreadStatus, ShowsTheCommandLineAndStartsAsNobody) {
  TestHost host;
  VUserThread session(nullptr, host);
  EXPECT_EQ(session.GetStatusText(), "Команда: 0, CPS:0, CPS comment:.");
  EXPECT_EQ(session.GetName(), "");
  EXPECT_EQ(session.GetLoginInfo().GetUser(), 0);
  EXPECT_EQ(session.GetLoginInfo().GetLanguage(), 1);
  EXPECT_FALSE(session.IsLoggedIn());
  EXPECT_TRUE(session.IsSessionActive());
  session.StopSession();
  EXPECT_FALSE(session.IsSessionActive());
}

TEST(VUserThreadStatus, TheNameCanBeReadWhileALoginSetsIt) {
  TestHost host;
  VUserThread session(nullptr, host);
  std::atomic<bool> done{false};
  // The watchdog reads thread names while sessions log in.
  std::thread reader([&] {
    while (!done.load()) {
      const std::string name = session.GetName();
      EXPECT_TRUE(name.empty() || name.rfind("for <", 0) == 0);
    }
  });
  const std::string a(100, 'a'), b(300, 'b');
  for (int i = 0; i < 5000; ++i) {
    const std::string& name = (i % 2) ? a : b;
    session.LoginSucceeded(5, 1, 300, 0, name.c_str(), "login", "ws");
  }
  done = true;
  reader.join();
  EXPECT_EQ(session.GetName(), "for <" + a + ">");
}
