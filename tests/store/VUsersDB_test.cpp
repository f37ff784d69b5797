// The user store on both databases: rows and memberships as the fill script
// leaves them and as the store changes them, the made-up principals, the
// member lists and the user tree, the password check on loaded records.
#include "store/VUsersDB.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "base/VRegKey.h"
#include "cache/VLockTables.h"
#include "cache/VSecurityCache.h"
#include "db/SqlDates.h"
#include "base/ErrorText.h"
#include "platform/VClock.h"
#include "store/VMessageManager.h"
#include "store/VNoticeSender.h"
#include "store/VPasswordHash.h"
#include "store/VStoredPassword.h"
#include "support/ArchiveDb.h"
#include "wire/VFixedText.h"
#include "wire/VUserGroupInfo.h"
#include "wire/VPrincipals.h"

namespace {

// A user's record by handle or by name: false when there is none; a
// database failure fails the test.
bool Load(VUsersDB& users, int32_t handle, VCacheUserInfo& record) {
  bool found = false;
  EXPECT_TRUE(users.LoadUser(handle, record, found));
  return found;
}

bool LoadByName(VUsersDB& users, const std::string& name, VCacheUserInfo& record) {
  bool found = false;
  EXPECT_TRUE(users.LoadUserByName(name, record, found));
  return found;
}

class NoNotices : public VNoticeSender {
 public:
  int Send(const std::string&, const std::string&, const std::string&) override { return 1; }
};

VUserGroupInfo NewRow(int32_t handle, const char* name, int32_t asGroup = 0) {
  VUserGroupInfo info;
  info.hUG = handle;
  VFixedText::Set(info.Name, name);
  VFixedText::Set(info.FullName, (std::string(name) + " full").c_str());
  info.AsGroup = asGroup;
  return info;
}

class UsersDBTest : public ::testing::TestWithParam<DbBackend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    archive = std::make_unique<ArchiveDb>(GetParam().file);
    users = std::make_unique<VUsersDB>(archive->db, cache, locks);
    users->SetEventHandler(&log);
    messages = std::make_unique<VMessageManager>(archive->db, *users, notices);
    messages->SetEventHandler(&log);
  }
  void TearDown() override {
    messages.reset();
    users.reset();
    archive.reset();
  }
  // The password check's notices, sent online through the message store.
  std::function<void(const VOnlineMessage&)> Online() {
    return [this](const VOnlineMessage& message) { (void)messages->Send(message, VMessageManager::kOnline); };
  }
  std::vector<int32_t> Members(int32_t group) {
    std::vector<int32_t> list;
    EXPECT_TRUE(users->GetMembers(group, list));
    return list;
  }
  // Users 100 "Борис" and 101 "Анна", groups 200 "Отдел" (holding 100) and
  // 201 "Бюро" (inside 200, holding 101).
  void MakeSmallTree() {
    ASSERT_TRUE(users->AddUserGroup(NewRow(100, "Борис")));
    ASSERT_TRUE(users->AddUserGroup(NewRow(101, "Анна")));
    ASSERT_TRUE(users->AddUserGroup(NewRow(200, "Отдел", 1)));
    ASSERT_TRUE(users->AddUserGroup(NewRow(201, "Бюро", 1)));
    ASSERT_TRUE(users->AddMember(200, 100));
    ASSERT_TRUE(users->AddMember(200, 201));
    ASSERT_TRUE(users->AddMember(201, 101));
  }

  VLockTables locks;
  VUsersDB::UserCache cache;
  RecordingHandler log;
  NoNotices notices;
  std::unique_ptr<ArchiveDb> archive;
  std::unique_ptr<VUsersDB> users;
  std::unique_ptr<VMessageManager> messages;
};

