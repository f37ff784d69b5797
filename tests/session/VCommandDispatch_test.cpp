// One command's road through the dispatch, run on a session in memory with a
// throwaway database and no server object (CommandHarness).
#include "session/VCommandDispatch.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cache/VLockException.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "net/VIO.h"
#include "session/VCommandContext.h"
#include "support/CommandHarness.h"
#include "support/DbTestEnv.h"
#include "support/RequestBytes.h"
#include "wire/ZMTReportRecords.h"

namespace {

std::vector<unsigned char> Block(uint32_t size, const std::string& bytes) {
  std::vector<unsigned char> request(sizeof size);
  std::memcpy(request.data(), &size, sizeof size);
  request.insert(request.end(), bytes.begin(), bytes.end());
  return request;
}

// Starts a reply, then runs a statement on a table that does not exist.
void FailingStatement(VCommandContext& ctx) {
  ctx.ReplyOk();
  ctx.IO().Put(int32_t{5});
  VDBStatement statement(TestDatabase(ctx.Host()).GetConnection());
  statement.ExecDirect("SELECT hUser FROM NoSuchTable");
}

void EndsTheSession(VCommandContext&) {
  throw VCommandError(ERR_NETWORK, std::string(), VCommandError::Then::EndSession);
}
void NamesNoCode(VCommandContext&) {
  throw VCommandError(0);
}
void RefusesWithAPrefix(VCommandContext&) {
  throw VCommandError(ERR_ACCESS_DENIED, "Папка не пуста");
}
void ThrowsAStandardError(VCommandContext& ctx) {
  ctx.ReplyOk();
  throw std::length_error("vector too long");
}
void ThrowsALockError(VCommandContext&) {
  throw VLockException("lock table full");
}
void ThrowsSomethingElse(VCommandContext&) {
  throw 42;
}
void RefusesAFolder(VCommandContext& ctx) {
  ctx.IO().Put(int32_t{3});
  ctx.Refuse(ERR_FOLDER_NOT_FOUND);
}
// Its data alone, with no status word in front.
void SendsItsDataAlone(VCommandContext& ctx) {
  ctx.IO().Put(int32_t{1});
  ctx.IO().Put(int32_t{77});
}
// The empty form of the commands above: an empty list.
void NoList(VIO& io) {
  io.Put(int32_t{0});
}

// A change of one row of Changed, committed with its protocol row; `then`
// runs inside the same transaction after the change.
void ChangeWithRow(VCommandContext& ctx, const char* then) {
  VDBStatement(TestDatabase(ctx.Host()).GetConnection()).ExecDirect("CREATE TABLE IF NOT EXISTS Changed (n INTEGER)");
  ctx.CommitWithProtocol(
      [&](VDBTransaction& tx) {
        VDBStatement(tx.Connection()).ExecDirect("INSERT INTO Changed (n) VALUES (1)");
        if (then != nullptr) VDBStatement(tx.Connection()).ExecDirect(then);
      },
      0, "D1", "recorded change", 7001);
  ctx.ReplyOk();
}
void ChangeCommitted(VCommandContext& ctx) {
  ChangeWithRow(ctx, nullptr);
}
void ChangeFailing(VCommandContext& ctx) {
  ChangeWithRow(ctx, "SELECT hUser FROM NoSuchTable");
}
void ChangeWithoutProtocolTable(VCommandContext& ctx) {
  VDBStatement(TestDatabase(ctx.Host()).GetConnection()).ExecDirect("DROP TABLE UserActivityProtocol");
  ChangeWithRow(ctx, nullptr);
}

}  // namespace

// On both drivers: the row's fate inside the transaction is the driver's.
class CommandContextProtocol : public ::testing::TestWithParam<DbBackend> {
 protected:
  void SetUp() override { SKIP_WITHOUT_BACKEND(GetParam()); }
};

