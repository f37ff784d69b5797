// The user and group commands (300-312) through the command dispatch on both
// databases: the reads, the Administrator creating, renaming, moving and
// deleting users and groups (with a new user's personal class and folders),
// a plain user refused every change of others with 600 and nothing changed,
// the password change with its policy and exemptions, and names too long
// for their fields ending the session.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/VRegKey.h"
#include "cache/VCacheFolderInfo.h"
#include "db/VDBStatement.h"
#include "store/VFolderCaller.h"
#include "store/VFolderRecords.h"
#include "net/VIOException.h"
#include "store/VCacheUserInfo.h"
#include "store/VStoredPassword.h"
#include "store/VUsersDB.h"
#include "support/CommandHarness.h"
#include "support/RequestBytes.h"
#include "wire/ShortUserGroupInfo.h"
#include "wire/VFixedText.h"
#include "wire/VUserGroupInfo.h"
#include "wire/VUserGroupStruct.h"

namespace {

// A parameterised suite that runs each user and group command through a CommandHarness on every
// database backend in kBackends. SetUp seeds a plain user (100) and a group (200) beside the rows
// the harness already holds, then logs in as user 5. Run sends a command and turns the reply's
// status into 0 or an error code. Add, Info and StoredPassword build on Run or on a direct SQL
// read. Each test checks the reply bytes, then the rows through Scalar and the session's log
// records through LoggedNumber, so a refusal is proven to have changed nothing.
constexpr int32_t kPlainUser = 100;
constexpr int32_t kGroup = 200;

using Request = RequestBytes;

// Copies sizeof(T) bytes from a reply offset instead of casting the pointer, so unaligned offsets
// work; when the slice runs past the reply, the expectation fails and no bytes are copied.
template <class T>
T RawOf(CommandHarness::ReplyReader& reply, size_t at) {
  T value;
  EXPECT_LE(at + sizeof value, reply.Bytes().size());
  if (at + sizeof value <= reply.Bytes().size()) std::memcpy(&value, reply.Bytes().data() + at, sizeof value);
  return value;
}

// The fixture is built once per test and per backend, so the seeded rows and the login start fresh
// in every test.
class UserCommands : public ::testing::TestWithParam<DbBackend> {
 protected:
  void SetUp() override {
    // Skips the whole test when this backend is not available, before any harness is made.
    SKIP_WITHOUT_BACKEND(GetParam());
    h = std::make_unique<CommandHarness>(GetParam().file);
    // FullName is one blank, which the 300 read turns into the login name. hSecurity 7 is the
    // value the plain user's own 303 must keep.
    Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type,hSecurity,FullName) VALUES (" +
         std::to_string(kPlainUser) + ",'Иванов','',0,0,0,7,' ')");
    Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (" +
         std::to_string(kGroup) + ",'Бухгалтерия','',0,1,0)");
    // Every test starts as the Administrator; tests that act as the plain user switch with
    // LoginAs.
    LoginAs(5);
  }
  void LoginAs(int32_t user) { h->LoginAs(user); }
  void Exec(const std::string& sql) { h->Exec(sql); }
  long Scalar(const std::string& sql) { return h->Scalar(sql); }
  // Reads the status int first. Status 1 gives 0; any other status reads the next int as the error
  // code. Callers that need the payload take a fresh reader from h->Reply() and skip the status
  // int again.
  int32_t Run(int32_t code, const std::vector<unsigned char>& request = {}) {
    h->Run(code, request);
    auto reply = h->Reply();
    const int32_t status = reply.Int();
    return status == 1 ? 0 : reply.Int();
  }
  // Scans the log records of the latest command for the given number. Refusals are checked this
  // way, because the reply only carries the code.
  bool LoggedNumber(uint32_t number) {
    for (const auto& r : h->Logged())
      if (r.number == number) return true;
    return false;
  }
  // 305 as the session's user; the new handle, or 0 with the error in *code.
  int32_t Add(int32_t parent, const std::string& name, int32_t isGroup, int32_t* code = nullptr) {
    // An error returns at once with no handle, so the out code is the only trace of the refusal.
    const int32_t error = Run(305, Request().Int(parent).Text(name).Int(isGroup));
    if (code != nullptr) *code = error;
    if (error != 0) return 0;
    auto reply = h->Reply();
    // Skips the status; the new handle is the second int of the reply.
    reply.Int();
    return reply.Int();
  }
  VUserGroupInfo Info(int32_t handle) {
    EXPECT_EQ(Run(301, Request().Int(handle)), 0);
    auto reply = h->Reply();
    // The record starts right after the 4-byte status.
    return RawOf<VUserGroupInfo>(reply, 4);
  }
  // Reads the Password column straight from the database, past every cache, so tests see the
  // stored form rather than what a command sends back.
  std::string StoredPassword(int32_t handle) {
    VDBStatement statement(h->host.objects.GetDatabase().GetConnection());
    statement.Prepare(("SELECT Password FROM UserGroupInfo WHERE hUG=" + std::to_string(handle)).c_str());
    char text[256] = {};
    statement.BindCol(1, SQL_C_CHAR, text, sizeof text);
    statement.Execute();
    statement.Fetch();
    return text;
  }

