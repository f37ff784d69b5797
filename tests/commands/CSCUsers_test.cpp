// Login and logout through the command dispatch, on a new archive (SQLite):
// the 12-byte reply, the refusals with their codes, the login state, the
// protocol rows, the console line, and the pace of repeated failures.
#include "commands/CSCUsers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/VRegKey.h"
#include "db/VDBStatement.h"
#include "platform/VConsole.h"
#include "session/VLoginThrottle.h"
#include "store/VMessageManager.h"
#include "store/VUsersDB.h"
#include "support/CommandHarness.h"
#include "wire/VFixedText.h"
#include "wire/VLoginReply.h"
#include "wire/VLoginRequest.h"

namespace {

std::vector<unsigned char> Request(const char* name, const char* password, int32_t version = 300,
                                   int32_t language = 1) {
  VLoginRequest request;
  VFixedText::Set(request.Name, name);
  VFixedText::Set(request.Password, password);
  request.Language = language;
  request.ClientVersion = version;
  request.ClientParam = 77;
  VFixedText::Set(request.Workstation, "WS-01");
  std::vector<unsigned char> bytes(sizeof request);
  std::memcpy(bytes.data(), &request, sizeof request);
  return bytes;
}

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.login.SetPeerName("10.0.0.7:50123");
    h.host.objects.GetLoginThrottle().SetSleeper([this](int ms) { pauses.push_back(ms); });
    VConsole::SetHook([this](const std::string& line) { shown.push_back(line); });
  }
  void TearDown() override { VConsole::SetHook({}); }

  // The error code of the last reply (0 for a success).
  int32_t ErrorOf() {
    auto reply = h.Reply();
    const int32_t status = reply.Int();
    return status == 1 ? 0 : reply.Int();
  }
  long ProtocolRows(int operation) {
    return h.Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=" + std::to_string(operation));
  }

  CommandHarness h;
  std::vector<int> pauses;
  std::vector<std::string> shown;
};

TEST_F(LoginTest, BuiltInAdministratorWithTheFillScriptsPassword) {
  h.Run(500, Request("Администратор", ""));
  auto reply = h.Reply();
  ASSERT_EQ(reply.Int(), 1);
  EXPECT_EQ(reply.Int(), 5);
  EXPECT_EQ(reply.Int(), -1);
  EXPECT_EQ(reply.Int(), VLoginReply::kFlagServer | 1) << "an administrator";
  EXPECT_TRUE(reply.AtEnd()) << "exactly 12 bytes follow the status";
  EXPECT_TRUE(h.login.IsLoggedIn());
  EXPECT_EQ(h.login.GetUser(), 5);
  EXPECT_EQ(h.login.GetClientVersion(), 300);
  EXPECT_EQ(h.login.GetLoginOption(), 77);
  EXPECT_EQ(h.login.GetWorkstation(), "WS-01");
  EXPECT_EQ(h.login.GetLoginName(), "Администратор");
  EXPECT_EQ(h.Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=500 AND hUser=5 AND "
                     "MsgText='Авторизация пользователя'"),
            1);
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Подключился: Администратор с компьютера 10.0.0.7:50123."),
            shown.end());

  // A command that needs a login now runs (no handler yet: 3, not 600).
  h.Run(607);
  EXPECT_EQ(ErrorOf(), 3);

  h.Run(501);
  EXPECT_TRUE(h.Reply().Bytes().empty()) << "logout sends nothing";
  EXPECT_TRUE(h.Stopped());
  EXPECT_EQ(h.Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=501 AND hUser=5"), 1);
}