TEST_P(UsersDBTest, BuiltInPrincipals) {
  VCacheUserInfo admin;
  ASSERT_TRUE(LoadByName(*users, VUsersDB::kAdministratorName, admin));
  EXPECT_EQ(admin.hUG, 5);
  EXPECT_TRUE(admin.IsAdministrator()) << "member of group 1";
  EXPECT_EQ(admin.Predefined, 0) << "the loader by name leaves the flag";
  EXPECT_EQ(admin.hWorkingFolder, -1);
  cache.Clear();
  ASSERT_TRUE(Load(*users, 5, admin));
  EXPECT_EQ(admin.Predefined, 1);

  VCacheUserInfo all;
  ASSERT_TRUE(Load(*users, VUsersDB::ALL_USERS_GROUP, all));
  EXPECT_EQ(all.Name, VUsersDB::kAllUsersName);
  EXPECT_TRUE(all.IsGroup());
  EXPECT_EQ(all.MemberCount, 1) << "the Administrator";  // counted before "bare" below
  EXPECT_EQ(archive->Scalar("SELECT COUNT(*) FROM UserGroupInfo WHERE hUG=2"), 0);

  // NULL columns keep the record's initial values.
  archive->Exec("INSERT INTO UserGroupInfo (hUG, Name) VALUES (120, 'bare')");
  VCacheUserInfo bare;
  ASSERT_TRUE(LoadByName(*users, "bare", bare));
  EXPECT_EQ(bare.hWorkingFolder, -1);
  EXPECT_EQ(bare.PasswordEncrypted, 0);
  EXPECT_EQ(bare.Password, "");

  VCacheUserInfo nobody;
  EXPECT_FALSE(Load(*users, 0, nobody));
  EXPECT_FALSE(Load(*users, 777, nobody));
  EXPECT_FALSE(LoadByName(*users, "nobody", nobody));
  EXPECT_EQ(nobody.Name, "nobody");
  EXPECT_TRUE(log.Records().empty());
}

