// Tasks through the real server program on both databases, as a new user
// meets them: the Administrator gives a task on a document to a group of
// three; each member has a task of its own and an online message; one member
// reports 100% (done), the controller takes it off control; the list finds
// the current versions by filter and every version of one task; a user who
// is none of the task's people and may not view the document neither sees
// nor changes it; the document's flag follows the open tasks.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/ProgramOnDatabase.h"
#include "support/WireClient.h"
#include "wire/VFixedText.h"
#include "wire/VTaskInfo.h"
#include "wire/VTaskRequest.h"

namespace {

constexpr int32_t kGroup = 300;
constexpr int32_t kMembers[] = {301, 302, 303};
constexpr int32_t kController = 304;
constexpr int32_t kStranger = 305;
constexpr int32_t kTaskDocument = 900;
constexpr int32_t kOpenTaskFlag = 0x2000;

std::string TaskUserName(int32_t user) {
  return "u" + std::to_string(user);
}

class TasksWalk : public ProgramOnDatabase {
 protected:
  std::unique_ptr<WireClient> As(int32_t user) {
    auto client = WireClient::ConnectTcp(port);
    EXPECT_TRUE(client->Login(user == 5 ? "Администратор" : TaskUserName(user), "").Ok()) << user;
    return client;
  }
  static void PutText(WireClient& c, const std::string& text) {
    c.IO().Put(static_cast<int32_t>(text.size()));
    c.IO().Put(text.data(), static_cast<uint32_t>(text.size()));
  }
  static std::string GetText(WireClient& c) {
    int32_t length = 0;
    c.IO().Get(length);
    std::string text(static_cast<size_t>(length), '\0');
    if (length > 0) c.IO().Get(text.data(), static_cast<uint32_t>(length));
    return text;
  }
  static WireClient::Reply Save(WireClient& c, const VTaskInfo& t, const std::string& text,
                                const std::string& report) {
    c.SendCode(1002);
    c.IO().Put(t);
    PutText(c, text);
    PutText(c, report);
    return c.ReadReply();
  }
  static void PutKey(WireClient& c, int32_t task) {
    char key[64] = {};
    std::snprintf(key, sizeof key, "T%d", task);
    c.IO().Put(key, sizeof key);
  }
  static WireClient::Reply Get(WireClient& c, int32_t task, VTaskInfo& out, std::string* text = nullptr) {
    c.SendCode(1004);
    PutKey(c, task);
    const auto reply = c.ReadReply();
    if (!reply.Ok()) return reply;
    c.IO().Get(out);
    const std::string t = GetText(c);
    GetText(c);
    if (text != nullptr) *text = t;
    return reply;
  }
  static std::vector<VTaskInfo> List(WireClient& c, const VTaskRequest& filter) {
    c.SendCode(1003);
    c.IO().Put(filter);
    EXPECT_TRUE(c.ReadReply().Ok());
    int32_t count = 0;
    c.IO().Get(count);
    std::vector<VTaskInfo> out(static_cast<size_t>(count));
    for (VTaskInfo& t : out) c.IO().Get(t);
    return out;
  }
  bool Flagged() {
    return (Scalar("SELECT Type FROM DocumentInfo WHERE hDocument=" + std::to_string(kTaskDocument)) & kOpenTaskFlag) !=
           0;
  }
};

TEST_P(TasksWalk, AGroupTaskFromGivingToClosing) {
  // A first start makes the archive; the people and the document go in by hand.
  StartServer();
  StopServer();
  ASSERT_TRUE(Connect());
  auto user = [&](int32_t handle, bool group) {
    Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type,FullName) VALUES (" +
         std::to_string(handle) + ",'" + TaskUserName(handle) + "','',0," + (group ? "1" : "0") + ",0,'" +
         TaskUserName(handle) + "')");
  };
  user(kGroup, true);
  for (int32_t m : kMembers) {
    user(m, false);
    Exec("INSERT INTO UserGroupStruct (hGroup,hUserGroup) VALUES (" + std::to_string(kGroup) + "," +
         std::to_string(m) + ")");
  }
  user(kController, false);
  user(kStranger, false);
  Exec("INSERT INTO SecurityClassInfo (hSecClass,Name) VALUES (9,'Секретно')");
  Exec("INSERT INTO RONV (hSecurityClass,hUserGroup,UGRight) VALUES (9,1,1)");
  Exec("INSERT INTO DocumentInfo (hDocument,hCurrentSubVersion,DocumentName,Type,hParentFolder,hSecurity) VALUES (" +
       std::to_string(kTaskDocument) + ",1,'Договор',0,2,9)");
  Exec("INSERT INTO SubVersion (hDocument,hSubVersion,SubVersionFile,hKeeper) VALUES (" +
       std::to_string(kTaskDocument) + ",1,'a\\f.txt',0)");
  db.Done();
  StartServer();

