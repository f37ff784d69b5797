// Who may run a command, as the dispatch enforces it from the command table:
// a sample of each class, run by a plain user, by a member of the
// Administrators group and by the built-in Administrator.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/VLogRecord.h"
#include "commands/VCommandTable.h"
#include "net/VIO.h"
#include "session/VCommandContext.h"
#include "support/CommandHarness.h"
#include "support/RequestBytes.h"
#include "wire/VPrincipals.h"
#include "wire/VTaskRequest.h"

namespace {

constexpr int32_t kPlain = 100;
constexpr int32_t kMember = 101;  // of the Administrators group
const int32_t kPrincipals[] = {kPlain, kMember, VPrincipals::ADMINISTRATOR_USER};

const char kRefusal[] = "Недостаточно прав доступа\r\n(ошибка 600)";

class CommandAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    h.Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (100,'Иванов','',0,0,0)");
    h.Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (101,'Петров','',0,0,0)");
    h.Exec("INSERT INTO UserGroupStruct (hGroup,hUserGroup) VALUES (1,101)");
  }

  // The rows the administrators' sample commands would add to.
  long Rows() {
    return h.Scalar("SELECT COUNT(*) FROM UserGroupInfo") * 1000 + h.Scalar("SELECT COUNT(*) FROM SecurityClassInfo");
  }

  // Whether the last reply is the refusal, exactly as the handlers sent it
  // before the table held the rule, and it alone.
  bool Refused() {
    auto reply = h.Reply();
    if (reply.Int() != 4 || reply.Int() != 600) return false;
    EXPECT_EQ(reply.String(), kRefusal);
    EXPECT_TRUE(reply.AtEnd());
    const auto logged = h.Logged();
    EXPECT_EQ(logged.size(), 1u);
    if (!logged.empty()) {
      EXPECT_EQ(logged[0].type, LOG_ERROR);
      EXPECT_EQ(logged[0].number, 600u);
      EXPECT_EQ(logged[0].text, "Недостаточно прав доступа");
    }
    return true;
  }

  CommandHarness h;
};

TEST_F(CommandAccess, OnlyAdministratorsRunTheAdministratorsCommandsAndEverySessionGoesOn) {
  using Request = std::function<std::vector<unsigned char>(int32_t user)>;
  const struct Case {
    int32_t code;
    VCommandAccess access;
    Request request;
  } cases[] = {
      {0, VCommandAccess::BeforeLogin, [](int32_t) { return RequestBytes(); }},
      {300, VCommandAccess::User, [](int32_t) { return RequestBytes().Int(VPrincipals::ADMINISTRATOR_USER); }},
      {601, VCommandAccess::User, [](int32_t) { return RequestBytes(); }},
      {1003, VCommandAccess::User,
       [](int32_t) {
         const VTaskRequest filter{};
         return RequestBytes().Bytes(&filter, sizeof filter);
       }},
      {305, VCommandAccess::Administrator,
       [](int32_t user) { return RequestBytes().Int(VPrincipals::GROUP_TREE_ROOT).Text("Отдел " + std::to_string(user)).Int(1); }},
      {606, VCommandAccess::Administrator, [](int32_t user) { return RequestBytes().Text("Класс " + std::to_string(user)); }},
      {702, VCommandAccess::Administrator, [](int32_t) { return RequestBytes(); }},
      // No such session: the administrators get 201, which shows the
      // request was theirs to read.
      {703, VCommandAccess::Administrator, [](int32_t) { return RequestBytes().Int(kPlain).Int(12345); }},
  };
  for (const Case& c : cases) {
    ASSERT_NE(VCommandTable::Find(c.code), nullptr) << c.code;
    EXPECT_EQ(VCommandTable::Find(c.code)->access, c.access) << c.code;
    for (const int32_t user : kPrincipals) {
      SCOPED_TRACE(std::to_string(c.code) + " by " + std::to_string(user));
      h.LoginAs(user);
      const long before = Rows();
      h.Run(c.code, c.request(user));
      EXPECT_EQ(h.Unread(), 0u) << "the request is read to its end";
      EXPECT_FALSE(h.Stopped());
      const bool refusedToPlainUser = c.access == VCommandAccess::Administrator && user == kPlain;
      EXPECT_EQ(Refused(), refusedToPlainUser);
      if (refusedToPlainUser) {
        EXPECT_EQ(Rows(), before) << "nothing done";
      }
    }
  }
  // The next command of the refused user runs.
  h.LoginAs(kPlain);
  h.Run(0);
  EXPECT_EQ(h.Reply().Int(), 1);
}

// A text with a NUL inside is refused only after the access check: a plain
// user's request to an administrator's command (or to the administrator's
// function of 2000) is denied and logged as a denial whatever its texts
// hold, and an administrator's is refused for the NUL. Nothing changes.
TEST_F(CommandAccess, TheAccessCheckComesBeforeTheRefusalOfATextWithANul) {
  const std::string nul("g\0y", 3);
  h.Exec("INSERT INTO UserActivityProtocol (hUser,VURL,MsgText,OperationID,EventDate) "
         "VALUES (100,'D1','x',206,{ts '2024-03-05 10:00:00'})");
  const struct Case {
    int32_t code;
    std::vector<unsigned char> request;
    int32_t forTheNul;  // what an administrator's request is refused with
  } cases[] = {
      {304, RequestBytes().Int(kPlain).Text(nul), 209},
      {305, RequestBytes().Int(VPrincipals::GROUP_TREE_ROOT).Text(nul).Int(0), 209},
      {604, RequestBytes().Int(1).Text(nul), 111},
      {606, RequestBytes().Text(nul), 111},
      {705, RequestBytes().Text("DELETE FROM UserActivityProtocol" + nul), 111},
      {2000, RequestBytes().Parameters({13, 0, nul}), 111},
  };
  const auto unchanged = [&] { return Rows() * 10 + h.Scalar("SELECT COUNT(*) FROM UserActivityProtocol"); };
  const long before = unchanged();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    h.LoginAs(kPlain);
    h.Run(c.code, c.request);
    EXPECT_TRUE(Refused()) << "the denial, logged as one and nothing else";
    EXPECT_EQ(h.Unread(), 0u);
    h.LoginAs(kMember);
    h.Run(c.code, c.request);
    auto reply = h.Reply();
    EXPECT_EQ(reply.Int(), 4);
    EXPECT_EQ(reply.Int(), c.forTheNul);
    EXPECT_EQ(unchanged(), before);
  }
}

// A handler that reads its request and writes its reply straight to the
// stream, reaching nothing else: the check still runs when it returns.
void EchoesOnTheStream(VCommandContext& ctx) {
  int32_t value = 0;
  ctx.IO().Get(value);
  ctx.IO().Put(VCommandContext::REPLY_OK);
  ctx.IO().Put(value);
}

TEST_F(CommandAccess, AHandlerThatReachesNothingPastItsRequestIsCheckedWhenItReturns) {
  h.host.commands.push_back({7010, "Test::EchoesOnTheStream", VCommandAccess::Administrator, &EchoesOnTheStream});
  h.LoginAs(kPlain);
  h.Run(7010, RequestBytes().Int(42));
  EXPECT_TRUE(Refused()) << "what the handler wrote is dropped";
  EXPECT_EQ(h.Unread(), 0u);
  h.LoginAs(kMember);
  h.Run(7010, RequestBytes().Int(42));
  auto reply = h.Reply();
  EXPECT_EQ(reply.Int(), 1);
  EXPECT_EQ(reply.Int(), 42);
  EXPECT_TRUE(reply.AtEnd());
}

}  // namespace