TEST_P(UsersDBTest, RowsMembershipsAndTree) {
  MakeSmallTree();
  EXPECT_EQ(Members(VUsersDB::ALL_USERS_GROUP), (std::vector<int32_t>{5, 101, 100})) << "users by name";
  EXPECT_EQ(Members(VUsersDB::GROUP_TREE_ROOT), (std::vector<int32_t>{2, 1, 201, 200})) << "2, then groups by name";
  EXPECT_EQ(Members(200), (std::vector<int32_t>{100, 201}));
  int32_t count = 0;
  ASSERT_TRUE(users->GetMemberCount(201, count));
  EXPECT_EQ(count, 1);

  VCacheUserInfo group;
  ASSERT_TRUE(Load(*users, 200, group));
  EXPECT_EQ(group.FullName, group.Name) << "a group's full name is its name";
  EXPECT_EQ(group.MemberCount, 2);
  EXPECT_EQ(group.hWorkingFolder, -1);

  VSimpleArray<ShortUserGroupInfo> entries;
  VSimpleArray<VUserGroupStruct> tree;
  ASSERT_TRUE(users->BuildUserTree(VUsersDB::GROUP_TREE_ROOT, entries, tree).IsOk());
  std::vector<std::pair<int32_t, int32_t>> links;
  for (int32_t i = 0; i < tree.GetSize(); ++i) links.emplace_back(tree.GetAt(i)->hGroup, tree.GetAt(i)->hUserGroup);
  // Under -1: 2 (all users below it), 1 (the Administrator), 201 (Anna),
  // 200 (Boris, 201 (Anna)): one entry per place.
  const std::vector<std::pair<int32_t, int32_t>> expected = {{-1, 2},   {2, 5},     {2, 101},   {2, 100},
                                                             {-1, 1},   {1, 5},     {-1, 201},  {201, 101},
                                                             {-1, 200}, {200, 100}, {200, 201}, {201, 101}};
  EXPECT_EQ(links, expected);
  ASSERT_EQ(static_cast<size_t>(entries.GetSize()), links.size());
  EXPECT_EQ(entries.GetAt(0)->hUG, 2);
  EXPECT_EQ(VFixedText::Get(entries.GetAt(2)->DisplayName), "Анна full");

  // The same pair twice gives two rows; one removal takes both.
  ASSERT_TRUE(users->AddToGroup(100, 201));
  ASSERT_TRUE(users->AddToGroup(100, 201));
  EXPECT_EQ(archive->Scalar("SELECT COUNT(*) FROM UserGroupStruct WHERE hGroup=201 AND hUserGroup=100"), 2);
  ASSERT_TRUE(users->RemoveFromGroup(100, 201));
  EXPECT_EQ(archive->Scalar("SELECT COUNT(*) FROM UserGroupStruct WHERE hGroup=201 AND hUserGroup=100"), 0);

  // Nobody goes into group 2, groups are not moved, 5 stays in group 1.
  EXPECT_FALSE(users->AddToGroup(100, VUsersDB::ALL_USERS_GROUP));
  EXPECT_FALSE(users->AddToGroup(201, 200));
  EXPECT_FALSE(users->RemoveFromGroup(5, 1));
  ASSERT_TRUE(users->MoveMember(100, 200, 1));
  EXPECT_EQ(Members(200), (std::vector<int32_t>{201}));
  VCacheUserInfo boris;
  ASSERT_TRUE(Load(*users, 100, boris));
  EXPECT_TRUE(boris.IsAdministrator()) << "the cached record follows the membership";
  ASSERT_TRUE(users->MoveMember(100, VUsersDB::ALL_USERS_GROUP, 201));
  EXPECT_EQ(Members(201), (std::vector<int32_t>{101, 100}));

  // A group removed from a group keeps its row and its members.
  ASSERT_TRUE(users->RemoveFromGroup(201, 200));
  EXPECT_EQ(archive->Scalar("SELECT COUNT(*) FROM UserGroupInfo WHERE hUG=201"), 1);
  EXPECT_EQ(Members(201), (std::vector<int32_t>{101, 100}));
  EXPECT_TRUE(Members(200).empty());

  // Deleting: the row and every membership; 5 never.
  ASSERT_TRUE(users->DeleteUserGroup(201));
  EXPECT_EQ(archive->Scalar("SELECT COUNT(*) FROM UserGroupStruct WHERE hGroup=201 OR hUserGroup=201"), 0);
  ASSERT_TRUE(users->DeleteUserGroup(100));
  EXPECT_EQ(archive->Scalar("SELECT COUNT(*) FROM UserGroupStruct WHERE hUserGroup=100"), 0);
  EXPECT_FALSE(Load(*users, 100, boris));
  EXPECT_FALSE(users->DeleteUserGroup(5));
  // Without the administrators' group (or its Administrator in it) nobody
  // could administer the users any more.
  EXPECT_FALSE(users->DeleteUserGroup(VUsersDB::ADMINISTRATORS_GROUP));
  EXPECT_FALSE(users->RemoveFromGroup(VUsersDB::ADMINISTRATORS_GROUP, VUsersDB::GROUP_TREE_ROOT));
  EXPECT_FALSE(users->MoveMember(5, VUsersDB::ADMINISTRATORS_GROUP, 200));
  bool administrator = false;
  ASSERT_TRUE(users->IsAdministrator(5, administrator));
  EXPECT_TRUE(administrator);
  EXPECT_FALSE(users->DeleteUserGroup(100)) << "gone";
  EXPECT_EQ(Members(VUsersDB::ALL_USERS_GROUP), (std::vector<int32_t>{5, 101}));
}

