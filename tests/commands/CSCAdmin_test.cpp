// The administration, auxiliary service and parameter-list commands through
// the command dispatch on both databases: the administrator's commands
// refused to anyone else with nothing done; the checked-out list by name and
// by right; the protocol of one object matched as a whole key (D1 never
// D10), by user, operation and age; an administrator's SQL; online messages
// in priority order and failed deliveries answered as errors; distinct card
// values and hostile column names; named texts kept once, a name wider than
// its column refused; the parameter list's functions; the sessions list and
// the disconnect's refusals.
#include "commands/CSCAdmin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/SqlDates.h"
#include "platform/VSystemThread.h"
#include "session/VUserThread.h"
#include "session/VUserThreadMap.h"
#include "support/CommandHarness.h"
#include "support/RequestBytes.h"
#include "wire/VByteBuffer.h"
#include "wire/VOnLineUserStruct.h"
#include "wire/VParameterList.h"
#include "wire/VProtocolEntry.h"
#include "wire/VServerTrafficInfo.h"

namespace {

constexpr int32_t kAdministrator = 5;
constexpr int32_t kPlain = 100;
constexpr int32_t kOther = 101;

RequestBytes& Key(RequestBytes&& request, const std::string& key);
RequestBytes& Key(RequestBytes& request, const std::string& key) {
  char bytes[64] = {};
  std::strncpy(bytes, key.c_str(), sizeof bytes - 1);
  return request.Bytes(bytes, sizeof bytes);
}

RequestBytes& Key(RequestBytes&& request, const std::string& key) {
  return Key(request, key);
}

std::vector<unsigned char> ListRequest(const VParameterList& list) {
  VByteBuffer buffer;
  list.WriteTo(buffer);
  RequestBytes request;
  request.Int(buffer.GetLength()).Bytes(buffer.GetData(), static_cast<size_t>(buffer.GetLength()));
  return request;
}

VParameterList Longs(std::initializer_list<int32_t> values) {
  VParameterList list;
  for (const int32_t value : values) list.Add(VParameter(value, "p"));
  return list;
}

// "YYYY-MM-DD HH:MM:SS" (UTC) `days` days back.
std::string Ago(long days) {
  VSystemTime time{};
  EXPECT_TRUE(GetDateDaysAgo(time, days));
  std::string text;
  AppendSqlDateTime(text, &time);
  return text;
}

class AdminCommands : public ::testing::TestWithParam<DbBackend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    h = std::make_unique<CommandHarness>(GetParam().file);
    for (int32_t user : {kPlain, kOther})
      h->Exec("INSERT INTO UserGroupInfo (hUG,Name,FullName,Password,PasswordEncrypted,AsGroup,Type,Account) VALUES (" +
              std::to_string(user) + ",'u" + std::to_string(user) + "','Пользователь " + std::to_string(user) +
              "','',0,0,0,7)");
    h->host.objects.GetSecurityCache().ClearAll();
    h->LoginAs(kAdministrator);
  }
  // 0 on success, else the error reply's code.
  int32_t Run(int32_t code, const std::vector<unsigned char>& request = {}) {
    h->Run(code, request);
    auto reply = h->Reply();
    const int32_t status = reply.Int();
    return status == 1 ? 0 : reply.Int();
  }
  long Scalar(const std::string& sql) { return h->Scalar(sql); }
  // The named text 810 answers.
  std::string NamedText(const std::string& name) {
    EXPECT_EQ(Run(810, RequestBytes().Text(name)), 0) << name.substr(0, 64);
    auto reply = h->Reply();
    reply.Int();
    return reply.String();
  }
  void Protocol(int32_t user, const std::string& key, int32_t operation, const std::string& date) {
    h->Exec("INSERT INTO UserActivityProtocol (hUser,VURL,MsgText,OperationID,EventDate) VALUES (" +
            std::to_string(user) + ",'" + key + "','строка'," + std::to_string(operation) + ",'" + date + "')");
  }
  void Document(int32_t document, const std::string& name, int32_t keeper) {
    const std::string d = std::to_string(document);
    h->Exec("INSERT INTO DocumentInfo (hDocument,hCurrentSubVersion,DocumentName,hParentFolder,hSecurity) VALUES (" +
            d + ",1,'" + name + "',2,1)");
    h->Exec("INSERT INTO SubVersion (hDocument,hSubVersion,hKeeper) VALUES (" + d + ",1," + std::to_string(keeper) +
            ")");
  }
  // The keys of the protocol rows a 704 returned.
  std::vector<std::string> ProtocolKeys() {
    auto reply = h->Reply();
    EXPECT_EQ(reply.Int(), 1);
    const int32_t n = reply.Int();
    std::vector<std::string> keys;
    const auto& bytes = reply.Bytes();
    EXPECT_EQ(bytes.size(), 8 + static_cast<size_t>(n) * sizeof(VProtocolEntry));
    for (int32_t i = 0; i < n; ++i) {
      VProtocolEntry entry;
      std::memcpy(static_cast<void*>(&entry), bytes.data() + 8 + static_cast<size_t>(i) * sizeof entry, sizeof entry);
      keys.push_back(entry.VURL.GetText() + std::string("/") + std::to_string(entry.hUser));
    }
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  VParameterList ReplyList() {
    auto reply = h->Reply();
    EXPECT_EQ(reply.Int(), 1);
    const int32_t length = reply.Int();
    VByteBuffer buffer;
    buffer.Reset(length);
    std::memcpy(buffer.GetData(), reply.Bytes().data() + 8, static_cast<size_t>(length));
    VParameterList list;
    EXPECT_TRUE(list.ReadFrom(buffer));
    return list;
  }

  std::unique_ptr<CommandHarness> h;
};

