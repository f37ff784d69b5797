// A client that asks for the user tree (311) and stops reading it, through
// the real program over the local pipe: the reply is far larger than the
// pipe holds, so the session's write waits for the client. Meanwhile another session changes a
// group (which clears the tree under its lock) and is answered at once: the
// tree is written with nothing held. After "Send timeout" the stalled
// session ends on its own (its abnormal end is recorded), and the client
// finds its reply cut short.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "net/VIOException.h"
#include "net/VNetIO.h"
#include "support/ProgramOnDatabase.h"
#include "support/WaitFor.h"
#include "support/WireClient.h"
#include "wire/ShortUserGroupInfo.h"

namespace {

constexpr uint32_t kSendTimeoutSeconds = 10;
// 50 groups of the same 100 users (and the group of all users): a tree of
// some 5,100 entries of 272 bytes, about 1.4 MB, where the pipe to a client
// that reads nothing holds a few hundred kilobytes.
constexpr int kUsers = 100;
constexpr int kGroups = 50;
const char kTreePipeName[] = "\\\\.\\pipe\\VelkorDocArchive";
constexpr long kEntryBytes = static_cast<long>(kGroups + 1) * kUsers * static_cast<long>(sizeof(ShortUserGroupInfo));

class UserTreeSendTimeout : public ProgramOnDatabase {
 protected:
  long StalledEnds() {
    return Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE MsgText LIKE '%running command #311%'");
  }
};

TEST_P(UserTreeSendTimeout, AClientThatStopsReadingTheTreeIsCutOffAndHoldsUpNoGroupChange) {
  server.SetDWORD("General", "Send timeout", kSendTimeoutSeconds);
  setenv("DKSRV_PIPE_DIR", server.File("pipe").c_str(), 1);
  StartServer();
  ASSERT_TRUE(server.WaitForOutput(ServerProcess::Utf8("Менеджер канальных соединений подключен")));
  ASSERT_TRUE(Connect());
  const std::string users = "n(i) AS (SELECT 1000 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                            std::to_string(1000 + kUsers - 1) + ")";
  const std::string groups = "g(i) AS (SELECT 5000 UNION ALL SELECT i + 1 FROM g WHERE i < " +
                             std::to_string(5000 + kGroups - 1) + ")";
  Exec("INSERT INTO UserGroupInfo (hUG, Name, Password, PasswordEncrypted, AsGroup, Type) WITH RECURSIVE " + users +
       " SELECT i, 'user' || i, '', 0, 0, 0 FROM n");
  Exec("INSERT INTO UserGroupInfo (hUG, Name, Password, PasswordEncrypted, AsGroup, Type) WITH RECURSIVE " + groups +
       " SELECT i, 'group' || i, '', 0, 1, 0 FROM g");
  Exec("INSERT INTO UserGroupStruct (hGroup, hUserGroup) WITH RECURSIVE " + users + ", " + groups +
       " SELECT g.i, n.i FROM g CROSS JOIN n");

  auto stalled = WireClient::ConnectPipe(kTreePipeName);
  ASSERT_TRUE(stalled->Login("Администратор", "").Ok());
  stalled->SendCode(311);
  ASSERT_EQ(stalled->IO().Flush(), 0u);  // a client's bytes are collected until it reads
  // The reply has begun to arrive: the session is inside its write, which
  // the client no longer reads.
  ASSERT_TRUE(WaitFor(
      [&] {
        int32_t ready = 0;
        return stalled->IO().CheckData(&ready) == 0 && ready != 0;
      },
      60000));

  auto other = WireClient::ConnectTcp(port);
  ASSERT_TRUE(other->Login("Администратор", "").Ok());
  other->SendCode(307);
  other->IO().Put(int32_t{1000});
  other->IO().Put(int32_t{0});
  other->IO().Put(int32_t{1});
  EXPECT_TRUE(other->ReadReply().Ok());
  EXPECT_EQ(StalledEnds(), 0) << "the change waited for the stalled session to end";

  // The stalled session ends by itself after the send timeout.
  ASSERT_TRUE(WaitFor([&] { return StalledEnds() == 1; }, 120000));
  long received = 0;
  std::vector<unsigned char> piece(65536);
  try {
    for (;;) {
      stalled->IO().Get(piece.data(), static_cast<uint32_t>(piece.size()));
      received += static_cast<long>(piece.size());
    }
  } catch (const VIOException&) {
  }
  EXPECT_LT(received, kEntryBytes) << "the whole tree was delivered";
  EXPECT_GT(received, 0);
  StopServer();
}

INSTANTIATE_TEST_SUITE_P(File, UserTreeSendTimeout, ::testing::Values(kBackends[0]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
