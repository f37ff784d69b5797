// The message manager on both databases: online messages to users and to
// groups, their order and removal, e-mail through a mail server on loopback
// (delivered and refused), pager notices, and the failures reported as such.
#include "store/VMessageManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/VRegKey.h"
#include "cache/VLockTables.h"
#include "store/VNoticeLibrary.h"
#include "store/VUsersDB.h"
#include "platform/CodePage.h"
#include "support/ArchiveDb.h"
#include "support/SmtpListener.h"
#include "wire/VFixedText.h"
#include "wire/VUserGroupInfo.h"

namespace {

// Count starts at -1, so a call that fails without setting the count also fails the caller's
// equality check, not only the EXPECT here.
int32_t Count(VMessageManager& manager, int32_t addressee) {
  int32_t count = -1;
  EXPECT_TRUE(manager.GetMessageCount(addressee, count));
  return count;
}

// Two outcomes are kept apart: the call's return (a failure, checked here) and found (whether a
// message was waiting), so loops on Pop end quietly on an empty queue.
bool Pop(VMessageManager& manager, int32_t addressee, VOnlineMessage& out) {
  bool found = false;
  EXPECT_TRUE(manager.PopMessage(addressee, out, found));
  return found;
}

// Priority defaults to 0, which fetches after any message with a higher priority, as the first
// test shows with 5, then 1, then 0.
VOnlineMessage Message(int32_t author, int32_t addressee, const char* text, int32_t priority = 0) {
  VOnlineMessage m;
  m.hAuthor = author;
  m.hAddressee = addressee;
  m.Priority = priority;
  m.SetText(text);
  return m;
}

// Each test runs once for every backend in kBackends and is skipped where that database is not
// available.
class MessagesTest : public ::testing::TestWithParam<DbBackend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    archive = std::make_unique<ArchiveDb>(GetParam().file);
    users = std::make_unique<VUsersDB>(archive->db, cache, locks);
    users->SetEventHandler(&log);
    library.SetEventHandler(&log);
    // The users store needs the archive's database, the cache and the locks, and the manager needs
    // the users store and the notice library, so they are built in this order.
    manager = std::make_unique<VMessageManager>(archive->db, *users, library);
    manager->SetEventHandler(&log);
    // The sleeper only adds the requested milliseconds to slept, so the tests can check that no
    // send asked to wait.
    manager->SetSleeper([this](int ms) { slept += ms; });
    // User 100 has a mail address and user 101 has none. Both are members of group 200, which lets
    // one group send take both the mail path and the no-address path.
    AddUser(100, "Борис", "boris@example.org");
    AddUser(101, "Анна", "");
    VUserGroupInfo group;
    group.hUG = 200;
    group.AsGroup = 1;
    VFixedText::Set(group.Name, "Отдел");
    ASSERT_TRUE(users->AddUserGroup(group));
    ASSERT_TRUE(users->AddMember(200, 100));
    ASSERT_TRUE(users->AddMember(200, 101));
  }
  void TearDown() override {
    // Objects are released in the reverse of the order in which SetUp built them.
    manager.reset();
    users.reset();
    archive.reset();
  }
  // The user is first added with only a name and a full name. The mail address and pager fields
  // are set through UpdateUser. The full name becomes the mail signature, for example "Анна
  // Иванов" for author 101.
  void AddUser(int32_t handle, const char* name, const char* email) {
    VUserGroupInfo info;
    info.hUG = handle;
    VFixedText::Set(info.Name, name);
    VFixedText::Set(info.FullName, (std::string(name) + " Иванов").c_str());
    ASSERT_TRUE(users->AddUserGroup(info));
    VFixedText::Set(info.EMail, email);
    VFixedText::Set(info.PagerNum, "555-0100");
    VFixedText::Set(info.PagerCompanyName, "PageNet");
    ASSERT_TRUE(users->UpdateUser(info, handle));
  }
  void UseMailServer(const std::string& url) {
    // Each later Send in the test uses the URL written here most recently.
    VRegKey(std::string(kServerRegistryRoot) + "Mail").SetString("SMTP server", url);
  }

  VLockTables locks;
  VUsersDB::UserCache cache;
  RecordingHandler log;
  VNoticeLibrary library;
  std::unique_ptr<ArchiveDb> archive;
  std::unique_ptr<VUsersDB> users;
  std::unique_ptr<VMessageManager> manager;
  int slept = 0;
};