  std::unique_ptr<CommandHarness> h;
};

TEST_P(UserCommands, ReadsNamesRecordsMembersAndTheTree) {
  struct Case {
    int32_t handle;
    int32_t code;
    const char* shown;
  } names[] = {{0, 210, ""},
               {2, 0, "Все пользователи"},
               {5, 0, "Администратор"},
               {kPlainUser, 0, "Иванов"},  // a full name of one blank shows the login name
               {987654, 0, ""}};
  // Only successful reads carry a name. Handle 987654 still succeeds with an empty name here,
  // while 301 refuses it.
  for (const Case& c : names) {
    EXPECT_EQ(Run(300, Request().Int(c.handle)), c.code) << c.handle;
    if (c.code != 0) continue;
    auto reply = h->Reply();
    reply.Int();
    EXPECT_EQ(reply.String(), c.shown) << c.handle;
  }

  // A password is stored and the user cache cleared, so the 301 read below sees it and proves the
  // reply leaves it out.
  Exec("UPDATE UserGroupInfo SET Password='secret' WHERE hUG=5");
  h->host.objects.GetUserCache().Clear();
  const VUserGroupInfo admin = Info(5);
  EXPECT_EQ(admin.hUG, 5);
  EXPECT_EQ(VFixedText::Get(admin.Name), "Администратор");
  EXPECT_EQ(VFixedText::Get(admin.Password), "") << "a record is sent without its password";
  EXPECT_EQ(Run(301, Request().Int(987654)), ERR_USER_NOT_FOUND);

  // -1: the all-users group first, then the groups by name.
  ASSERT_EQ(Run(302, Request().Int(-1)), 0);
  auto reply = h->Reply();
  reply.Int();
  // Expects three groups: all users, then Администраторы (1) and Бухгалтерия (200), as the sort
  // comment below states.
  ASSERT_EQ(reply.Int(), 3);
  std::vector<int32_t> handles;
  // Entries start after the status and the count (8 bytes) and are read at a 272-byte stride.
  for (size_t i = 0; i < 3; ++i) handles.push_back(RawOf<ShortUserGroupInfo>(reply, 8 + i * 272).hUG);
  EXPECT_EQ(handles, (std::vector<int32_t>{2, 1, kGroup}));  // Администраторы < Бухгалтерия
  // Group 1's member list holds only the Administrator.
  ASSERT_EQ(Run(302, Request().Int(1)), 0);
  reply = h->Reply();
  reply.Int();
  ASSERT_EQ(reply.Int(), 1);
  const auto member = RawOf<ShortUserGroupInfo>(reply, 8);
  EXPECT_EQ(member.hUG, 5);
  EXPECT_STREQ(member.DisplayName, "Администратор");

  // The tree: depth first from the root, the all-users group and its users first.
  ASSERT_EQ(Run(311), 0);
  reply = h->Reply();
  reply.Int();
  const int32_t entries = reply.Int();
  ASSERT_GE(entries, 5);
  // The link table follows the entries. With 5 entries it starts at 8 + 5 * 272 = 1368: its count,
  // then 8-byte links, so the second link sits at linksAt + 12.
  const size_t linksAt = 8 + static_cast<size_t>(entries) * 272;
  EXPECT_EQ(RawOf<int32_t>(reply, linksAt), entries);
  const auto first = RawOf<VUserGroupStruct>(reply, linksAt + 4);
  // A top link has hGroup -1; the first one is the all-users group.
  EXPECT_EQ(first.hGroup, -1);
  EXPECT_EQ(first.hUserGroup, 2);
  const auto second = RawOf<VUserGroupStruct>(reply, linksAt + 12);
  EXPECT_EQ(second.hGroup, 2);

  struct Find {
    const char* name;
    int32_t handle;
  } finds[] = {{"Администратор", 5}, {"Иванов", kPlainUser}, {"Никто", 0}, {"иванов' OR '1'='1", 0}};
  for (const Find& f : finds) {
    ASSERT_EQ(Run(312, Request().Text(f.name)), 0);
    reply = h->Reply();
    reply.Int();
    EXPECT_EQ(reply.Int(), f.handle) << f.name;
  }
}