  // The Administrator gives the task to the group.
  auto admin = As(5);
  VTaskInfo t;
  t.TaskCreated = {2026, 12, 1, 9, 0, 0, 0};
  t.TaskStartTime = {2026, 12, 2, 9, 0, 0, 0};
  t.hTaskExecutor = kGroup;
  t.TaskController = kController;
  t.TaskType = 3;
  t.TaskLink.Set(("D" + std::to_string(kTaskDocument)).c_str());
  VFixedText::Set(t.TaskDirective, "до пятницы");
  ASSERT_TRUE(Save(*admin, t, "Согласовать договор", "").Ok());

  std::vector<VTaskInfo> all = List(*admin, VTaskRequest());
  ASSERT_EQ(all.size(), 3u);
  std::set<int32_t> handles, executors;
  for (const VTaskInfo& task : all) {
    handles.insert(task.hTask.GetValue());
    executors.insert(int32_t{task.hTaskExecutor});
  }
  EXPECT_EQ(handles.size(), 3u);
  EXPECT_EQ(executors, std::set<int32_t>(std::begin(kMembers), std::end(kMembers)));
  ASSERT_TRUE(Connect());
  for (int32_t m : kMembers)
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM OnlineMessage WHERE hAddressee=" + std::to_string(m)), 1) << m;
  EXPECT_TRUE(Flagged());

  // The first member reports 100%: done, not yet off control.
  auto member = As(kMembers[0]);
  VTaskRequest mine;
  mine.hTaskExecutor = kMembers[0];
  const std::vector<VTaskInfo> own = List(*member, mine);
  ASSERT_EQ(own.size(), 1u);
  const int32_t task = own[0].hTask.GetValue();
  VTaskInfo current;
  std::string text;
  ASSERT_TRUE(Get(*member, task, current, &text).Ok());
  EXPECT_EQ(text, "Согласовать договор");
  current.TaskExecutePercent = 100;
  ASSERT_TRUE(Save(*member, current, text, "Согласовано").Ok());
  ASSERT_TRUE(Get(*member, task, current).Ok());
  EXPECT_EQ(int32_t{current.TaskState}, 3);
  EXPECT_EQ(int32_t{current.TaskRealExecutor}, kMembers[0]);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM OnlineMessage WHERE hAddressee=" + std::to_string(kController)), 1);

  // The controller takes it off control.
  auto controller = As(kController);
  ASSERT_TRUE(Get(*controller, task, current).Ok());
  current.TaskState = 6;
  ASSERT_TRUE(Save(*controller, current, text, "Согласовано").Ok());
  VTaskRequest closed;
  closed.StateFilter = VTaskRequest::kStateIs6;
  const std::vector<VTaskInfo> done = List(*admin, closed);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].hTask.GetValue(), task);
  VTaskRequest versions;
  versions.hTask.SetValue(task);
  EXPECT_EQ(List(*admin, versions).size(), 3u);
  EXPECT_TRUE(Flagged());  // two open tasks still name the document

  // The stranger neither sees nor changes it.
  auto stranger = As(kStranger);
  VTaskInfo seen;
  EXPECT_EQ(Get(*stranger, task, seen).code, 600);
  EXPECT_TRUE(List(*stranger, VTaskRequest()).empty());
  current.TaskState = 1;
  EXPECT_EQ(Save(*stranger, current, "чужое", "").code, 600);
  stranger->SendCode(1001);
  PutKey(*stranger, task);
  EXPECT_EQ(stranger->ReadReply().code, 600);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Tasks WHERE hTask=" + std::to_string(task)), 3);

  // The other two are deleted: no open task names the document any more.
  for (const VTaskInfo& other : all) {
    if (other.hTask.GetValue() == task) continue;
    admin->SendCode(1001);
    PutKey(*admin, other.hTask.GetValue());
    ASSERT_TRUE(admin->ReadReply().Ok());
  }
  EXPECT_FALSE(Flagged());
  EXPECT_EQ(List(*admin, VTaskRequest()).size(), 1u);
  db.Done();
  StopServer();
}

INSTANTIATE_TEST_SUITE_P(Databases, TasksWalk, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
