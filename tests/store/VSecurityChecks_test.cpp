#include "store/VSecurityChecks.h"

#include <gtest/gtest.h>

#include "SecurityFixture.h"
#include "wire/VPrincipals.h"
#include "wire/VURL.h"

namespace {

constexpr int32_t kUser = 77;
constexpr int32_t kOther = 78;
constexpr int32_t kGroup = 40;

// The masks the commands pass.
constexpr int32_t kMasks[] = {8, 9, 10, 12, 24, 32, 40, 64, 72, 74, 136, 520};

}  // namespace

class SecurityChecks : public SecurityFixture {
 protected:
  void SetUp() override {
    SecurityFixture::SetUp();
    if (IsSkipped()) return;
    // 100 below the root inherits the default class; 101 has a class of its
    // own (set per case), 102 inherits it; 103 hangs below no folder.
    AddFolder(100, 0, 0);
    AddFolder(101, 100, 0);
    AddFolder(102, 101, 0);
    AddFolder(103, -1, 0);
    AddDocument(1, 102, 0);  // inherits through its folder
    AddDocument(2, 102, 0);  // a class of its own (set per case)
    AddDocument(3, 100, 0);  // the default class
    AddDocument(4, 103, 0);  // no class at all
  }
  // Gives folder 101 and document 2 the class and forgets what was cached.
  void UseClass(int32_t handle) {
    Exec("UPDATE FolderInfo SET hSecurity=" + std::to_string(handle) + " WHERE hFolder=101");
    Exec("UPDATE DocumentInfo SET hSecurity=" + std::to_string(handle) + " WHERE hDocument=2");
    cache.ClearObjectClasses();
    cache.ClearClassesAndRights();
  }
  bool Folder(int32_t folder, int32_t user, int32_t mask) {
    return checks.CheckFolderRight(VFolderHandle(folder), user, mask, false, nullptr);
  }
  bool Document(int32_t document, int32_t user, int32_t mask) {
    return checks.CheckDocumentRight(VDocumentHandle(document), user, mask, nullptr);
  }
};

TEST_P(SecurityChecks, EveryMaskOnOwnInheritedAndDefaultClasses) {
  int32_t handle = 1000;
  for (int32_t mask : kMasks) {
    // The user holds exactly the mask's rights.
    VSecClassInfo exact(++handle, "exact");
    for (int index = 0; index < VSecRights::kCount; ++index)
      if ((mask & VSecRights::RightIndexToFlag(index)) != 0)
        exact.AddRight(VSecRights::RightIndexToFlag(index), kUser, 1);
    ASSERT_TRUE(store.CreateSecClass(handle, exact));
    UseClass(handle);
    EXPECT_TRUE(Folder(101, kUser, mask)) << "own class, mask " << mask;
    EXPECT_TRUE(Folder(102, kUser, mask)) << "inherited, mask " << mask;
    EXPECT_TRUE(Document(1, kUser, mask)) << "inherited through the folder, mask " << mask;
    EXPECT_TRUE(Document(2, kUser, mask)) << "own class, mask " << mask;
    EXPECT_FALSE(Folder(101, kOther, mask)) << "not named, mask " << mask;
    EXPECT_FALSE(Document(1, kOther, mask)) << "not named, mask " << mask;
    // The default class lets every user view and open, nothing else.
    const bool viewOrOpen = mask == 8 || mask == 24;
    EXPECT_EQ(Folder(100, kUser, mask), viewOrOpen) << "default class, mask " << mask;
    EXPECT_EQ(Document(3, kUser, mask), viewOrOpen) << "default class, mask " << mask;
    EXPECT_FALSE(Folder(103, kUser, mask)) << "no class, mask " << mask;
    EXPECT_FALSE(Document(4, kUser, mask)) << "no class, mask " << mask;

    // One right of the mask missing refuses it.
    for (int index = 0; index < VSecRights::kCount; ++index) {
      const int32_t bit = VSecRights::RightIndexToFlag(index);
      if ((mask & bit) == 0) continue;
      VSecClassInfo lacking(++handle, "lacking");
      for (int other = 0; other < VSecRights::kCount; ++other)
        if (VSecRights::RightIndexToFlag(other) != bit) lacking.AddRight(VSecRights::RightIndexToFlag(other), kUser, 1);
      ASSERT_TRUE(store.CreateSecClass(handle, lacking));
      EXPECT_FALSE(checks.CheckRight(handle, kUser, mask, false, nullptr)) << "mask " << mask << " without " << bit;
    }
  }
  // A document's own class wins over its folder's.
  AddClass(900, {{8, kOther, 1}});
  Exec("UPDATE DocumentInfo SET hSecurity=900 WHERE hDocument=2");
  cache.ClearObjectClasses();
  EXPECT_TRUE(Document(2, kOther, 8));
  EXPECT_FALSE(Document(1, kOther, 8));
}