TEST_P(UserCommands, AddingAUserMakesItsClassAndFolders) {
  // The name is sent with blanks on both sides to check the trimming.
  const int32_t user = Add(kGroup, "  Петров  ", 0);
  ASSERT_NE(user, 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserGroupStruct WHERE hGroup=200 AND hUserGroup=" + std::to_string(user)), 1);
  const VUserGroupInfo info = Info(user);
  EXPECT_EQ(VFixedText::Get(info.Name), "Петров") << "blanks are trimmed";
  EXPECT_EQ(info.AsGroup, 0);
  // The personal folder is made under folder 3 and named after the user.
  const int32_t personal = Scalar("SELECT hFolder FROM FolderInfo WHERE hParentFolder=3 AND Name='Петров'");
  ASSERT_GT(personal, 0);
  EXPECT_EQ(Scalar("SELECT Type FROM FolderInfo WHERE hFolder=" + std::to_string(personal)), 10);
  struct Sub {
    int32_t folder;
    const char* name;
    int type;
  } subs[] = {{info.hWorkingFolder.GetValue(), "Личное", 22},
              {info.hSearchFolder.GetValue(), "Поиск", 42},
              {info.hRecentListFolder.GetValue(), "Часто используемые", 74}};
  for (const Sub& s : subs) {
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM FolderInfo WHERE hFolder=" + std::to_string(s.folder) +
                     " AND hParentFolder=" + std::to_string(personal) + " AND Name='" + s.name +
                     "' AND Type=" + std::to_string(s.type)),
              1)
        << s.name;
  }
  // The personal folder's security class is a new class named Личный plus the user's name.
  const long cls = Scalar("SELECT hSecurity FROM FolderInfo WHERE hFolder=" + std::to_string(personal));
  EXPECT_EQ(
      Scalar("SELECT COUNT(*) FROM SecurityClassInfo WHERE Name='Личный Петров' AND hSecClass=" + std::to_string(cls)),
      1);
  // The group's member list shows the new user at once.
  ASSERT_EQ(Run(302, Request().Int(kGroup)), 0);
  auto reply = h->Reply();
  reply.Int();
  EXPECT_EQ(reply.Int(), 1);

  // Under the root a group is made whatever is-group says: no row, no folders.
  const long folders = Scalar("SELECT COUNT(*) FROM FolderInfo");
  // Parent -1 is the root; isGroup 0 is still sent.
  const int32_t group = Add(-1, "Склад", 0);
  ASSERT_NE(group, 0);
  EXPECT_EQ(Info(group).AsGroup, 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserGroupStruct WHERE hUserGroup=" + std::to_string(group)), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM FolderInfo"), folders);
}