TEST_P(CommandContextProtocol, TheProtocolRowCommitsAndRollsBackWithItsChange) {
  CommandHarness h(GetParam().file);
  h.host.commands.push_back({7001, "Test::ChangeCommitted", VCommandAccess::BeforeLogin, &ChangeCommitted});
  h.host.commands.push_back({7002, "Test::ChangeFailing", VCommandAccess::BeforeLogin, &ChangeFailing});
  h.Run(7001);
  EXPECT_EQ(h.Reply().Int(), 1);
  EXPECT_EQ(h.Scalar("SELECT COUNT(*) FROM Changed"), 1);
  EXPECT_EQ(h.Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE MsgText = 'recorded change' AND "
                     "OperationID = 7001 AND VURL = 'D1'"),
            1);
  // A change that fails leaves neither its rows nor a protocol row.
  h.Run(7002);
  EXPECT_EQ(h.Reply().Int(), 4);
  EXPECT_EQ(h.Scalar("SELECT COUNT(*) FROM Changed"), 1);
  EXPECT_EQ(h.Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE MsgText = 'recorded change'"), 1);
}

// The row is written in the change's transaction: a row that cannot be
// written (a full disk fails it first) takes the change with it, so no change
// is ever stored without its record, and the client hears of the failure.
TEST_P(CommandContextProtocol, AProtocolRowThatCannotBeWrittenFailsItsChange) {
  CommandHarness h(GetParam().file);
  h.host.commands.push_back({7003, "Test::ChangeWithoutProtocolTable", VCommandAccess::BeforeLogin, &ChangeWithoutProtocolTable});
  h.Run(7003);
  auto reply = h.Reply();
  EXPECT_EQ(reply.Int(), 4);
  EXPECT_EQ(reply.Int(), 1);
  EXPECT_EQ(h.Scalar("SELECT COUNT(*) FROM Changed"), 0);
  EXPECT_FALSE(h.Logged().empty());  // the failed row is logged
}

INSTANTIATE_TEST_SUITE_P(Databases, CommandContextProtocol, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandHandler, RunsAgainstAContextWithAThrowawayDatabase) {
  CommandHarness h;
  // The upload test of a session that has logged in writes its protocol row;
  // before a login it writes none.
  h.Run(3, Block(5, "12345"));
  EXPECT_EQ(h.Reply().Int(), 1);
  EXPECT_EQ(h.Scalar("SELECT COUNT(*) FROM UserActivityProtocol"), 0);
  h.LoginAs(7);
  h.Run(3, Block(5, "12345"));
  auto reply = h.Reply();
  EXPECT_EQ(reply.Int(), 1);
  EXPECT_TRUE(reply.AtEnd());
  EXPECT_EQ(h.Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE hUser = 7 AND "
                     "MsgText = 'Передача тестового блока данных размером 5 байт'"),
            1);
  EXPECT_TRUE(h.Logged().empty());
}

TEST(CommandDispatch, ADatabaseFailureInAHandlerAnswersCodeOneAndTheSessionGoesOn) {
  CommandHarness h;
  h.host.commands.push_back({7000, "Test::FailingStatement", VCommandAccess::BeforeLogin, &FailingStatement});
  h.Run(7000);
  // What the handler had written is dropped: the error reply stands alone.
  auto reply = h.Reply();
  EXPECT_EQ(reply.Int(), 4);
  EXPECT_EQ(reply.Int(), 1);
  EXPECT_EQ(reply.String(), "Ошибка при работе с базой данных\r\n(ошибка 1)");
  EXPECT_TRUE(reply.AtEnd());
  const auto logged = h.Logged();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].type, 5);
  EXPECT_EQ(logged[0].number, 1u);
  EXPECT_NE(logged[0].detail.find("NoSuchTable"), std::string::npos) << logged[0].detail;
  EXPECT_FALSE(h.Stopped());
  // The connection is given back: the next commands run.
  h.Run(0);
  EXPECT_EQ(h.Reply().Int(), 1);
  h.LoginAs(7);  // the upload test's row is written for a logged-in session
  h.Run(3, Block(0, ""));
  EXPECT_EQ(h.Reply().Int(), 1);
  EXPECT_EQ(h.Scalar("SELECT COUNT(*) FROM UserActivityProtocol"), 1);
}

