/*
 * Exercises a user session: the error text a dispatch composes, a fresh session's status and login
 * state, reading the name while logins rewrite it, and a full command loop. CountingTransport
 * feeds that loop a fixed byte string of command codes and records each whole write. The test can
 * then check that every reply leaves in one write and that a database failure inside a handler
 * still yields an error reply.
 */
#include "session/VUserThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "net/VIOException.h"
#include "session/VCommandContext.h"
#include "session/VCommandDispatch.h"
#include "support/ProcessSandbox.h"
#include "support/TestHost.h"

// The cases show the rules. The code text, or a default description when it is empty, is followed
// by CRLF and the code in parentheses. A stale error gets a fixed suffix instead of the code, and
// a prefix comes first, separated by a blank line.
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
    EXPECT_EQ(VCommandDispatch::ComposeErrorText(c.prefix, c.codeText, c.code, c.stale), c.expected) << c.code;
}

// A session built without a transport still answers its status calls, and only StopSession turns
// it inactive.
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
      // Any name seen must be whole: empty before the first login, otherwise starting with the
      // login prefix; a name caught mid-write could break this.
      EXPECT_TRUE(name.empty() || name.rfind("for <", 0) == 0);
    }
  });
  // Two lengths, so each login replaces the name with one of a different size.
  const std::string a(100, 'a'), b(300, 'b');
  for (int i = 0; i < 5000; ++i) {
    const std::string& name = (i % 2) ? a : b;
    // i alternates the 300- and 100-byte names; the last pass, i = 4999, is odd and leaves the
    // 100-byte name checked below.
    session.LoginSucceeded(5, 1, 300, 0, name.c_str(), "login", "ws");
  }
  done = true;
  reader.join();
  EXPECT_EQ(session.GetName(), "for <" + a + ">");
}

namespace {

// A transport that keeps every write it is asked for and reads its input
// from a prepared byte string; past its end the connection is closed.
class CountingTransport : public VNetIO {
 public:
  explicit CountingTransport(std::vector<unsigned char> input) : VNetIO(kKindSocket), m_input(std::move(input)) {
    Adopt(1000);  // any number: nothing here touches a descriptor
    SetOpen(true);
    SetDestNameText("127.0.0.1:5000");
  }
  uint32_t Close() override {
    SetOpen(false);
    return 0;
  }
  // Reports data ready while unread input remains, and 0 once all of it is consumed.
  uint32_t CheckData(int32_t* ready) override {
    *ready = m_read < m_input.size() ? 1 : 0;
    return 0;
  }
  uint32_t RequestEncryption(int32_t) override { return 0; }
  uint32_t AcceptEncryption(int32_t) override { return 0; }
  void Shutdown() override {}

  std::vector<std::vector<unsigned char>> writes;

 protected:
  const char* ClassName() const override { return "CountingTransport"; }
  uint32_t NotOpenCode() const override { return VIOERR_CONNECTION_NOT_OPENED; }
  uint32_t SendData(const void* data, uint32_t length) override {
    const auto* bytes = static_cast<const unsigned char*>(data);
    writes.emplace_back(bytes, bytes + length);
    return 0;
  }
  // A read asking for more than is left raises connection-closed; this is how the end of input
  // stops RunSession with a VIOException.
  uint32_t RecvData(void* buffer, uint32_t length) override {
    if (m_input.size() - m_read < length)
      return RaiseError("CountingTransport::RecvData(): ", VIOERR_CONNECTION_CLOSED);
    std::memcpy(buffer, m_input.data() + m_read, length);
    m_read += length;
    return 0;
  }
  // Reports the whole length done and stores it as a single entry in writes, so writes counts
  // whole-write calls.
  uint32_t WriteWhole(const void* data, uint32_t length, uint32_t& done) override {
    done = length;
    return SendData(data, length);
  }
  uint32_t ReadWhole(void* buffer, uint32_t length, uint32_t& done, uint64_t) override {
    done = length;
    return RecvData(buffer, length);
  }
  const char* WriteCallName() const override { return "write"; }
  const char* ReadCallName() const override { return "read"; }

 private:
  std::vector<unsigned char> m_input;
  size_t m_read = 0;
};

// Starts a reply, then runs a statement on a table that does not exist.
void FailingStatement(VCommandContext& ctx) {
  // The reply and the int32 are put before the statement fails; the test expects them dropped from
  // what is sent.
  ctx.ReplyOk();
  ctx.IO().Put(int32_t{5});
  VDBStatement statement(TestDatabase(ctx.Host()).GetConnection());
  statement.ExecDirect("SELECT hUser FROM NoSuchTable");
}

// memcpy reads a native-order int32 without an unaligned access into the byte vector.
int32_t IntAt(const std::vector<unsigned char>& bytes, size_t offset) {
  int32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

}  // namespace

TEST(VUserThreadReplies, EachReplyLeavesInOneWriteAndADatabaseFailureLeavesTheSessionUsable) {
  ProcessSandbox sandbox;
  TempDir::WriteFile(sandbox.File("errmsg.ini"), TempDir::ReadFile(DKSRV_BINARY_DIR "/server/errmsg.ini"));
  TestHost host;
  ASSERT_TRUE(host.objects.GetDatabase().Connect("", "", sandbox.File("main.db").c_str(), false, 100));
  // Code 7000 runs FailingStatement and may be called before any login.
  host.commands.push_back({7000, "Test::FailingStatement", VCommandAccess::BeforeLogin, &FailingStatement});

  std::vector<unsigned char> input;
  // Four native int32 codes, 16 bytes; after they are read, the next read hits the end of input.
  for (int32_t code : {99999, 402, 7000, 0}) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&code);
    input.insert(input.end(), bytes, bytes + sizeof code);
  }
  auto owned = std::make_unique<CountingTransport>(input);
  CountingTransport& transport = *owned;
  {
    VUserThread session(std::move(owned), host);
    EXPECT_THROW(session.RunSession(), VIOException);  // the input ends: the connection is gone
    EXPECT_TRUE(session.IsSessionActive()) << "no command ended the session";

    ASSERT_EQ(transport.writes.size(), 4u);
    // An unknown code before login: status, code and text in one write.
    const auto& refusal = transport.writes[0];
    EXPECT_EQ(IntAt(refusal, 0), 4);
    EXPECT_EQ(IntAt(refusal, 4), 3);
    // A header of three int32s (status, code, text length) precedes the text, so a length of 20
    // gives 32 bytes.
    EXPECT_EQ(refusal.size(), 12u + static_cast<uint32_t>(IntAt(refusal, 8)));
    // The server information: its 296 bytes in one write.
    EXPECT_EQ(transport.writes[1].size(), 296u);
    // The failing statement: what the handler had put is dropped, the error
    // reply with code 1 leaves in one write, and the next command is served.
    const auto& failure = transport.writes[2];
    EXPECT_EQ(IntAt(failure, 0), 4);
    EXPECT_EQ(IntAt(failure, 4), 1);
    EXPECT_EQ(failure.size(), 12u + static_cast<uint32_t>(IntAt(failure, 8)));
    // Code 0 is answered with a lone int32 1.
    EXPECT_EQ(transport.writes[3], (std::vector<unsigned char>{1, 0, 0, 0}));
    size_t total = 0;
    for (const auto& write : transport.writes) total += write.size();
    // The bytes the transport counts as sent match the recorded writes, so nothing left outside
    // them.
    EXPECT_EQ(transport.GetBytesSent(), total);
  }
  host.objects.GetDatabase().Done();
}