// Every change answers its cause: the refusal the client is to see, or the
// database failure (1, with the driver's message), never a bare false that
// the caller can only guess from.
TEST_P(UsersDBTest, ChangesAnswerTheirCause) {
  MakeSmallTree();
  struct Case {
    const char* what;
    std::function<VStoreResult()> change;
    int32_t code;
  };
  const Case refusals[] = {
      {"into group 2", [&] { return users->AddToGroup(100, VUsersDB::ALL_USERS_GROUP); }, 600},
      {"a group as a member", [&] { return users->AddToGroup(201, 200); }, 600},
      {"no such member", [&] { return users->MoveMember(999, 200, 201); }, 600},
      {"5 leaves group 1", [&] { return users->RemoveFromGroup(5, 1); }, 600},
      {"5 deleted", [&] { return users->DeleteUserGroup(5); }, 600},
      {"5 changed by another", [&] { return users->UpdateUser(NewRow(5, "Администратор"), 100); }, 600},
      {"the reserved name", [&] { return users->AddUserGroup(NewRow(300, VUsersDB::kAdministratorName)); }, 600},
      {"a taken name", [&] { return users->RenameUserGroup(NewRow(100, "Анна")); }, 206},
      {"a taken name changed", [&] { return users->UpdateUser(NewRow(100, "Анна"), 100); }, 206},
  };
  for (const Case& c : refusals) EXPECT_EQ(c.change().Code(), c.code) << c.what;

  cache.Clear();
  archive->Exec("ALTER TABLE UserGroupInfo RENAME TO Unreadable");
  int32_t handle = 0;
  const Case failures[] = {
      {"add", [&] { return users->AddToGroup(100, 201); }, 1},
      {"move", [&] { return users->MoveMember(100, 200, 201); }, 1},
      {"remove", [&] { return users->RemoveFromGroup(100, 200); }, 1},
      {"delete", [&] { return users->DeleteUserGroup(100); }, 1},
      {"update", [&] { return users->UpdateUser(NewRow(100, "Борис-2"), 100); }, 1},
      {"rename", [&] { return users->RenameUserGroup(NewRow(100, "Борис-2")); }, 1},
      {"new row", [&] { return users->AddUserGroup(NewRow(300, "Вера")); }, 1},
      {"password", [&] { return users->SetPassword(100, "Пароль-1"); }, 1},
      {"new handle", [&] { return users->GenerateUserGroupHandle(handle); }, 1},
  };
  for (const Case& c : failures) {
    const VStoreResult result = c.change();
    EXPECT_EQ(result.Code(), c.code) << c.what;
    EXPECT_FALSE(result.Text().empty()) << c.what;
  }
  archive->Exec("ALTER TABLE Unreadable RENAME TO UserGroupInfo");
  EXPECT_EQ(archive->Scalar("SELECT COUNT(*) FROM UserGroupStruct WHERE hGroup=200 AND hUserGroup=100"), 1)
      << "a failed move removed nothing";
}

TEST_P(UsersDBTest, UpdatesAndRenames) {
  MakeSmallTree();
  VUserGroupInfo info = NewRow(100, "Борис");
  VFixedText::Set(info.Descr, "O'Brien | отдел");
  VFixedText::Set(info.EMail, "boris@example.org");
  info.Priority = 3;
  ASSERT_TRUE(users->UpdateUser(info, 100));
  VCacheUserInfo boris;
  ASSERT_TRUE(Load(*users, 100, boris));
  EXPECT_EQ(boris.Descr, "O'Brien | отдел") << "stored as typed";
  EXPECT_EQ(boris.EMail, "boris@example.org");
  EXPECT_EQ(boris.Priority, 3);

  // Another user's name: 206, nothing changed.
  VFixedText::Set(info.Name, "Анна");
  EXPECT_EQ(users->UpdateUser(info, 100).Code(), ERR_USER_EXISTS);
  EXPECT_EQ(users->RenameUserGroup(info).Code(), ERR_USER_EXISTS);
  // Row 5 only by 5; the reserved name for nobody else.
  VUserGroupInfo admin = NewRow(5, VUsersDB::kAdministratorName);
  EXPECT_FALSE(users->UpdateUser(admin, 100));
  EXPECT_TRUE(users->UpdateUser(admin, 5));
  EXPECT_FALSE(users->RenameUserGroup(admin));
  EXPECT_FALSE(users->RenameUserGroup(NewRow(100, VUsersDB::kAdministratorName)));
  EXPECT_FALSE(users->AddUserGroup(NewRow(300, VUsersDB::kAdministratorName)));
  ASSERT_TRUE(users->RenameUserGroup(NewRow(100, "Борис Петрович")));
  ASSERT_TRUE(Load(*users, 100, boris));
  EXPECT_EQ(boris.Name, "Борис Петрович") << "the cache entry was invalidated";
}

TEST_P(UsersDBTest, NewHandlesAreFreeAndTheDrawingIsBounded) {
  // The first pair gives 5 (taken), then 0 and 2 (never), then 0x10003.
  std::vector<int> draws = {0, 5, 0, 0, 0, 2, 1, 3};
  size_t next = 0;
  users->SetRandomSource([&] { return next < draws.size() ? draws[next++] : 0; });
  int32_t handle = 0;
  ASSERT_TRUE(users->GenerateUserGroupHandle(handle));
  EXPECT_EQ(handle, (1 << 16) + 3);

  // Draws that never give a usable handle end with 210.
  users->SetRandomSource([] { return 0; });
  EXPECT_EQ(users->GenerateUserGroupHandle(handle).Code(), ERR_NO_USER_HANDLE);

  // A database that fails answers its failure at once (not 210 after a
  // thousand draws).
  users->SetRandomSource({});
  archive->db.Done();
  EXPECT_EQ(users->GenerateUserGroupHandle(handle).Code(), ERR_DATABASE);
  VCacheUserInfo record;
  bool found = true;
  EXPECT_EQ(users->LoadUserByName("Администратор", record, found).Code(), ERR_DATABASE)
      << "a database failure is no unknown user";
  EXPECT_FALSE(found);
}