TEST_P(MessagesTest, OnlineMessagesToUsersAndGroups) {
  ASSERT_TRUE(manager->Send(Message(5, 100, "low", 1), VMessageManager::kOnline));
  ASSERT_TRUE(manager->Send(Message(5, 100, "high: it's urgent | now", 5), VMessageManager::kOnline));
  ASSERT_TRUE(manager->Send(Message(5, 200, "to the group"), VMessageManager::kOnline));
  ASSERT_TRUE(manager->Send(Message(100, VUsersDB::ALL_USERS_GROUP, "to everybody"), VMessageManager::kOnline));
  // User 100 gets low, high, the group message and the everybody message, so 4. User 101 gets the
  // group and everybody messages, so 2. User 5 gets only the everybody message. That is 4 + 2 + 1
  // = 7 stored rows.
  EXPECT_EQ(Count(*manager, 100), 4);
  EXPECT_EQ(Count(*manager, 101), 2);
  EXPECT_EQ(Count(*manager, 5), 1);
  EXPECT_EQ(archive->Scalar("SELECT COUNT(DISTINCT MessageId) FROM OnlineMessage"), 7) << "ids are unique";

  VOnlineMessage m;
  // Fetches come by descending priority, so the priority-5 message comes before the priority-1
  // one.
  ASSERT_TRUE(Pop(*manager, 100, m));
  EXPECT_EQ(m.MessageText, "high: it's urgent | now");  // stored as typed
  EXPECT_EQ(m.Priority, 5);
  ASSERT_TRUE(Pop(*manager, 100, m));
  EXPECT_EQ(m.MessageText, "low");
  ASSERT_TRUE(Pop(*manager, 100, m));
  EXPECT_EQ(m.MessageText, "to the group") << "equal priorities: oldest first";
  // A group message is stored once for each member, addressed to the member rather than to group
  // 200.
  EXPECT_EQ(m.hAddressee, 100);
  // Another user's messages are untouched by these fetches.
  EXPECT_EQ(Count(*manager, 101), 2);
  ASSERT_TRUE(Pop(*manager, 100, m));
  // The fourth fetch took the everybody message, so the queue is now empty and found is false.
  EXPECT_FALSE(Pop(*manager, 100, m));

  // A group without members: nothing stored, no failure.
  VUserGroupInfo empty;
  empty.hUG = 201;
  empty.AsGroup = 1;
  VFixedText::Set(empty.Name, "Пусто");
  ASSERT_TRUE(users->AddUserGroup(empty));
  EXPECT_TRUE(manager->Send(Message(5, 201, "nobody"), VMessageManager::kOnline));
  // No way asked: 902; an unknown addressee: false.
  EXPECT_FALSE(manager->Send(Message(5, 100, "x"), 0));
  EXPECT_TRUE(log.Has(LOG_ERROR, ERR_NO_SEND_METHOD));
  EXPECT_FALSE(manager->Send(Message(5, 999, "x"), VMessageManager::kOnline));
}

