// The administrator's tools and the service commands through the real server
// program, as a new user meets them: the Administrator sees a second
// client's session with its user and machine, reads the protocol of one
// document (D1 without D10's rows), runs a SELECT, reads the traffic record
// and the checked-out list, disconnects the other client (whose connection
// closes while the server and the Administrator go on); a plain user is
// refused the administrator's commands and goes on; two users exchange
// online messages in priority order; named texts, distinct card values (a
// hostile column name refused) and the parameter list's functions.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "net/VNetIO.h"
#include "support/ServerProcess.h"
#include "support/WireClient.h"
#include "wire/VLoginReply.h"
#include "wire/VOnLineUserStruct.h"
#include "wire/VOnlineMessage.h"
#include "wire/VParameterList.h"
#include "wire/VProtocolEntry.h"
#include "wire/VServerTrafficInfo.h"
#include "wire/VStringArray.h"

namespace {

void PutText(WireClient& client, const std::string& text) {
  client.IO().Put(static_cast<int32_t>(text.size()));
  client.IO().Put(text.data(), static_cast<uint32_t>(text.size()));
}

void PutKey(WireClient& client, const std::string& key) {
  char bytes[64] = {};
  std::strncpy(bytes, key.c_str(), sizeof bytes - 1);
  client.IO().Put(bytes, sizeof bytes);
}

int32_t GetInt(WireClient& client) {
  int32_t value = 0;
  client.IO().Get(value);
  return value;
}

std::string GetText(WireClient& client) {
  std::string text;
  client.IO().GetString(text);
  return text;
}

std::vector<VOnLineUserStruct> OnlineUsers(WireClient& admin) {
  admin.SendCode(702);
  std::vector<VOnLineUserStruct> users;
  EXPECT_TRUE(admin.ReadReply().Ok());
  users.resize(static_cast<size_t>(GetInt(admin)));
  for (auto& user : users) admin.IO().Get(&user, sizeof user);
  return users;
}

WireClient::Reply SendMessage(WireClient& from, int32_t to, int32_t priority, const std::string& text) {
  VOnlineMessage message;
  message.hAddressee = to;
  message.Priority = priority;
  message.SetText(text.c_str());
  from.SendCode(800);
  message.Put(from.IO());
  from.IO().Put(static_cast<int32_t>(1));  // online
  return from.ReadReply();
}

WireClient::Reply CallList(WireClient& client, std::initializer_list<int32_t> values, VParameterList* reply) {
  VParameterList request;
  for (const int32_t value : values) request.Add(VParameter(value, "p"));
  client.SendCode(2000);
  request.Put(client.IO());
  const WireClient::Reply status = client.ReadReply();
  if (status.Ok() && reply != nullptr) reply->Get(client.IO());
  return status;
}

}  // namespace