TEST(CommandDispatch, EveryFailureAnswersOnceWithItsCodeAndText) {
  struct Case {
    int32_t code;
    int32_t replyCode;
    const char* text;
    bool ends;
    uint32_t loggedNumber;  // 0: nothing logged
  };
  const Case cases[] = {
      {99999, 3, "Неизвестная команда\r\n(ошибка 3)", false, 3},
      {7002, 2, "Внутренняя ошибка сервера (код ошибки неопределен)", false, 0},
      {7003, 600, "Папка не пуста\r\n\r\nНедостаточно прав доступа\r\n(ошибка 600)", false, 0},
      // Last, since the session ends: before login, its request unread.
      {204, 600, "Недостаточно прав доступа\r\n(ошибка 600)", true, 600},
      {7001, 5, "Ошибка сети\r\n(ошибка 5)", true, 0},
  };
  CommandHarness h;
  h.host.commands = {{7001, "Test::EndsTheSession", VCommandAccess::BeforeLogin, &EndsTheSession},
                     {7002, "Test::NamesNoCode", VCommandAccess::BeforeLogin, &NamesNoCode},
                     {7003, "Test::RefusesWithAPrefix", VCommandAccess::BeforeLogin, &RefusesWithAPrefix}};
  for (const Case& c : cases) {
    h.Run(c.code);
    auto reply = h.Reply();
    EXPECT_EQ(reply.Int(), 4) << c.code;
    EXPECT_EQ(reply.Int(), c.replyCode) << c.code;
    EXPECT_EQ(reply.String(), c.text) << c.code;
    EXPECT_TRUE(reply.AtEnd()) << c.code;
    EXPECT_EQ(h.Stopped(), c.ends) << c.code;
    const auto logged = h.Logged();
    ASSERT_EQ(logged.size(), c.loggedNumber == 0 ? 0u : 1u) << c.code;
    if (c.loggedNumber != 0) {
      EXPECT_EQ(logged[0].type, 3);
      EXPECT_EQ(logged[0].number, c.loggedNumber);
    }
  }
  // The refusal before login carries the code's text and names the handler.
  h.Run(204);
  const auto logged = h.Logged();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].text, "Недостаточно прав доступа");
  EXPECT_EQ(logged[0].detail, "CSCAddDocument::AddDocument");
}

// Whatever else escapes a handler is answered with code 2, logged once with
// the handler's name, and the session answers the next command.
TEST(CommandDispatch, AnyOtherExceptionAnswersCodeTwoAndTheSessionGoesOn) {
  struct Case {
    int32_t code;
    const char* logged;
  };
  const Case cases[] = {{7004, "vector too long"}, {7005, "lock table full"}, {7006, "unknown exception"}};
  CommandHarness h;
  h.host.commands = {{7004, "Test::ThrowsAStandardError", VCommandAccess::BeforeLogin, &ThrowsAStandardError},
                     {7005, "Test::ThrowsALockError", VCommandAccess::BeforeLogin, &ThrowsALockError},
                     {7006, "Test::ThrowsSomethingElse", VCommandAccess::BeforeLogin, &ThrowsSomethingElse}};
  for (const Case& c : cases) {
    h.Run(c.code);
    auto reply = h.Reply();
    EXPECT_EQ(reply.Int(), 4) << c.code;
    EXPECT_EQ(reply.Int(), 2) << c.code;
    EXPECT_EQ(reply.String(), "Внутренняя ошибка сервера\r\n(ошибка 2)") << c.code;
    EXPECT_TRUE(reply.AtEnd()) << c.code;
    const auto logged = h.Logged();
    ASSERT_EQ(logged.size(), 1u) << c.code;
    EXPECT_EQ(logged[0].type, 5);
    EXPECT_EQ(logged[0].number, 2u);
    EXPECT_EQ(logged[0].text, c.logged);
    EXPECT_EQ(logged[0].detail.rfind("Test::", 0), 0u) << logged[0].detail;
    EXPECT_FALSE(h.Stopped()) << c.code;
    h.Run(0);
    EXPECT_EQ(h.Reply().Int(), 1) << c.code;
  }
}

