// The server's traffic statistics over real sessions.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "wire/VServerTrafficInfo.h"
#include "support/SessionServer.h"
#include "support/WaitFor.h"
#include "support/WireClient.h"

namespace {
VServerTrafficInfo Collect(SessionServer& server) {
  VServerTrafficInfo info;
  info.Padding1 = info.Padding2 = -1;  // never touched
  server.Server().CollectStatistics(info);
  EXPECT_EQ(info.Padding1, -1);
  EXPECT_EQ(info.Padding2, -1);
  return info;
}
}  // namespace

TEST(TrafficStatistics, CountLiveSessionsAndKeepTheBytesOfEndedOnes) {
  SessionServer server(SessionServer::DefaultOptions());

  // Without sessions: nothing but the database's own figures.
  VServerTrafficInfo info = Collect(server);
  EXPECT_EQ(info.SessionCount, 0);
  EXPECT_EQ(info.BytesReceived, 0u);
  EXPECT_EQ(info.BytesSent, 0u);
  EXPECT_EQ(info.Commands, 0);
  {
    VDBStatement held(server.Server().GetObjects().GetDatabase().GetConnection());
    held.ExecDirect("SELECT 1");
    const VServerTrafficInfo busy = Collect(server);
    EXPECT_EQ(busy.BusyConnections, 1);
    EXPECT_EQ(busy.SqlStatements, info.SqlStatements + 1);
  }
  EXPECT_EQ(Collect(server).BusyConnections, 0);

  auto tcp = WireClient::ConnectTcp(server.Port());
  auto pipe = WireClient::ConnectPipe(server.PipeName());
  ASSERT_TRUE(tcp->Ping().Ok());
  ASSERT_TRUE(pipe->Ping().Ok());
  ASSERT_TRUE(pipe->Echo(std::vector<unsigned char>(5000, 7)).Ok());
  ASSERT_TRUE(server.WaitForSessions(2, kEventLimitMs));

  // What the clients sent the server received, and the other way round. The
  // server counts a reply once its send returned, which may be just after the
  // client has read it.
  const uint64_t clientsReceived = tcp->IO().GetBytesReceived() + pipe->IO().GetBytesReceived();
  WaitFor([&] { return (info = Collect(server)).BytesSent == clientsReceived; });
  EXPECT_EQ(info.SessionCount, 2);
  EXPECT_EQ(info.Commands, 3);
  EXPECT_EQ(info.BytesReceived, tcp->IO().GetBytesSent() + pipe->IO().GetBytesSent());
  EXPECT_EQ(info.BytesSent, clientsReceived);
  EXPECT_GE(info.BytesReceived, 5000u);

  // An ended session leaves the count and its commands, not its bytes.
  tcp->Close();
  ASSERT_TRUE(server.WaitForSessions(1, kEventLimitMs));
  const VServerTrafficInfo after = Collect(server);
  EXPECT_EQ(after.SessionCount, 1);
  EXPECT_EQ(after.Commands, 2);
  EXPECT_EQ(after.BytesReceived, info.BytesReceived);
  EXPECT_EQ(after.BytesSent, info.BytesSent);
  EXPECT_EQ(server.Server().GetEndedSessionBytesReceived(), tcp->IO().GetBytesSent());
}