TEST_P(UserCommands, RefusedNamesAndParentsCreateNothing) {
  struct Case {
    int32_t parent;
    const char* name;
    int32_t code;
  } cases[] = {
      {kGroup, "", 209},
      {kGroup, "   ", 209},
      {kGroup, "a/b", 209},
      {kGroup, "..", 209},
      {kGroup, "x\"y", 209},
      {kGroup, "Иванов", 206},
      {kGroup, "Администратор", 206},
      {kPlainUser, "Новый", 201},  // a user is no parent
      {987654, "Новый", 201},
  };
  // Row and folder counts are taken before the refusals so they can be compared after them.
  const long rows = Scalar("SELECT COUNT(*) FROM UserGroupInfo");
  const long folders = Scalar("SELECT COUNT(*) FROM FolderInfo");
  for (const Case& c : cases) {
    int32_t code = 0;
    EXPECT_EQ(Add(c.parent, c.name, 0, &code), 0) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
    // Each refused add also leaves its own error number in the log.
    EXPECT_TRUE(LoggedNumber(static_cast<uint32_t>(c.code))) << c.name;
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserGroupInfo"), rows);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM FolderInfo"), folders);

  // Renames: the reserved name and the Administrator are refused without a
  // record; a taken name is 206 (the session logs what the store answered);
  // an invalid one 209; a missing row 201.
  struct Rename {
    int32_t handle;
    const char* name;
    int32_t code;
    bool logs;
  } renames[] = {{kPlainUser, "Администратор", 600, false},
                 {5, "Другой", 600, false},
                 {kPlainUser, "Бухгалтерия", 206, true},
                 {kPlainUser, "a:b", 209, true},
                 {987654, "Новый", 201, true}};
  for (const Rename& r : renames) {
    EXPECT_EQ(Run(304, Request().Int(r.handle).Text(r.name)), r.code) << r.name;
    // The first renames expect an empty log right after the add loop logged records, which holds
    // only because Logged() covers the latest command alone.
    EXPECT_EQ(!h->Logged().empty(), r.logs) << r.name;
  }
  // No rename took effect: the plain user and the Administrator keep their names.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserGroupInfo WHERE Name='Иванов'"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserGroupInfo WHERE Name='Администратор' AND hUG=5"), 1);
}