TEST_P(SecurityChecks, DenyBeatsAllowAndOnePrincipalMustHoldTheWholeMask) {
  AddMember(kGroup, kUser);
  // Allowed view and open, the group denied open: refused, whatever the order.
  AddClass(10, {{8, kUser, 1}, {16, kUser, 1}, {16, kGroup, -1}});
  AddClass(11, {{16, kGroup, -1}, {16, kUser, 1}, {8, kUser, 1}});
  EXPECT_FALSE(checks.CheckRight(10, kUser, 24, false, nullptr));
  EXPECT_FALSE(checks.CheckRight(11, kUser, 24, false, nullptr));
  EXPECT_TRUE(checks.CheckRight(10, kUser, 8, false, nullptr)) << "the deny is of another right";
  // Create inside needs RONCN and RONV from one principal.
  AddClass(12, {{1, kUser, 1}, {8, kGroup, 1}});
  EXPECT_FALSE(checks.CheckRight(12, kUser, 9, false, nullptr));
  AddClass(13, {{1, kUser, 1}, {8, kUser, 1}});
  EXPECT_TRUE(checks.CheckRight(13, kUser, 9, false, nullptr));
  // The all-users group reaches every user; a group of a group too.
  AddClass(14, {{8, VPrincipals::ALL_USERS_GROUP, 1}, {16, VPrincipals::ALL_USERS_GROUP, 1}});
  EXPECT_TRUE(checks.CheckRight(14, kOther, 24, false, nullptr));
  AddMember(41, kGroup);
  cache.ClearAll();  // memberships changed
  AddClass(15, {{8, 41, 1}, {16, 41, 1}});
  EXPECT_TRUE(checks.CheckRight(15, kUser, 24, false, nullptr));
  EXPECT_FALSE(checks.CheckRight(99999, kUser, 8, false, nullptr)) << "no such class";

  int8_t rights[10];
  ASSERT_TRUE(checks.GetCachedRightsVector(10, kUser, rights));
  EXPECT_EQ(rights[3], 1) << "RONV";
  EXPECT_EQ(rights[4], -1) << "RONO: a deny of any principal";
  EXPECT_EQ(rights[0], 0);
}

TEST_P(SecurityChecks, TheAdministratorPassesEveryObjectCheck) {
  const int32_t admin = VPrincipals::ADMINISTRATOR_USER;
  AddFolder(200, 0, 0, VSecuredObjects::FOLDER_TYPE_SYSTEM | VSecuredObjects::FOLDER_TYPE_NO_CREATE);
  for (int32_t mask : kMasks) {
    EXPECT_TRUE(Folder(103, admin, mask)) << mask;
    EXPECT_TRUE(Document(4, admin, mask)) << mask;
    EXPECT_TRUE(Folder(200, admin, mask)) << "folder type refusals too, mask " << mask;
  }
  EXPECT_FALSE(checks.CheckRight(0, admin, 8, false, nullptr)) << "class 0 refuses everyone";
  EXPECT_TRUE(checks.CheckRight(1, admin, 8, false, nullptr));
}

TEST_P(SecurityChecks, FolderTypesRefuseTheirRights) {
  AddClass(30, {{1, kUser, 1}, {2, kUser, 1}, {4, kUser, 1}, {8, kUser, 1}});
  AddFolder(201, 0, 30, VSecuredObjects::FOLDER_TYPE_NO_CREATE);
  AddFolder(202, 0, 30, VSecuredObjects::FOLDER_TYPE_SYSTEM);
  AddFolder(203, 0, 30, VSecuredObjects::FOLDER_TYPE_NO_DELETE);
  struct Case {
    int32_t folder, mask;
    bool allowed;
    int32_t code;
  } cases[] = {
      {201, 9, false, 600}, {201, 10, true, 0},    {202, 10, false, 600}, {202, 12, false, 314},
      {202, 9, true, 0},    {203, 10, false, 600}, {203, 12, true, 0},
  };
  for (const Case& c : cases) {
    int32_t refusal = 0;
    RecordingHandler session;
    EXPECT_EQ(checks.CheckFolderRight(VFolderHandle(c.folder), kUser, c.mask, false, &session, &refusal), c.allowed)
        << c.folder << " mask " << c.mask;
    EXPECT_EQ(refusal, c.code) << c.folder << " mask " << c.mask;
    if (c.code != 0) {
      EXPECT_TRUE(session.Has(LOG_QUIET, static_cast<uint32_t>(c.code))) << "code set, no event";
    }
    EXPECT_FALSE(session.Has(LOG_ERROR, 600));
  }
}