TEST(AdminIntegration, AnAdministratorsDayAndAPlainUsersRefusals) {
  ServerProcess process;
  const uint16_t port = ServerProcess::FreeTcpPort();
  process.SetDWORD("IP", "Port number", port);
  process.SetDWORD("PIPE", "Enable", 0);
  // The queue of recognition is read back as it was written, not as the
  // recognition thread may already have taken it.
  process.SetDWORD("Recognizer", "Enable", 0);
  ASSERT_TRUE(process.Start());
  ASSERT_TRUE(process.WaitForOutput(ServerProcess::Utf8("Менеджер соединений IP подключен.")));

  auto admin = WireClient::ConnectTcp(port);
  VLoginReply adminLogin;
  ASSERT_TRUE(admin->Login("Администратор", "", &adminLogin).Ok());
  // A plain user in the users' group.
  admin->SendCode(305);
  admin->IO().Put(static_cast<int32_t>(2));
  PutText(*admin, "Сидоров");
  admin->IO().Put(static_cast<int32_t>(0));
  ASSERT_TRUE(admin->ReadReply().Ok());
  const int32_t plainUser = GetInt(*admin);

  auto plain = WireClient::ConnectTcp(port);
  ASSERT_TRUE(plain->Login("Сидоров", "").Ok());

  // The second client's session, with its user and machine.
  int32_t plainThread = 0;
  {
    const auto users = OnlineUsers(*admin);
    ASSERT_EQ(users.size(), 2u);
    for (const auto& user : users) {
      if (user.hUser != plainUser) continue;
      plainThread = user.ThreadId;
      EXPECT_STREQ(user.DisplayName, "Сидоров");
      const std::string peer = user.PeerAddress;
      EXPECT_EQ(peer.rfind("127.0.0.1:", 0), 0u) << peer;
      EXPECT_EQ(peer.substr(peer.size() - 6), "(test)") << "the workstation";
      const int32_t transport = user.TransportKind;
      EXPECT_EQ(transport, VOnLineUserStruct::kTransportSocket);
    }
    ASSERT_NE(plainThread, 0);
  }

  // The administrator's commands refuse a plain user, who goes on.
  EXPECT_EQ(plain->Call(702).code, 600);
  // The traffic record has no status in front: a zeroed one.
  plain->SendCode(706);
  VServerTrafficInfo none;
  none.SessionCount = -1;
  plain->IO().Get(&none, sizeof none);
  EXPECT_EQ(none.SessionCount, 0);
  EXPECT_EQ(none.BytesSent, 0u);
  plain->SendCode(703);
  plain->IO().Put(adminLogin.hUser);
  plain->IO().Put(static_cast<int32_t>(1));
  EXPECT_EQ(plain->ReadReply().code, 600);
  plain->SendCode(705);
  PutText(*plain, "DELETE FROM UserActivityProtocol");
  EXPECT_EQ(plain->ReadReply().code, 600);
  EXPECT_EQ(CallList(*plain, {13, 0}, nullptr).code, 600);
  EXPECT_TRUE(plain->Ping().Ok());

  // Online messages, the higher priority first.
  ASSERT_TRUE(SendMessage(*admin, plainUser, 1, "потом").Ok());
  ASSERT_TRUE(SendMessage(*admin, plainUser, 5, "сначала").Ok());
  ASSERT_TRUE(plain->Call(803).Ok());
  EXPECT_EQ(GetInt(*plain), 2);
  for (const char* expected : {"сначала", "потом"}) {
    ASSERT_TRUE(plain->Call(801).Ok());
    VOnlineMessage message;
    message.Get(plain->IO());
    EXPECT_EQ(message.MessageText, expected);
    EXPECT_EQ(message.hAuthor, adminLogin.hUser);
  }
  EXPECT_EQ(plain->Call(801).status, 4);
  ASSERT_TRUE(SendMessage(*plain, adminLogin.hUser, 0, "ответ").Ok());

  // Named texts and distinct card values.
  admin->SendCode(809);
  PutText(*admin, "настройка");
  PutText(*admin, " значение ");
  ASSERT_TRUE(admin->ReadReply().Ok());
  plain->SendCode(810);
  PutText(*plain, "настройка");
  ASSERT_TRUE(plain->ReadReply().Ok());
  EXPECT_EQ(GetText(*plain), "значение");
  admin->SendCode(802);
  PutText(*admin, "DocumentName");
  ASSERT_TRUE(admin->ReadReply().Ok());
  VStringArray names;
  names.Get(admin->IO());
  admin->SendCode(802);
  PutText(*admin, "DocumentName FROM DocumentInfo; DROP TABLE TextValues; --");
  EXPECT_EQ(admin->ReadReply().code, 410);

  // The parameter list.
  VParameterList version;
  ASSERT_TRUE(CallList(*plain, {1, 0, 0}, &version).Ok());
  EXPECT_EQ(version.GetAt(0).GetLong(), 3);
  EXPECT_EQ(version.GetAt(1).GetLong(), 0);
  // A version's state: a document that does not exist is refused to a
  // plain user as a hidden one would be; the Administrator reads zeros.
  VParameterList state;
  EXPECT_EQ(CallList(*plain, {11, 12345, 1}, &state).code, 600);
  ASSERT_TRUE(CallList(*admin, {11, 12345, 1}, &state).Ok());
  EXPECT_EQ(state.GetAt(0).GetLong(), 0);
  EXPECT_EQ(CallList(*plain, {10, 12345, 1, 1, 0}, nullptr).status, 4) << "no such document";
  for (const char* sql : {"INSERT INTO DocumentInfo (hDocument,hCurrentSubVersion,DocumentName,hParentFolder,hSecurity) "
                          "VALUES (77,1,'скан',2,1)",
                          "INSERT INTO SubVersion (hDocument,hSubVersion,hKeeper) VALUES (77,1,0)"}) {
    admin->SendCode(705);
    PutText(*admin, sql);
    ASSERT_TRUE(admin->ReadReply().Ok()) << sql;
  }
  ASSERT_TRUE(CallList(*admin, {10, 77, 1, 1, 0}, nullptr).Ok());
  VParameterList queued;
  ASSERT_TRUE(CallList(*plain, {11, 77, 1}, &queued).Ok());
  EXPECT_EQ(queued.GetAt(0).GetLong(), 1) << "queued";
  EXPECT_EQ(queued.GetAt(1).GetLong(), 3) << "strategy 0 stands for 3";

  // The protocol of one document, through rows the administrator's SQL adds.
  for (const char* key : {"D1", "P2-D1", "D10"}) {
    admin->SendCode(705);
    PutText(*admin, std::string("INSERT INTO UserActivityProtocol (hUser,VURL,MsgText,OperationID,EventDate) "
                                "VALUES (5,'") + key + "','строка',206,datetime('now'))");
    ASSERT_TRUE(admin->ReadReply().Ok()) << key;
  }
  admin->SendCode(705);
  PutText(*admin, "SELECT * FROM UserActivityProtocol");
  ASSERT_TRUE(admin->ReadReply().Ok());
  admin->SendCode(704);
  PutKey(*admin, "D1");
  PutKey(*admin, "");
  for (int i = 0; i < 3; ++i) admin->IO().Put(static_cast<int32_t>(0));
  ASSERT_TRUE(admin->ReadReply().Ok());
  {
    std::vector<std::string> keys;
    const int32_t n = GetInt(*admin);
    for (int32_t i = 0; i < n; ++i) {
      VProtocolEntry entry;
      admin->IO().Get(&entry, sizeof entry);
      keys.push_back(entry.VURL.GetText());
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"D1", "P2-D1"}));
  }

  // The checked-out list and the traffic record.
  admin->SendCode(700);
  admin->IO().Put(static_cast<int32_t>(0));
  ASSERT_TRUE(admin->ReadReply().Ok());
  EXPECT_EQ(GetInt(*admin), 0);
  admin->SendCode(706);
  VServerTrafficInfo traffic;
  admin->IO().Get(&traffic, sizeof traffic);
  const int32_t sessions = traffic.SessionCount;
  const uint64_t received = traffic.BytesReceived;
  const int32_t commands = traffic.Commands;
  EXPECT_EQ(sessions, 2);
  EXPECT_GT(received, 0u);
  EXPECT_GT(commands, 10);

  // The protocol purged of rows older than 30 days: today's stay.
  ASSERT_TRUE(CallList(*admin, {13, 30}, nullptr).Ok());
  admin->SendCode(705);
  PutText(*admin, "SELECT * FROM UserActivityProtocol WHERE VURL='D10'");
  ASSERT_TRUE(admin->ReadReply().Ok());

  // The plain user is disconnected; the server and the Administrator go on.
  admin->SendCode(703);
  admin->IO().Put(plainUser);
  admin->IO().Put(plainThread);
  ASSERT_TRUE(admin->ReadReply().Ok());
  EXPECT_TRUE(plain->WaitClosed(30000));
  EXPECT_TRUE(admin->Ping().Ok());
  EXPECT_EQ(OnlineUsers(*admin).size(), 1u);
  auto later = WireClient::ConnectTcp(port);
  EXPECT_TRUE(later->Login("Сидоров", "").Ok());

  process.Signal(SIGTERM);
  EXPECT_EQ(process.WaitForExit(), 0);
}
