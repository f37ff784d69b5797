// The user tree (311) is written with nothing held: a session whose client
// stops reading the reply holds up no other session's change of users and
// groups (which clear the tree under its lock). The client that stops
// reading is a session whose stream blocks its writes until released; how
// long the real transport waits for such a client is its send timeout
// (tests/net).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "session/VCommandContext.h"
#include "session/VCommandDispatch.h"
#include "session/VCommandSession.h"
#include "session/VUserLoginInfo.h"
#include "support/CommandHarness.h"
#include "support/RecordStream.h"
#include "support/RequestBytes.h"
#include "support/WaitFor.h"

namespace {

// A stream whose writes wait until Release, as a write to a client that
// reads nothing does.
class StalledStream : public RecordStream {
 public:
  uint32_t Put(const void* data, uint32_t length) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stalled = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_released; });
    lock.unlock();
    return RecordStream::Put(data, length);
  }
  bool Stalled() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stalled;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }
  using RecordStream::Put;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stalled = false;
  bool m_released = false;
};

// A logged-in session over the stalled stream; its reply is written as it
// is made.
class StalledSession : public VCommandSession {
 public:
  StalledSession() { login.SetLogin(5, 1, 300, 0, "", "", "WS"); }
  VIO& GetIO() override { return stream; }
  VUserLoginInfo& GetLoginInfo() override { return login; }
  void Log(const VLogRecord&) override {}
  void StopSession() override {}
  void LoginSucceeded(int32_t, int32_t, int32_t, int32_t, const char*, const char*, const char*) override {}
  void BeginReply() override {}
  bool DiscardReply() override { return false; }
  void EndReply() override {}

  StalledStream stream;
  VUserLoginInfo login;
};

TEST(UserTreeReply, AClientThatStopsReadingTheTreeHoldsUpNoUserChange) {
  CommandHarness h;
  h.Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (100,'Иванов','',0,0,0)");
  h.LoginAs(5);
  StalledSession reader;
  std::thread tree([&] {
    VCommandContext ctx(reader, h.host);
    VCommandDispatch::Run(ctx, 311);
  });
  ASSERT_TRUE(WaitFor([&] { return reader.stream.Stalled(); }));

  // Another session adds the user to a group: the tree is cleared.
  std::atomic<bool> changed{false};
  std::thread change([&] {
    h.Run(307, RequestBytes().Int(100).Int(0).Int(1));
    changed = true;
  });
  EXPECT_TRUE(WaitFor([&] { return changed.load(); })) << "the change waited for the stalled reader";
  reader.stream.Release();
  change.join();
  tree.join();
  EXPECT_EQ(h.Reply().Int(), 1);
  EXPECT_FALSE(reader.stream.Sent().empty()) << "the stalled reader got its tree in the end";
}

}  // namespace