TEST_P(SecurityChecks, RefusalsAreLoggedAsThePartsSay) {
  AddClass(40, {{8, kUser, 1}});
  UseClass(40);
  RecordingHandler session;
  EXPECT_FALSE(checks.CheckDocumentRight(VDocumentHandle(2), kOther, 8, &session));
  EXPECT_TRUE(session.Records().empty()) << "a refused view writes nothing";
  EXPECT_FALSE(checks.CheckDocumentRight(VDocumentHandle(2), kOther, 24, &session));
  ASSERT_EQ(session.Records().size(), 1u);
  EXPECT_EQ(session.Records()[0].type, LOG_ERROR);
  EXPECT_EQ(session.Records()[0].number, 600u);
  EXPECT_FALSE(session.Records()[0].text.empty());
  // A cached refusal is refused again, unlogged by the cache.
  RecordingHandler report;
  VSecuredObjects::Document record;
  record.hDocument = 2;
  EXPECT_FALSE(checks.CheckDocumentRecordRight(record, kOther, 8, true, &report));
  EXPECT_EQ(report.Records().size(), 1u) << "with report: the record check's own record";

  // A folder check with report sets the code without an event.
  RecordingHandler folder;
  int32_t refusal = 0;
  EXPECT_FALSE(checks.CheckObjectRight(VURL("F101"), kOther, 24, true, &folder, &refusal));
  EXPECT_EQ(refusal, 600);
  EXPECT_FALSE(folder.Has(LOG_ERROR, 600));
  EXPECT_TRUE(checks.CheckObjectRight(VURL("P101-D2"), kUser, 8, true, &folder));
  EXPECT_FALSE(checks.CheckObjectRight(VURL("U77"), kUser, 8, true, &folder));
}

TEST_P(SecurityChecks, AChangeIsSeenByTheNextCheck) {
  AddClass(50, {{8, kUser, 1}, {16, kUser, 1}});
  UseClass(50);
  ASSERT_TRUE(Document(1, kUser, 24));
  ASSERT_TRUE(Document(1, kUser, 24));  // now from the cache

  // A list changed: the cached "allowed" goes with the clear that follows.
  bool changed = false;
  ASSERT_TRUE(store.SetRightList(50, VSecRights::RONO, {{kUser, -1}}, changed).IsOk());
  cache.ClearClassesAndRights();
  EXPECT_FALSE(Document(1, kUser, 24));

  // A membership: the new group's deny is seen after the clear of everything.
  ASSERT_TRUE(store.SetRightList(50, VSecRights::RONO, {{kUser, 1}, {kGroup, -1}}, changed).IsOk());
  cache.ClearClassesAndRights();
  ASSERT_TRUE(Document(1, kUser, 24));
  AddMember(kGroup, kUser);
  cache.ClearAll();
  EXPECT_FALSE(Document(1, kUser, 24));

  // A folder's class: the documents below follow.
  AddClass(51, {{8, kOther, 1}});
  ASSERT_FALSE(Document(1, kOther, 8));
  Exec("UPDATE FolderInfo SET hSecurity=51 WHERE hFolder=102");
  cache.ClearObjectClasses();
  EXPECT_TRUE(Document(1, kOther, 8));
  EXPECT_EQ(checks.GetDocumentSecurity(VDocumentHandle(1), 0), 51);
}

// A class without a row refuses, and says so from the cache until classes
// change; a database failure decides nothing that outlives it.
TEST_P(SecurityChecks, AClassWithoutARowRefusesUntilClassesChange) {
  UseClass(60);  // no such class
  EXPECT_FALSE(Document(1, kUser, 8));
  EXPECT_FALSE(Document(2, kUser, 8));
  const long statements = g_SqlStatementCount.load();
  EXPECT_FALSE(Document(1, kUser, 8));
  EXPECT_FALSE(Document(2, kUser, 8));
  EXPECT_EQ(g_SqlStatementCount.load(), statements);

  AddClass(60, {{8, kUser, 1}});
  cache.ClearClassesAndRights();
  EXPECT_TRUE(Document(1, kUser, 8));

  UseClass(61);
  Exec("ALTER TABLE SecurityClassInfo RENAME TO SecurityClassInfoAway");
  EXPECT_FALSE(Document(1, kUser, 8));
  Exec("ALTER TABLE SecurityClassInfoAway RENAME TO SecurityClassInfo");
  AddClass(61, {{8, kUser, 1}});
  EXPECT_TRUE(Document(1, kUser, 8));
}

TEST_P(SecurityChecks, ParentLinksThatGoRoundEndAsARefusal) {
  AddFolder(300, 301, 0);
  AddFolder(301, 300, 0);
  AddDocument(30, 300, 0);
  EXPECT_EQ(checks.GetFolderSecurity(VFolderHandle(300)), 0);
  EXPECT_FALSE(Folder(300, kUser, 8));
  EXPECT_FALSE(Document(30, kUser, 8));
  // The root's class is the default one, whatever it names.
  Exec("UPDATE FolderInfo SET hSecurity=777 WHERE hFolder=0");
  EXPECT_EQ(checks.GetFolderSecurity(VFolderHandle(0)), VPrincipals::DEFAULT_SECURITY_CLASS);
}

INSTANTIATE_TEST_SUITE_P(Databases, SecurityChecks, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });
