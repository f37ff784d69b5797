#include "session/VUserThread.h"

#include <gtest/gtest.h>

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
  VUserThread session(nullptr);
  EXPECT_EQ(session.GetStatusText(), "Команда: 0, CPS:0, CPS comment:.");
  EXPECT_EQ(session.GetName(), "");
  EXPECT_EQ(session.GetLoginInfo().GetUser(), 0);
  EXPECT_EQ(session.GetLoginInfo().GetLanguage(), 1);
  EXPECT_FALSE(session.IsLoggedIn());
  EXPECT_TRUE(session.IsSessionActive());
  session.StopSession();
  EXPECT_FALSE(session.IsSessionActive());
}