TEST_P(AdminCommands, AnyoneButAnAdministratorIsRefusedAndNothingHappens) {
  h->Exec("INSERT INTO TextValues (Name, TextValue) VALUES ('x', 'y')");
  Protocol(kPlain, "D1", 206, Ago(40));
  h->LoginAs(kPlain);
  const struct {
    int32_t code;
    std::vector<unsigned char> request;
  } cases[] = {
      {702, {}},
      {703, RequestBytes().Int(kOther).Int(1234)},
      {705, RequestBytes().Text("DELETE FROM TextValues")},
      {2000, ListRequest(Longs({13, 0}))},
      {700, RequestBytes().Int(kOther)},
      {700, RequestBytes().Int(0)},
      {704, Key(Key(RequestBytes(), "D1"), "U5").Int(0).Int(0).Int(0)},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.code, c.request), 600) << c.code;
  // The traffic record goes out with no status in front: the refusal sends
  // it zeroed, and the denial is logged.
  h->Run(706);
  EXPECT_EQ(h->Reply().Bytes(), std::vector<unsigned char>(sizeof(VServerTrafficInfo), 0));
  ASSERT_EQ(h->Logged().size(), 1u);
  EXPECT_EQ(h->Logged()[0].number, 600u);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM TextValues"), 1) << "705 ran nothing";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE hUser=" + std::to_string(kPlain)), 1)
      << "the protocol was not purged";
}