TEST_F(LoginTest, RefusalsKeepTheSessionAndItsState) {
  struct Case {
    const char* name;
    const char* password;
    int32_t version;
    int32_t code;
  } cases[] = {
      {"Администратор", "", 299, 603},
      {"Никто", "", 300, 201},
      {"Администраторы", "", 300, 201},  // a group, with the empty password of the fill script
      {"Администратор", "guess", 300, 208},
  };
  for (const Case& c : cases) {
    h.Run(500, Request(c.name, c.password, c.version, 3));
    EXPECT_EQ(ErrorOf(), c.code) << c.name;
    EXPECT_FALSE(h.login.IsLoggedIn());
    EXPECT_EQ(h.login.GetLanguage(), 1) << "the language stays the session's";
    EXPECT_FALSE(h.Stopped());
    bool logged = false;
    for (const auto& r : h.Logged()) {
      if (r.number == static_cast<uint32_t>(c.code)) logged = true;
      EXPECT_EQ(r.text.find("guess"), std::string::npos) << "the password is never logged";
    }
    EXPECT_TRUE(logged) << c.code;
  }
  EXPECT_EQ(ProtocolRows(500), 4) << "every attempt leaves its row, under user 0";
  EXPECT_EQ(h.Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE hUser<>0"), 0);

  // "Enable empty password" 0: the empty password is refused with 212.
  h.host.objects.GetSecurityKey().SetDWORD("Enable empty password", 0);
  h.Run(500, Request("Администратор", ""));
  EXPECT_EQ(ErrorOf(), 212);
  h.host.objects.GetSecurityKey().SetDWORD("Enable empty password", 1);

  // After the failures, a correct login succeeds and sets the language.
  h.Run(500, Request("Администратор", "", 300, 3));
  EXPECT_EQ(ErrorOf(), 0);
  EXPECT_EQ(h.login.GetLanguage(), 3);
  // A later failed login leaves the logged-in state as it was.
  h.Run(500, Request("Администратор", "wrong"));
  EXPECT_EQ(ErrorOf(), 208);
  EXPECT_EQ(h.login.GetUser(), 5);
  EXPECT_EQ(h.Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=500 AND hUser=5"), 2);
}

TEST_F(LoginTest, RepeatedFailuresFromOneHostAreSlowedDown) {
  for (int i = 0; i < 6; ++i) {
    h.Run(500, Request("Администратор", "wrong"));
    EXPECT_EQ(ErrorOf(), 208) << "the reply code stays";
  }
  EXPECT_EQ(pauses, (std::vector<int>{250, 500, 1000, 2000, 4000}));
  h.Run(500, Request("Никто", ""));
  EXPECT_EQ(ErrorOf(), 201);
  EXPECT_EQ(pauses.back(), 4000) << "capped";
  // Another host is not slowed; a success clears the host's count.
  h.login.SetPeerName("10.0.0.8:40000");
  pauses.clear();
  h.Run(500, Request("Администратор", "wrong"));
  EXPECT_TRUE(pauses.empty());
  h.login.SetPeerName("10.0.0.7:50999");
  h.Run(500, Request("Администратор", ""));
  EXPECT_EQ(ErrorOf(), 0);
  pauses.clear();
  h.Run(500, Request("Администратор", "wrong"));
  EXPECT_TRUE(pauses.empty());
}

TEST_F(LoginTest, TextsAreReadWithinTheirFields) {
  // A name filling its whole field without a terminator, followed by a
  // password: the name is cut at the field's end, nothing is read past it.
  std::vector<unsigned char> bytes = Request("", "secret");
  std::memset(bytes.data(), 'A', 255);
  h.Run(500, bytes);
  EXPECT_EQ(ErrorOf(), 201);
  // A workstation without a terminator is kept to 254 characters.
  bytes = Request("Администратор", "");
  std::memset(bytes.data() + 522, 'W', 255);
  h.Run(500, bytes);
  EXPECT_EQ(ErrorOf(), 0);
  EXPECT_EQ(h.login.GetWorkstation(), std::string(254, 'W'));
}

TEST_F(LoginTest, ExpiredPasswordLogsInAndLeavesTheMessage) {
  VUsersDB& users = h.host.objects.GetUsers();
  ASSERT_TRUE(users.SetPassword(5, "Секрет-1"));
  {
    VDBStatement statement(h.host.objects.GetDatabase().GetConnection());
    statement.ExecDirect("UPDATE UserGroupInfo SET PasswordCreatingDate='2001-01-01 00:00:00' WHERE hUG=5");
  }
  h.host.objects.GetUserCache().Clear();
  h.host.objects.GetSecurityKey().SetDWORD("Password Expired Period", 10);
  h.Run(500, Request("Администратор", ""));
  EXPECT_EQ(ErrorOf(), 208) << "the empty password no longer opens it";
  h.Run(500, Request("Администратор", "Секрет-1"));
  EXPECT_EQ(ErrorOf(), 0);
  bool expired = false;
  for (const auto& r : h.Logged()) expired = expired || r.number == 213;
  EXPECT_TRUE(expired);
  int32_t waiting = 0;
  ASSERT_TRUE(h.host.objects.GetMessages().GetMessageCount(5, waiting));
  EXPECT_EQ(waiting, 1);
  h.host.objects.GetSecurityKey().SetDWORD("Password Expired Period", 0);
}

}  // namespace