// Four threads race on one queue of 40 messages. A message that two threads could both fetch would
// appear twice in the multiset.
TEST_P(MessagesTest, ConcurrentFetchesDeliverEachMessageOnce) {
  constexpr int kMessages = 40;
  for (int i = 0; i < kMessages; ++i)
    ASSERT_TRUE(manager->Send(Message(5, 101, std::to_string(i).c_str()), VMessageManager::kOnline));
  std::mutex lock;
  std::multiset<std::string> delivered;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      VOnlineMessage m;
      while (Pop(*manager, 101, m)) {
        std::scoped_lock guard(lock);
        delivered.insert(m.MessageText);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Together with the per-text counts below, this shows that no message was lost and none was
  // duplicated.
  EXPECT_EQ(delivered.size(), static_cast<size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(delivered.count(std::to_string(i)), 1u) << i;
}

TEST_P(MessagesTest, EMailReachesTheMailServer) {
  SmtpListener smtp;
  UseMailServer(smtp.Url());
  // The line that starts with '.' must reach the received data unchanged. The online flag in the
  // same send also stores a copy for user 100.
  ASSERT_TRUE(manager->Send(Message(101, 100, "Документ готов.\n.точка в начале строки"),
                            VMessageManager::kEMail | VMessageManager::kOnline));
  ASSERT_TRUE(smtp.WaitForMails(1));
  const SmtpListener::Mail mail = smtp.Mails()[0];
  EXPECT_EQ(mail.from, "<dokara@localhost>");
  EXPECT_EQ(mail.to, std::vector<std::string>{"<boris@example.org>"});
  // Lines end in CRLF and the author's full name closes the body. The expected text is converted
  // to UTF-8 to match the charset the mail declares.
  const std::string body = Win1251ToUtf8("Документ готов.\r\n.точка в начале строки\r\nАнна Иванов\r\n");
  // The body must follow the blank line that ends the headers.
  EXPECT_NE(mail.data.find("\r\n\r\n" + body), std::string::npos) << mail.data;
  EXPECT_NE(mail.data.find("Content-Type: text/plain; charset=UTF-8"), std::string::npos);
  EXPECT_EQ(Count(*manager, 100), 1) << "the online copy too";
  // A send that succeeds leaves no log record at all.
  EXPECT_TRUE(log.Records().empty());
}

TEST_P(MessagesTest, FailedDeliveriesAreReportedAsFailed) {
  // The server refuses the recipient.
  {
    SmtpListener refusing(true);
    UseMailServer(refusing.Url());
    EXPECT_FALSE(manager->Send(Message(101, 100, "refused"), VMessageManager::kEMail));
    EXPECT_TRUE(log.Has(LOG_ERROR, ERR_SEND_FAILED));
    EXPECT_TRUE(refusing.Mails().empty());
  }
  // No address, no server, a server that is gone: false each time.
  EXPECT_FALSE(manager->Send(Message(100, 101, "no address"), VMessageManager::kEMail));
  UseMailServer("");
  EXPECT_FALSE(manager->Send(Message(101, 100, "no server"), VMessageManager::kEMail));
  UseMailServer("smtp://127.0.0.1:1");
  EXPECT_FALSE(manager->Send(Message(101, 100, "nobody listens"), VMessageManager::kEMail));
  // A server of another protocol is never contacted.
  UseMailServer("file:///etc/passwd");
  EXPECT_FALSE(manager->Send(Message(101, 100, "not mail"), VMessageManager::kEMail));
  // Online and e-mail asked, e-mail failing: the online message is kept,
  // the whole counts as failed.
  EXPECT_FALSE(manager->Send(Message(5, 200, "mixed"), VMessageManager::kOnline | VMessageManager::kEMail));
  EXPECT_EQ(Count(*manager, 100), 1);
  EXPECT_EQ(Count(*manager, 101), 1);
  // None of these failures asked the sleeper to wait.
  EXPECT_EQ(slept, 0);
}

TEST_P(MessagesTest, PagerNoticesAreLogged) {
  // No device is contacted. The notice is written to the log with the pager number and company in
  // its text and the message in its detail.
  ASSERT_TRUE(manager->Send(Message(5, 100, "pager text"), VMessageManager::kPager));
  bool found = false;
  for (const auto& r : log.Records()) {
    if (r.type == LOG_INFORMATION && r.text.find("555-0100") != std::string::npos &&
        r.text.find("PageNet") != std::string::npos && r.detail == "pager text")
      found = true;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(slept, 0);
}

// Each instance is named after its backend's name.
INSTANTIATE_TEST_SUITE_P(Databases, MessagesTest, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
