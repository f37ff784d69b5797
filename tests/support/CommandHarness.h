#pragma once
// CommandHarness: commands run the way a session runs them, with no server
// object and no global one: a server folder (errmsg.ini, the SQL scripts),
// a TestHost whose process objects hold the archive's database (an SQLite
// file made and filled by the bootstrap, as at a first start), and a session
// in memory: each command's request is fed as bytes, its reply and the
// records it logged are kept.
//
//   CommandHarness h;
//   h.Run(0);                                  // Ping
//   EXPECT_EQ(h.Reply().Int(), 1);
//   h.host.commands.push_back({7000, "Test::X", VCommandAccess::BeforeLogin, &MyHandler});
//
// CommandHarness(false) runs on a PostgreSQL database of its own instead
// (skip first without a cluster: SKIP_WITHOUT_BACKEND).
//
// One harness per test; one thread.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "session/VCommandSession.h"
#include "session/VUserLoginInfo.h"
#include "support/DbTestEnv.h"
#include "support/RecordStream.h"
#include "support/TestHost.h"
#include "wire/VDocumentInfo.h"

class CommandHarness : public VCommandSession {
 public:
  // Reads the values of one reply in order.
  class ReplyReader {
   public:
    explicit ReplyReader(std::vector<unsigned char> bytes) : m_bytes(std::move(bytes)) {}
    int32_t Int();
    std::string String();
    bool AtEnd() const { return m_pos == m_bytes.size(); }
    const std::vector<unsigned char>& Bytes() const { return m_bytes; }

   private:
    std::vector<unsigned char> m_bytes;
    size_t m_pos = 0;
  };

  explicit CommandHarness(bool file = true);
  ~CommandHarness() override;

  // Runs `code` through the command dispatch; `request` holds the bytes that
  // follow the code on the wire.
  void Run(int32_t code, const std::vector<unsigned char>& request = {});
  // The reply of the last command.
  ReplyReader Reply() const { return ReplyReader(m_reply); }
  // The records logged during the last command.
  std::vector<RecordingHandler::Record> Logged() {
    const auto all = m_log.Records();
    return std::vector<RecordingHandler::Record>(all.begin() + static_cast<long>(m_logStart), all.end());
  }
  bool Stopped() const { return m_stopped; }
  // Bytes fed that no command has read yet.
  size_t Unread() const { return m_stream.Unread(); }
  // Files a new document as a client does, through the add-document command
  // (204) on `card` (its handle 0) as the logged-in user: the new document's
  // handle, 0 when the command refused it.
  int32_t AddDocument(const VDocumentInfo& card);
  // Runs one statement on the harness's database and returns the first
  // column of its first row as an integer.
  long Scalar(const std::string& sql);
  // Runs one statement that returns no rows.
  void Exec(const std::string& sql);
  // The session as logged in by `user` (Russian texts, client version 300).
  void LoginAs(int32_t user) { login.SetLogin(user, 1, 300, 0, "", "", "WS"); }
  // The commands run as a second session of the same process (its login
  // state `second`) from here on, or as the first one again.
  void UseSecondSession(bool on) { m_second = on; }

  // VCommandSession.
  VIO& GetIO() override { return m_stream; }
  VUserLoginInfo& GetLoginInfo() override { return m_second ? second : login; }
  void Log(const VLogRecord& record) override { m_log.HandleEvent(record); }
  void StopSession() override { m_stopped = true; }
  void LoginSucceeded(int32_t user, int32_t language, int32_t clientVersion, int32_t loginOption, const char* fullName,
                      const char* loginName, const char* workstation) override;
  void BeginReply() override { m_replyStart = m_stream.Sent().size(); }
  bool DiscardReply() override;
  void EndReply() override {}

  TestServerDir dir;                      // before the host: its objects start on the folder's settings
  std::unique_ptr<PgScratchDatabase> pg;  // the PostgreSQL database, when used
  TestHost host;
  VUserLoginInfo login;
  VUserLoginInfo second;

 private:
  RecordStream m_stream;
  size_t m_replyStart = 0;
  std::vector<unsigned char> m_reply;
  RecordingHandler m_log;
  size_t m_logStart = 0;
  bool m_stopped = false;
  bool m_second = false;
};