// The password check on records loaded from the database: the three forms,
// the empty-password rule, expiry with its online message.
TEST_P(UsersDBTest, PasswordCheck) {
  VPasswordHash idea;
  idea.SetPassword("idea-pass");
  const std::string modern = VStoredPassword::MakeModern("modern-pass");
  ASSERT_TRUE(users->AddUserGroup(NewRow(110, "plain")));
  ASSERT_TRUE(users->AddUserGroup(NewRow(111, "idea")));
  ASSERT_TRUE(users->AddUserGroup(NewRow(112, "modern")));
  archive->Exec("UPDATE UserGroupInfo SET Password='  plain-pass ', PasswordEncrypted=NULL WHERE hUG=110");
  archive->Exec("UPDATE UserGroupInfo SET Password='" + idea.GetStoredText() + "', PasswordEncrypted=1 WHERE hUG=111");
  archive->Exec("UPDATE UserGroupInfo SET Password='" + modern + "', PasswordEncrypted=2 WHERE hUG=112");
  ASSERT_TRUE(users->SetPassword(112, "modern-pass"));  // the store rewrites it in the same form

  VRegKey security(std::string(kServerRegistryRoot) + "Security");
  const time_t now = time(nullptr);
  VCacheUserInfo::CheckEnv env{security, log, 1, Online(), now};
  struct Case {
    const char* name;
    const char* typed;
    int32_t verdict;
  } cases[] = {
      {"plain", "plain-pass", 0},   {"plain", " plain-pass ", VCacheUserInfo::kWrongPassword},
      {"idea", "idea-pass", 0},     {"idea", "idea-pasS", VCacheUserInfo::kWrongPassword},
      {"modern", "modern-pass", 0}, {"modern", "modern-pas", VCacheUserInfo::kWrongPassword},
      {"Администратор", "", 0},     {"Администратор", "x", VCacheUserInfo::kWrongPassword},
  };
  for (const Case& c : cases) {
    VCacheUserInfo record;
    ASSERT_TRUE(LoadByName(*users, c.name, record));
    EXPECT_EQ(record.CheckPassword(c.typed, env), c.verdict) << c.name << " / " << c.typed;
  }
  const auto refusals = log.Records();
  ASSERT_FALSE(refusals.empty());
  EXPECT_EQ(refusals.back().number, 208u);
  EXPECT_EQ(refusals.back().text, GetErrorTextForLanguage(208, 1));
  for (const auto& r : refusals) EXPECT_EQ(r.text.find("pas"), std::string::npos) << "no password in a record";

  // "Enable empty password" 0: the empty typed password is refused with 212
  // even where the stored one is empty.
  security.SetDWORD("Enable empty password", 0);
  VCacheUserInfo admin;
  ASSERT_TRUE(Load(*users, 5, admin));
  EXPECT_EQ(admin.CheckPassword("", env), VCacheUserInfo::kEmptyPassword);
  security.SetDWORD("Enable empty password", 1);

  // Expiry: a period of 30 days and a password set 31 days ago opens the
  // account with 213 and leaves the user one online message per check.
  archive->Exec("UPDATE UserGroupInfo SET PasswordCreatingDate='2020-01-01 12:00:00' WHERE hUG=112");
  cache.Clear();
  VCacheUserInfo aged;
  ASSERT_TRUE(Load(*users, 112, aged));
  struct tm created = {};
  created.tm_year = 120;
  created.tm_mon = 0;
  created.tm_mday = 1;
  created.tm_hour = 12;
  const time_t setAt = timegm(&created);  // the date is kept in UTC
  VCacheUserInfo::CheckEnv later{security, log, 1, Online(), setAt + 31 * 86400};
  EXPECT_EQ(aged.CheckPassword("modern-pass", later), 0) << "no period set";
  security.SetDWORD("Password Expired Period", 30);
  VCacheUserInfo::CheckEnv early{security, log, 1, Online(), setAt + 29 * 86400};
  EXPECT_EQ(aged.CheckPassword("modern-pass", early), 0);
  EXPECT_EQ(aged.CheckPassword("modern-pass", later), VCacheUserInfo::kPasswordExpired);
  EXPECT_TRUE(log.Has(LOG_ERROR, 213));
  VCacheUserInfo::CheckEnv before{security, log, 1, Online(), setAt - 60};
  EXPECT_EQ(aged.CheckPassword("modern-pass", before), VCacheUserInfo::kPasswordExpired) << "a date in the future";
  EXPECT_EQ(aged.CheckPassword("wrong", later), VCacheUserInfo::kWrongPassword) << "no message for a wrong one";
  int32_t waiting = 0;
  ASSERT_TRUE(messages->GetMessageCount(112, waiting));
  EXPECT_EQ(waiting, 2);
  VOnlineMessage notice;
  bool found = false;
  ASSERT_TRUE(messages->PopMessage(112, notice, found));
  ASSERT_TRUE(found);
  EXPECT_EQ(notice.hAuthor, 5);
  EXPECT_EQ(notice.MessageText,
            "Время действия Вашего пароля истекло. Для смены пароля используйте команду меню Сервис-Свойства "
            "пользователя.");
  security.SetDWORD("Password Expired Period", 0);
}