TEST_P(UserCommands, AdministratorRenamesMovesAndDeletes) {
  const int32_t user = Add(kGroup, "Сидоров", 0);
  ASSERT_NE(user, 0);
  // The personal folder's record is cached before the rename, as a listing leaves it.
  const int32_t personal = Scalar("SELECT hFolder FROM FolderInfo WHERE Name='Сидоров' AND hParentFolder=3");
  // Loads the personal folder through the folder record cache as user 5. The first call fills the
  // cache, so the second call shows whether the rename dropped the old entry.
  auto cachedName = [&] {
    VFolderCaller caller;
    VCacheFolderInfo record;
    EXPECT_TRUE(h->host.objects.GetFolderRecords().Load(VFolderHandle(personal), 5, 0, false, caller, record));
    return std::string(record.Name);
  };
  EXPECT_EQ(cachedName(), "Сидоров");
  // The blanks around the new name are trimmed, as on add.
  ASSERT_EQ(Run(304, Request().Int(user).Text(" Сидорова ")), 0);
  EXPECT_EQ(cachedName(), "Сидорова") << "the folder caches forget the old name";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserGroupInfo WHERE Name='Сидорова'"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM FolderInfo WHERE Name='Сидорова' AND hParentFolder=3"), 1)
      << "the personal folder follows the name";

  const std::string pair = " FROM UserGroupStruct WHERE hUserGroup=" + std::to_string(user);
  // 307 adds without a test for an existing row; 306 moves one row.
  ASSERT_EQ(Run(307, Request().Int(user).Int(0).Int(1)), 0);
  ASSERT_EQ(Run(307, Request().Int(user).Int(0).Int(1)), 0);
  // Two identical rows now link the user to group 1.
  EXPECT_EQ(Scalar("SELECT COUNT(*)" + pair + " AND hGroup=1"), 2);
  EXPECT_EQ(Run(307, Request().Int(kGroup).Int(0).Int(1)), 600) << "groups are not added";
  EXPECT_EQ(Run(307, Request().Int(user).Int(0).Int(2)), 600) << "nothing is added to all users";
  // Moving from group 200 to group 1 drops the 200 row and adds one more row to group 1, so group
  // 1 now has three.
  ASSERT_EQ(Run(306, Request().Int(user).Int(kGroup).Int(1)), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*)" + pair + " AND hGroup=200"), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*)" + pair + " AND hGroup=1"), 3);
  // Removing from group 1 deletes all three duplicate rows at once.
  ASSERT_EQ(Run(308, Request().Int(user).Int(1)), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*)" + pair), 0);
  EXPECT_EQ(Run(308, Request().Int(5).Int(1)), 600) << "the Administrator stays an administrator";

  // The tree sent before a change is built again after it.
  ASSERT_EQ(Run(311), 0);
  // The tree's size before the delete is kept to prove a later 311 rebuilds it.
  const size_t before = h->Reply().Bytes().size();
  ASSERT_EQ(Run(309, Request().Int(user)), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserGroupInfo WHERE hUG=" + std::to_string(user)), 0);
  // Folder 4 receives the deleted user's personal folder; the personal folder is found by its type
  // 10.
  EXPECT_EQ(Scalar("SELECT hParentFolder FROM FolderInfo WHERE Name='Сидорова' AND Type=10"), 4)
      << "the personal folder goes to the trash";
  ASSERT_EQ(Run(311), 0);
  // A smaller reply shows the tree no longer lists the deleted user.
  EXPECT_LT(h->Reply().Bytes().size(), before);
  EXPECT_EQ(Run(309, Request().Int(5)), 600);
}