TEST_P(AdminCommands, ExecuteSqlRunsTheStatementAndAnswersItsFailure) {
  EXPECT_EQ(Run(705, RequestBytes().Text("INSERT INTO TextValues (Name, TextValue) VALUES ('a', 'b')")), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM TextValues WHERE Name='a'"), 1);
  EXPECT_EQ(Run(705, RequestBytes().Text("SELECT * FROM TextValues")), 0);
  EXPECT_TRUE(h->Reply().Bytes().size() == 4) << "status alone";
  EXPECT_EQ(Run(705, RequestBytes().Text("SELECT * FROM NoSuchTable")), 1);
  bool logged = false;
  for (const auto& record : h->Logged())
    if (record.type == 5 && record.detail.find("NoSuchTable") != std::string::npos) logged = true;
  EXPECT_TRUE(logged) << "the failure is logged with its statement";
  EXPECT_EQ(Run(705, RequestBytes().Text("")), 1);
}

TEST_P(AdminCommands, TrafficStatisticsIsTheRecordAlone) {
  h->Run(706);
  EXPECT_EQ(h->Reply().Bytes().size(), sizeof(VServerTrafficInfo)) << "no status in front";
}

TEST_P(AdminCommands, CheckedOutVersionsByKeeperInTheOrderOfTheirNames) {
  Document(1, "Б-договор", kPlain);
  Document(2, "А-акт", kOther);
  Document(3, "В-свободный", 0);
  auto listed = [&](int32_t keeper) {
    std::vector<int32_t> documents;
    if (Run(700, RequestBytes().Int(keeper)) != 0) return std::vector<int32_t>{-1};
    auto reply = h->Reply();
    reply.Int();
    const int32_t n = reply.Int();
    for (int32_t i = 0; i < n; ++i) {
      documents.push_back(reply.Int());
      EXPECT_EQ(reply.Int(), 1);
    }
    return documents;
  };
  EXPECT_EQ(listed(0), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(listed(kPlain), (std::vector<int32_t>{1}));
  h->LoginAs(kPlain);
  EXPECT_EQ(listed(kPlain), (std::vector<int32_t>{1})) << "one's own list needs no administrator";
  EXPECT_EQ(listed(0), (std::vector<int32_t>{-1}));
}

TEST_P(AdminCommands, ProtocolMatchesTheWholeKeyTheUserTheOperationAndTheAge) {
  Protocol(kAdministrator, "D1", 206, Ago(1));
  Protocol(kPlain, "P2-D1", 204, Ago(2));
  Protocol(kPlain, "D10", 206, Ago(1));
  Protocol(kPlain, "P2-D100", 204, Ago(1));
  Protocol(kPlain, "P2-D1-V3", 203, Ago(3));
  Protocol(kOther, "D1", 210, Ago(20));
  Protocol(kOther, "F7", 103, Ago(1));
  Protocol(kOther, "", 500, Ago(1));
  const struct {
    int32_t caller;
    std::string objectKey, userKey;
    int32_t filter, days, operation;
    std::vector<std::string> rows;  // "key/user", sorted
  } cases[] = {
      {kAdministrator, "D1", "", 0, 0, 0, {"D1/5", "P2-D1-V3/100", "P2-D1/100"}},
      {kAdministrator, "D1", "", 0, 30, 0, {"D1/101", "D1/5", "P2-D1-V3/100", "P2-D1/100"}},
      {kAdministrator, "D1", "U100", 0, 0, 0, {"P2-D1-V3/100", "P2-D1/100"}},
      {kAdministrator, "D1", "", 1, 0, 0, {"D1/5", "P2-D1/100"}},
      {kAdministrator, "D1", "", 2, 0, 0, {"D1/5", "P2-D1-V3/100", "P2-D1/100"}},
      {kAdministrator, "D1", "", 0, 0, 204, {"P2-D1/100"}},
      {kAdministrator, "D1%", "", 0, 30, 0, {}},
      {kAdministrator, "F7", "", 0, 0, 0, {"F7/101"}},
      {kAdministrator, "U101", "", 0, 0, 0, {"/101", "F7/101"}},
      {kAdministrator, "", "", 0, 0, 500, {"/101"}},
      {kPlain, "D1", "", 0, 0, 0, {"P2-D1-V3/100", "P2-D1/100"}},
      {kPlain, "U101", "", 0, 0, 0, {"D10/100", "P2-D1-V3/100", "P2-D1/100", "P2-D100/100"}},
      {kPlain, "D1", "U100", 0, 0, 0, {"P2-D1-V3/100", "P2-D1/100"}},
  };
  for (const auto& c : cases) {
    h->LoginAs(c.caller);
    RequestBytes request;
    Key(Key(request, c.objectKey), c.userKey).Int(c.filter).Int(c.days).Int(c.operation);
    ASSERT_EQ(Run(704, request), 0) << c.objectKey;
    EXPECT_EQ(ProtocolKeys(), c.rows) << c.caller << " " << c.objectKey << " " << c.userKey << " " << c.filter
                                      << " " << c.days << " " << c.operation;
  }
  h->LoginAs(kPlain);
  EXPECT_EQ(Run(704, Key(Key(RequestBytes(), "D1"), "U101").Int(0).Int(0).Int(0)), 600);
}

TEST_P(AdminCommands, PurgeRemovesTheOlderRowsOrAll) {
  Protocol(kPlain, "D1", 206, Ago(40));
  Protocol(kPlain, "D1", 206, Ago(20));
  Protocol(kPlain, "D1", 206, Ago(0));
  ASSERT_EQ(Run(2000, ListRequest(Longs({13, 30}))), 0);
  EXPECT_TRUE(h->Reply().Bytes().size() == 4);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE hUser=100"), 2);
  ASSERT_EQ(Run(2000, ListRequest(Longs({13, 0}))), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserActivityProtocol"), 0);
}

TEST_P(AdminCommands, MessagesArriveHighestPriorityFirstAndFailuresAreErrors) {
  auto send = [&](int32_t addressee, int32_t priority, const std::string& text, int32_t flags) {
    RequestBytes request;
    TIMESTAMP_STRUCT date{};
    // The author the client names is not taken: the session's user is.
    request.Int(kOther).Int(addressee).Bytes(&date, sizeof date).Text(text).Int(priority);
    Key(request, "D1").Int(flags);
    return Run(800, request);
  };
  for (const int32_t priority : {1, 5, 3})
    ASSERT_EQ(send(kPlain, priority, "сообщение " + std::to_string(priority), 1), 0) << priority;
  h->LoginAs(kPlain);
  ASSERT_EQ(Run(803), 0);
  {
    auto reply = h->Reply();
    reply.Int();
    EXPECT_EQ(reply.Int(), 3);
  }
  for (const int32_t expected : {5, 3, 1}) {
    ASSERT_EQ(Run(801), 0);
    auto reply = h->Reply();
    reply.Int();
    EXPECT_EQ(reply.Int(), kAdministrator) << "the author is the sender's session";
    EXPECT_EQ(reply.Int(), kPlain);
    for (int i = 0; i < 4; ++i) reply.Int();  // the date
    EXPECT_EQ(reply.String(), "сообщение " + std::to_string(expected));
    EXPECT_EQ(reply.Int(), expected);
  }
  EXPECT_EQ(Run(801), 2) << "none left";

  EXPECT_EQ(send(kOther, 0, "текст", 0), 902) << "no way asked";
  EXPECT_EQ(send(999, 0, "текст", 1), 201) << "nobody to deliver to";
  EXPECT_EQ(send(kOther, 0, "текст", 1), 0);
}

TEST_P(AdminCommands, DistinctValuesOfACardColumnOnlyForItsColumns) {
  Document(1, "один", 0);
  Document(2, "два", 0);
  Document(3, "три", 0);
  h->Exec("UPDATE DocumentInfo SET Category=2, Sender='  ' WHERE hDocument=1");
  h->Exec("UPDATE DocumentInfo SET Category=2, Sender=' ООО ''Ромашка'' ' WHERE hDocument=2");
  h->Exec("UPDATE DocumentInfo SET Category=7 WHERE hDocument=3");
  auto values = [&](const std::string& column) {
    std::vector<std::string> out;
    const int32_t code = Run(802, RequestBytes().Text(column));
    if (code != 0) return std::vector<std::string>{std::to_string(code)};
    auto reply = h->Reply();
    reply.Int();
    const int32_t n = reply.Int();
    for (int32_t i = 0; i < n; ++i) out.push_back(reply.String());
    std::sort(out.begin(), out.end());
    return out;
  };
  const struct {
    std::string column;
    std::vector<std::string> values;
  } cases[] = {
      {"Category", {"2", "7"}},
      {"category", {"2", "7"}},
      {"Sender", {"ООО 'Ромашка'"}},
      {"Residence", {}},
      {"", {"410"}},
      {"NoSuchColumn", {"410"}},
      {"Category FROM DocumentInfo; DELETE FROM DocumentInfo; --", {"410"}},
      {"1) OR (1=1", {"410"}},
      {std::string(300, 'a'), {"107"}},
  };
  for (const auto& c : cases) EXPECT_EQ(values(c.column), c.values) << c.column.substr(0, 40);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocumentInfo"), 3);
}

TEST_P(AdminCommands, NamedTextsAreKeptOncePerName) {
  EXPECT_EQ(NamedText("никогда"), "");
  ASSERT_EQ(Run(809, RequestBytes().Text("ключ 'один'").Text("  значение 'x'  ")), 0);
  ASSERT_EQ(Run(809, RequestBytes().Text("ключ 'один'").Text(" второе ")), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM TextValues WHERE Name='ключ ''один'''"), 1);
  EXPECT_EQ(NamedText("ключ 'один'"), "второе");
  EXPECT_EQ(NamedText("КЛЮЧ 'ОДИН'"), "") << "names are exact";
  // Long values are stored whole, whatever their length; a value read back
  // is its first 32,767 characters, unstripped when cut.
  for (const size_t length : {size_t{8193}, size_t{32767}, size_t{40000}}) {
    const std::string longText = " " + std::string(length - 2, 'z') + "'";
    ASSERT_EQ(Run(809, RequestBytes().Text("long").Text(longText)), 0) << length;
    EXPECT_EQ(Scalar("SELECT LENGTH(TextValue) FROM TextValues WHERE Name='long'"), static_cast<long>(length));
    EXPECT_EQ(NamedText("long"), length <= 32767 ? longText.substr(1) : longText.substr(0, 32767)) << length;
  }
}

TEST_P(AdminCommands, ANameWiderThanItsColumnIsRefusedAndNothingIsStored) {
  std::string cyrillic;
  for (int i = 0; i < 256; ++i) cyrillic += "я";
  const struct {
    const char* what;
    std::string name;
    int32_t code;
  } cases[] = {
      {"255 characters", std::string(255, 'n'), 0},
      {"255 Cyrillic characters", cyrillic.substr(0, 255), 0},
      {"256 characters", std::string(256, 'n'), 107},
      {"256 Cyrillic characters", cyrillic, 107},
      {"a hundred thousand characters", std::string(100000, 'n'), 107},
  };
  long rows = Scalar("SELECT COUNT(*) FROM TextValues");
  for (const auto& c : cases) {
    const std::string text = std::string("текст: ") + c.what;
    EXPECT_EQ(Run(809, RequestBytes().Text(c.name).Text(text)), c.code) << c.what;
    if (c.code == 0) ++rows;
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM TextValues"), rows) << c.what;
    EXPECT_EQ(NamedText(c.name), c.code == 0 ? text : "") << c.what;
  }
  EXPECT_EQ(NamedText(std::string(255, 'n')), "текст: 255 characters") << "a longer name changed no shorter one";
}

TEST_P(AdminCommands, NoBytesFor805And806AndTheStatisticsText) {
  EXPECT_NO_THROW(h->Run(805));
  EXPECT_TRUE(h->Reply().Bytes().empty());
  EXPECT_NO_THROW(h->Run(806));
  EXPECT_TRUE(h->Reply().Bytes().empty());
  h->Run(807, RequestBytes().Int(0));
  const std::string text = h->Reply().String();
  EXPECT_EQ(text.rfind("Dokara.Сервер: '", 0), 0u) << text;
  EXPECT_NE(text.find("Всего подверсий: 0 (0%)\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Проиндексировано 100% (0 из 0)\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Не поддерживаемых: 100% (0 из 0)"), std::string::npos) << text;
  EXPECT_NE(text.find("DOCBASE : "), std::string::npos) << text;
}

TEST_P(AdminCommands, TheStatisticsCountTheVersionsSetAsideAndNameTheLastFileTaken) {
  // Two indexed, one the indexing thread set aside, one still queued.
  const int32_t states[] = {2, 2, 3, 0};
  for (int32_t d = 1; d <= 4; ++d) {
    Document(d, "версия", 0);
    h->Exec("UPDATE SubVersion SET Indexing=" + std::to_string(states[d - 1]) + " WHERE hDocument=" +
            std::to_string(d));
  }
  h->host.settings.SetAdditionalStatusText("/archive/DOCBASE/20240131/скан.tif");
  h->Run(807, RequestBytes().Int(0));
  const std::string text = h->Reply().String();
  EXPECT_NE(text.find("Проиндексировано 50% (2 из 4)\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Не поддерживаемых: 25% (1 из 4)\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nДоп.:\r\n /archive/DOCBASE/20240131/скан.tif\r\n"), std::string::npos) << text;
}

TEST_P(AdminCommands, CacheProbe) {
  Document(1, "один", 0);
  auto probe = [&](const std::string& key, int32_t flags) {
    RequestBytes request;
    Key(request, key).Int(flags);
    EXPECT_EQ(Run(808, request), 0);
    auto reply = h->Reply();
    reply.Int();
    return reply.Int();
  };
  EXPECT_EQ(probe("D1", 0), 1);
  EXPECT_EQ(probe("D1", 8), 0);
  EXPECT_EQ(probe("T4", 8), 1);
  EXPECT_EQ(probe("F999", 1), 0);
}

TEST_P(AdminCommands, ParameterListFunctions) {
  Document(1, "скан", 0);
  auto state = [&]() {
    return std::make_pair(Scalar("SELECT RecognizeState FROM SubVersion WHERE hDocument=1"),
                          Scalar("SELECT RecognizeStrategy FROM SubVersion WHERE hDocument=1"));
  };
  {
    VParameterList text;
    text.Add(VParameter("1", "p"));
    EXPECT_EQ(Run(2000, ListRequest(text)), 2) << "a first parameter that is no long";
  }
  EXPECT_EQ(Run(2000, ListRequest(Longs({1}))), 2);
  EXPECT_EQ(Run(2000, ListRequest(Longs({99, 1, 2}))), 2);
  ASSERT_EQ(Run(2000, ListRequest(Longs({1, -7, 123456}))), 0);
  {
    const VParameterList reply = ReplyList();
    ASSERT_EQ(reply.GetCount(), 2);
    EXPECT_EQ(reply.GetAt(0).GetName(), "serverVerMajor");
    EXPECT_EQ(reply.GetAt(0).GetLong(), 3);
    EXPECT_EQ(reply.GetAt(1).GetName(), "serverVerMinor");
    EXPECT_EQ(reply.GetAt(1).GetLong(), 0);
  }
  ASSERT_EQ(Run(2000, ListRequest(Longs({10, 1, 1, 1, 0}))), 0);
  EXPECT_EQ(state(), std::make_pair(1L, 3L)) << "strategy 0 stands for 3";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=2000 AND VURL='D1'"), 1);
  EXPECT_EQ(Scalar("SELECT RecognizeUser FROM SubVersion WHERE hDocument=1"), kAdministrator);
  EXPECT_EQ(Run(2000, ListRequest(Longs({10, 1, 1, 1, 5}))), 2);
  EXPECT_EQ(Run(2000, ListRequest(Longs({10, 1, 1, 2, 1}))), 2);
  EXPECT_EQ(Run(2000, ListRequest(Longs({10, 1, 1, 0}))), 2) << "a missing strategy";
  EXPECT_EQ(state(), std::make_pair(1L, 3L)) << "nothing changed by a refusal";
  ASSERT_EQ(Run(2000, ListRequest(Longs({11, 1, 1}))), 0);
  {
    const VParameterList reply = ReplyList();
    ASSERT_EQ(reply.GetCount(), 2);
    EXPECT_EQ(reply.GetAt(0).GetName(), "RecognizeState");
    EXPECT_EQ(reply.GetAt(0).GetLong(), 1);
    EXPECT_EQ(reply.GetAt(1).GetName(), "RecognizeStrategy");
    EXPECT_EQ(reply.GetAt(1).GetLong(), 3);
  }
  ASSERT_EQ(Run(2000, ListRequest(Longs({11, 77, 1}))), 0);
  {
    const VParameterList reply = ReplyList();
    EXPECT_EQ(reply.GetAt(0).GetLong(), 0);
    EXPECT_EQ(reply.GetAt(1).GetLong(), 0);
  }
  // Without the right to change the document: the check's code, no row.
  h->Exec("UPDATE DocumentInfo SET hSecurity=999 WHERE hDocument=1");
  h->host.objects.GetMemoryCache().ClearAll();
  h->host.objects.GetSecurityCache().ClearAll();
  h->LoginAs(kPlain);
  EXPECT_NE(Run(2000, ListRequest(Longs({10, 1, 1, 0, 1}))), 0);
  EXPECT_EQ(state(), std::make_pair(1L, 3L));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=2000"), 1);
}

TEST_P(AdminCommands, SessionListAndTheDisconnectsRefusals) {
  VUserThreadMap& sessions = h->host.objects.GetSessions();
  VUserThread logged(nullptr, h->host);
  VUserThread anonymous(nullptr, h->host);
  logged.LoginSucceeded(kPlain, 1, 321, 4, "Иванов", "u100", "СТАНЦИЯ");
  sessions.Add(777001, &logged);
  sessions.Add(777002, &anonymous);
  struct Cleanup {
    VUserThreadMap& map;
    ~Cleanup() {
      map.Remove(777001);
      map.Remove(777002);
    }
  } cleanup{sessions};

  ASSERT_EQ(Run(702), 0);
  {
    auto reply = h->Reply();
    reply.Int();
    ASSERT_EQ(reply.Int(), 1) << "a session nobody logged in to is left out";
    VOnLineUserStruct entry;
    std::memcpy(static_cast<void*>(&entry), reply.Bytes().data() + 8, sizeof entry);
    const int32_t fields[] = {entry.hUser, entry.ClientVersion, entry.LoginValue, entry.Account, entry.TransportKind};
    EXPECT_EQ(fields[0], kPlain);
    EXPECT_EQ(fields[1], 321);
    EXPECT_EQ(fields[2], 4);
    EXPECT_EQ(fields[3], 7);
    EXPECT_EQ(fields[4], 0) << "no connection";
    EXPECT_STREQ(entry.DisplayName, "Пользователь 100");
    EXPECT_STREQ(entry.PeerAddress, "");
  }
  const int32_t self = static_cast<int32_t>(VSystemThread::CurrentId());
  EXPECT_EQ(Run(703, RequestBytes().Int(0).Int(777001)), 201);
  EXPECT_EQ(Run(703, RequestBytes().Int(kPlain).Int(0)), 201);
  EXPECT_EQ(Run(703, RequestBytes().Int(kAdministrator).Int(self)), 205);
  EXPECT_EQ(Run(703, RequestBytes().Int(kOther).Int(777001)), 201) << "another user on that thread";
  EXPECT_EQ(Run(703, RequestBytes().Int(kPlain).Int(777001)), 201) << "a session without a connection";
  EXPECT_FALSE(logged.IsStopRequested());
}

INSTANTIATE_TEST_SUITE_P(Databases, AdminCommands, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