// A member list or a tree whose read failed is never kept as the truth:
// once the memberships read again, the members are there, and a tree that
// could not be read whole is refused rather than shown in part.
TEST_P(UsersDBTest, AFailedMemberReadIsNotServedFromTheCacheAfterwards) {
  VSecurityCache security;
  users->SetSecurityCache(&security);
  MakeSmallTree();
  archive->Exec("ALTER TABLE UserGroupStruct RENAME TO Unreadable");
  std::vector<int32_t> list;
  EXPECT_FALSE(users->GetMembers(200, list));
  VSimpleArray<ShortUserGroupInfo> entries;
  VSimpleArray<VUserGroupStruct> links;
  const VStoreResult tree = users->BuildUserTree(VUsersDB::GROUP_TREE_ROOT, entries, links);
  EXPECT_EQ(tree.Code(), 1);
  EXPECT_EQ(entries.GetSize(), 0);
  EXPECT_EQ(links.GetSize(), 0);
  archive->Exec("ALTER TABLE Unreadable RENAME TO UserGroupStruct");
  EXPECT_EQ(Members(200), (std::vector<int32_t>{100, 201}));
  EXPECT_TRUE(users->BuildUserTree(VUsersDB::GROUP_TREE_ROOT, entries, links).IsOk());
  EXPECT_EQ(entries.GetSize(), 12);
  users->SetSecurityCache(nullptr);
}

// The date a password was set is written in UTC and read back as UTC,
// whatever the server's time zone: an age of a period less an hour has not
// expired, a period and an hour has.
TEST(PasswordAge, IsCountedInUtcWhateverTheTimeZone) {
  const char* saved = std::getenv("TZ");
  const std::string previous = saved != nullptr ? saved : "";
  for (const char* zone : {"UTC-10", "UTC+7", "UTC0"}) {
    setenv("TZ", zone, 1);
    tzset();
    const time_t now = 1700000000;
    auto utc = [](time_t at) {
      struct tm fields {};
      gmtime_r(&at, &fields);
      TIMESTAMP_STRUCT ts{};
      SystemTimeToTimestamp(VClock::FromTm(fields), ts);
      return ts;
    };
    EXPECT_FALSE(VCacheUserInfo::HasExpired(utc(now - 2 * 86400 + 3600), 2, now)) << zone;
    EXPECT_TRUE(VCacheUserInfo::HasExpired(utc(now - 2 * 86400 - 3600), 2, now)) << zone;
  }
  if (saved != nullptr)
    setenv("TZ", previous.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

INSTANTIATE_TEST_SUITE_P(Databases, UsersDBTest, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