// A reply with no status word in front leaves no room for the error reply: a
// client would read its status, code and text as the data and lose step.
// Whatever fails, such a command answers its empty form, the failure is
// logged as always, and the session answers the next command; only a
// refusal that ends the session still answers the error reply.
TEST(CommandDispatch, ACommandWithoutAStatusWordAnswersItsEmptyFormWhateverFails) {
  constexpr auto kAny = ERR_INVALID_TEXT;
  CommandHarness h;
  h.host.commands = {
      {7101, "Test::FailingStatement", VCommandAccess::User, &FailingStatement, kAny, &NoList},
      {7102, "Test::RefusesAFolder", VCommandAccess::User, &RefusesAFolder, kAny, &NoList},
      {7103, "Test::ThrowsAStandardError", VCommandAccess::User, &ThrowsAStandardError, kAny, &NoList},
      {7104, "Test::ThrowsSomethingElse", VCommandAccess::User, &ThrowsSomethingElse, kAny, &NoList},
      {7105, "Test::NamesNoCode", VCommandAccess::User, &NamesNoCode, kAny, &NoList},
      {7106, "Test::SendsItsDataAlone", VCommandAccess::Administrator, &SendsItsDataAlone, kAny, &NoList},
  };
  const struct Case {
    int32_t code;
    uint32_t logged;  // the number of the failure's record
  } cases[] = {{7101, 1}, {7102, 305}, {7103, 2}, {7104, 2}, {7105, 0}, {7106, 600}};
  h.Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (100,'u','',0,0,0)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    h.LoginAs(100);
    h.Run(c.code);
    EXPECT_EQ(h.Reply().Bytes(), std::vector<unsigned char>(4, 0)) << "the empty list alone";
    const auto logged = h.Logged();
    ASSERT_EQ(logged.size(), c.logged == 0 ? 0u : 1u);
    if (c.logged != 0) {
      EXPECT_EQ(logged[0].number, c.logged);
    }
    EXPECT_FALSE(h.Stopped());
    h.Run(0);
    EXPECT_EQ(h.Reply().Int(), 1) << "the session answers the next command";
  }
  // An administrator gets the data.
  h.LoginAs(5);
  h.Run(7106);
  auto reply = h.Reply();
  EXPECT_EQ(reply.Int(), 1);
  EXPECT_EQ(reply.Int(), 77);
  // Before a login the refusal ends the session: its error reply stands.
  CommandHarness stranger;
  stranger.host.commands = h.host.commands;
  stranger.Run(7101);
  auto refusal = stranger.Reply();
  EXPECT_EQ(refusal.Int(), 4);
  EXPECT_EQ(refusal.Int(), 600);
  EXPECT_TRUE(stranger.Stopped());
}

// A handler that throws its own refusal before it reaches past its request
// does not hide a text with a NUL inside that request: the command answers
// the refusal of the text (the field's code, logged as 111), as it does when
// the handler reaches further; without the NUL the handler's refusal stands.
TEST(CommandDispatch, AHandlersOwnRefusalDoesNotHideANulInsideItsRequest) {
  using Make = std::vector<unsigned char> (*)(const std::string& text);
  const struct Case {
    const char* what;
    int32_t code;
    Make request;
    int32_t forTheNul;
    int32_t own;  // the handler's refusal of the same request without the NUL
  } cases[] = {
      {"2000: a text where a long belongs", 2000,
       [](const std::string& t) -> std::vector<unsigned char> { return RequestBytes().Parameters({1, "v" + t}); },
       111, 2},
      {"2000: an unknown function", 2000,
       [](const std::string& t) -> std::vector<unsigned char> { return RequestBytes().Parameters({99, t}); }, 111, 2},
      {"206: document 0", 206,
       [](const std::string& t) -> std::vector<unsigned char> { return RequestBytes().Int(0).Int(0).Text(t); }, 419,
       2},
      {"3001: a query without criteria", 3001,
       [](const std::string& t) -> std::vector<unsigned char> {
         ZMTDocumentQuery query;
         query.Text = t;
         return RequestBytes().Image(query);
       },
       111, 2},
  };
  CommandHarness h;
  const auto answer = [&] {
    auto reply = h.Reply();
    EXPECT_EQ(reply.Int(), 4);
    return reply.Int();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    h.LoginAs(5);
    h.Run(c.code, c.request(std::string("x\0y", 3)));
    EXPECT_EQ(answer(), c.forTheNul);
    bool refusal = false;
    for (const auto& record : h.Logged()) refusal = refusal || (record.number == 111 && record.type == 3);
    EXPECT_TRUE(refusal) << "the refusal of the text is logged";
    EXPECT_EQ(h.Unread(), 0u);
    h.Run(c.code, c.request("xy"));
    EXPECT_EQ(answer(), c.own);
  }
}