TEST_P(UserCommands, PlainUserChangesOnlyTheirOwnRecord) {
  LoginAs(kPlainUser);
  const int32_t other = kGroup;
  // Each entry changes someone else's record or membership, including adding the plain user to a
  // group, which is also refused.
  const std::vector<std::pair<int32_t, std::vector<unsigned char>>> refused = {
      {304, Request().Int(other).Text("Касса")},
      {305, Request().Int(kGroup).Text("Новый").Int(0)},
      {306, Request().Int(kPlainUser).Int(2).Int(1)},
      {307, Request().Int(kPlainUser).Int(0).Int(1)},
      {308, Request().Int(5).Int(1)},
      {309, Request().Int(other)},
  };
  const long rows = Scalar("SELECT COUNT(*) FROM UserGroupInfo");
  for (const auto& [code, request] : refused) {
    EXPECT_EQ(Run(code, request), 600) << code;
    EXPECT_TRUE(LoggedNumber(600)) << code;
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserGroupInfo"), rows);
  // Only one membership row exists, so none of the refused moves or adds wrote a row.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserGroupStruct"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserGroupInfo WHERE Name='Бухгалтерия'"), 1);

  // 303 on another record is refused; on the user's own it keeps the class.
  VUserGroupInfo info;
  VFixedText::Set(info.Name, "Бухгалтерия-2");
  info.AsGroup = 1;
  // The body is passed as raw bytes of the record, right after the target handle.
  EXPECT_EQ(Run(303, Request().Int(other).Bytes(&info, sizeof info)), 600);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserGroupInfo WHERE Name='Бухгалтерия'"), 1);
  info = VUserGroupInfo();
  VFixedText::Set(info.Name, "Иванов");
  VFixedText::Set(info.FullName, "Иван Иванов");
  VFixedText::Set(info.Password, "sneaked");
  info.hSecurity = 1;
  info.hWorkingFolder = VFolderHandle(55);
  info.Priority = 3;
  // The plain user's own record is accepted, but only some fields are written, as the checks below
  // show.
  ASSERT_EQ(Run(303, Request().Int(kPlainUser).Bytes(&info, sizeof info)), 0);
  const std::string row = " FROM UserGroupInfo WHERE hUG=100";
  // The class stays 7 although 1 was sent; Priority 3 is stored.
  EXPECT_EQ(Scalar("SELECT hSecurity" + row), 7);
  EXPECT_EQ(Scalar("SELECT Priority" + row), 3);
  // The full name is stored; the sent password is not.
  EXPECT_EQ(Scalar("SELECT COUNT(*)" + row + " AND FullName='Иван Иванов' AND Password=''"), 1);
  // The working folder sent (55) is not taken; COALESCE lets a NULL column compare too.
  EXPECT_NE(Scalar("SELECT COALESCE(hWorkingFolder,-1)" + row), 55);

  // The Administrator's row changes only by the Administrator's own session.
  LoginAs(5);
  // The plain user becomes a member of group 1. The cache is cleared so the next login sees the
  // membership.
  Exec("INSERT INTO UserGroupStruct (hGroup,hUserGroup) VALUES (1,100)");
  h->host.objects.GetUserCache().Clear();
  LoginAs(kPlainUser);
  info = VUserGroupInfo();
  VFixedText::Set(info.Name, "Администратор");
  VFixedText::Set(info.FullName, "Чужой");
  // As a member of group 1 the user is still refused on the Administrator's row, which stays
  // unchanged.
  EXPECT_EQ(Run(303, Request().Int(5).Bytes(&info, sizeof info)), 600);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserGroupInfo WHERE hUG=5 AND FullName='Администратор'"), 1);
  // As an administrator the same user may set another user's class.
  info = VUserGroupInfo();
  VFixedText::Set(info.Name, "Бухгалтерия");
  info.AsGroup = 1;
  info.hSecurity = 1;
  // The same membership does allow the group's class to be set to 1.
  EXPECT_EQ(Run(303, Request().Int(kGroup).Bytes(&info, sizeof info)), 0);
  EXPECT_EQ(Scalar("SELECT hSecurity FROM UserGroupInfo WHERE hUG=200"), 1);
  // A new name must be valid and free, for users and groups alike.
  struct Rename {
    int32_t handle;
    int32_t asGroup;
    const char* name;
    int32_t code;
  } names[] = {{kGroup, 1, "Иванов", 206},
               {kGroup, 1, "Администратор", 206},
               {kPlainUser, 0, "Бухгалтерия", 206},
               {kPlainUser, 0, "a|b", 209},
               {kGroup, 1, "", 209}};
  for (const Rename& r : names) {
    info = VUserGroupInfo();
    VFixedText::Set(info.Name, r.name);
    info.AsGroup = r.asGroup;
    EXPECT_EQ(Run(303, Request().Int(r.handle).Bytes(&info, sizeof info)), r.code) << r.name;
  }
  // None of the invalid or taken names replaced the two existing names.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserGroupInfo WHERE Name IN ('Иванов','Бухгалтерия')"), 2);
}

TEST_P(UserCommands, PasswordChanges) {
  VRegKey& security = h->host.objects.GetSecurityKey();
  // With a minimum of 6, "abc" (3 characters) is refused and "Пароль-1" is accepted.
  security.SetDWORD("Minimum password length", 6);
  auto change = [&](int32_t user, const std::string& old, const std::string& fresh) {
    return Run(310, Request().Int(user).Text(old).Text(fresh));
  };
  // Clears the user cache before every check so the record comes from the store and reflects the
  // latest write.
  auto opens = [&](int32_t user, const std::string& typed) {
    VCacheUserInfo record;
    h->host.objects.GetUserCache().Clear();
    bool found = false;
    EXPECT_TRUE(h->host.objects.GetUsers().LoadUser(user, record, found));
    EXPECT_TRUE(found);
    return record.MatchesPassword(typed);
  };

  // A plain user: own password (0 stands for it); another's is refused.
  LoginAs(kPlainUser);
  EXPECT_EQ(change(0, "", "abc"), 211) << "too short";
  EXPECT_TRUE(LoggedNumber(211));
  // Handle 5 is another user for this session, so it is refused whatever the new password.
  EXPECT_EQ(change(5, "", "longenough"), 600);
  ASSERT_EQ(change(0, "", "Пароль-1"), 0);
  EXPECT_TRUE(opens(kPlainUser, "Пароль-1"));
  // The new password is stored in the Argon2id form, and the column never holds the plain text.
  EXPECT_EQ(Scalar("SELECT PasswordEncrypted FROM UserGroupInfo WHERE hUG=100"), VStoredPassword::kArgon2id);
  EXPECT_EQ(StoredPassword(kPlainUser).find("Пароль-1"), std::string::npos);
  // A wrong old password answers 207, while the log holds 208 from the check itself.
  EXPECT_EQ(change(0, "wrong-old", "Пароль-2"), 207);
  EXPECT_TRUE(LoggedNumber(208)) << "the check logs its own record";
  // No log record may hold the new password that was refused.
  for (const auto& r : h->Logged()) EXPECT_EQ(r.text.find("Пароль-2"), std::string::npos);
  EXPECT_TRUE(opens(kPlainUser, "Пароль-1"));

  // An administrator sets another user's password with any old one, but
  // the Administrator's own only from the Administrator's session.
  LoginAs(5);
  // The Administrator's old password ("anything") is not checked when changing another user's
  // password.
  ASSERT_EQ(change(kPlainUser, "anything", "Пароль-3"), 0);
  EXPECT_TRUE(opens(kPlainUser, "Пароль-3"));
  // Even as a member of group 1, the plain user may not change the Administrator's password.
  Exec("INSERT INTO UserGroupStruct (hGroup,hUserGroup) VALUES (1,100)");
  LoginAs(kPlainUser);
  EXPECT_EQ(change(5, "", "Пароль-4"), 600);
  LoginAs(5);
  ASSERT_EQ(change(5, "", "Админ-1"), 0);
  // For the Administrator's own password the old one is checked, so a wrong guess gets 207 and the
  // password stays Админ-1.
  EXPECT_EQ(change(5, "guess", "Админ-2"), 207);
  EXPECT_TRUE(opens(5, "Админ-1"));

  // Empty new passwords: stored in the new form when allowed, else 212.
  ASSERT_EQ(change(kPlainUser, "", ""), 0);
  EXPECT_TRUE(opens(kPlainUser, ""));
  EXPECT_EQ(Scalar("SELECT PasswordEncrypted FROM UserGroupInfo WHERE hUG=100"), VStoredPassword::kArgon2id);
  security.SetDWORD("Enable empty password", 0);
  // With empty passwords disabled, the same change now answers 212.
  EXPECT_EQ(change(kPlainUser, "", ""), 212);
  // A plain empty stored password still lets its user set a new one.
  Exec("UPDATE UserGroupInfo SET Password='', PasswordEncrypted=0 WHERE hUG=100");
  Exec("DELETE FROM UserGroupStruct WHERE hUserGroup=100");
  h->host.objects.GetUserCache().Clear();
  LoginAs(kPlainUser);
  ASSERT_EQ(change(0, "", "Пароль-5"), 0);
  EXPECT_TRUE(opens(kPlainUser, "Пароль-5"));
  // Turns empty passwords back on before the last check, so an unknown handle is refused with 600
  // and not for its empty old password.
  security.SetDWORD("Enable empty password", 1);
  EXPECT_EQ(Run(310, Request().Int(987654).Text("").Text("Пароль-6")), 600);
}

TEST_P(UserCommands, TextsOverTheirFieldEndTheSession) {
  // 255 characters is one more than the longest text that fits.
  const std::string tooLong(255, 'x');
  const std::vector<std::pair<int32_t, std::vector<unsigned char>>> cases = {
      {304, Request().Int(kPlainUser).Text(tooLong)},
      {305, Request().Int(kGroup).Text(tooLong).Int(0)},
      {310, Request().Int(0).Text(tooLong).Text("")},
      {310, Request().Int(0).Text("").Text(tooLong)},
  };
  // Calls the harness directly, because these commands end the session with a VIOException before
  // any reply exists to read.
  for (const auto& [code, request] : cases) EXPECT_THROW(h->Run(code, request), VIOException) << code;
  // 254 characters fit.
  EXPECT_EQ(Run(304, Request().Int(kPlainUser).Text(std::string(254, 'y'))), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserGroupInfo WHERE Name='Иванов'"), 0);
}

TEST_P(UserCommands, NoNameOrFullNamePassesForAnotherPrincipal) {
  // 303 as the plain user on their own row, 304 and 305 as the Administrator.
  enum Road { kOwnName, kOwnFullName, kRename, kAdd };
  struct Case {
    Road road;
    std::string text;
    int32_t code;
  } cases[] = {
      {kOwnName, "администратор", 206},
      {kOwnName, "Администратор ", 206},
      {kOwnName, "АДМИНИСТРАТОР", 206},
      {kOwnName, "Все пользователи", 206},
      {kOwnName, " бухгалтерия", 206},
      {kOwnName, "a\x98" "b", 209},
      {kOwnFullName, "Администратор", 206},
      {kOwnFullName, "администратор ", 206},
      {kOwnFullName, "ВСЕ ПОЛЬЗОВАТЕЛИ", 206},
      {kOwnFullName, "Бухгалтерия", 206},
      {kOwnFullName, "a\x98" "b", 209},
      {kRename, "администратор", 206},
      {kRename, "все пользователи", 206},
      {kRename, "БУХГАЛТЕРИЯ", 206},
      {kRename, "Ёлка\x98", 209},
      {kAdd, "АДМИНИСТРАТОР", 206},
      {kAdd, "Все Пользователи ", 206},
      {kAdd, "иванов", 206},
      {kAdd, "a\x98" "b", 209},
  };
  const long rows = Scalar("SELECT COUNT(*) FROM UserGroupInfo");
  // Runs 303 as the plain user on their own row, then logs back in as the Administrator so the
  // rename and add roads keep that session.
  auto own = [&](const std::string& name, const std::string& fullName) {
    LoginAs(kPlainUser);
    VUserGroupInfo info;
    VFixedText::Set(info.Name, name.c_str());
    VFixedText::Set(info.FullName, fullName.c_str());
    const int32_t code = Run(303, Request().Int(kPlainUser).Bytes(&info, sizeof info));
    LoginAs(5);
    return code;
  };
  for (const Case& c : cases) {
    int32_t code = -1;
    switch (c.road) {
      case kOwnName:
        code = own(c.text, "");
        break;
      case kOwnFullName:
        code = own("Иванов", c.text);
        break;
      case kRename:
        code = Run(304, Request().Int(kPlainUser).Text(c.text));
        break;
      case kAdd:
        Add(kGroup, c.text, 0, &code);
        break;
    }
    EXPECT_EQ(code, c.code) << c.road << " '" << c.text << "'";
    // After every refusal the plain user's row still has its seeded name and one-blank full name.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserGroupInfo WHERE hUG=100 AND Name='Иванов' AND FullName=' '"), 1)
        << c.road << " '" << c.text << "'";
  }
  // No add created a row.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserGroupInfo"), rows);

  // A user's own name in another case, and a full name that is the user's
  // own name or nobody's, are the user's to take.
  EXPECT_EQ(own("ИВАНОВ", "Иванов"), 0);
  // Both cases leave the name in upper case and the new full name stored.
  EXPECT_EQ(own("ИВАНОВ", "Иван Иванович"), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserGroupInfo WHERE hUG=100 AND Name='ИВАНОВ' AND "
                   "FullName='Иван Иванович'"),
            1);
}

// Each instance is named after its backend's name, so a failure shows which database ran.
INSTANTIATE_TEST_SUITE_P(Databases, UserCommands, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
