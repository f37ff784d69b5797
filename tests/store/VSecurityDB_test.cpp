#include "store/VSecurityDB.h"

#include <gtest/gtest.h>

#include "SecurityFixture.h"
#include "base/ErrorCodes.h"
#include "db/MyDBException.h"
#include "db/VDBTransaction.h"
#include "wire/VPrincipals.h"

namespace {

// A class with an entry in every list: principal 100 + position, allow on
// even positions, deny on odd ones; and a second entry in RONMove.
VSecClassInfo FullClass(int32_t handle, const std::string& name) {
  VSecClassInfo record(handle, name);
  for (int index = 0; index < VSecRights::kCount; ++index)
    record.AddRight(VSecRights::kMemberBits[index], 100 + index, index % 2 == 0 ? 1 : -1);
  record.AddRight(VSecRights::RONMove, 7, 1);
  return record;
}

}  // namespace

using SecurityDB = SecurityFixture;

TEST_P(SecurityDB, ClassesAreCreatedLoadedChangedAndDeletedWithAllTenLists) {
  VSecClassInfo written = FullClass(0, "Класс 'отдела'");
  ASSERT_TRUE(store.CreateSecClass(4711, written));
  EXPECT_EQ(written.hSecClass, 4711);
  EXPECT_EQ(RightRows(4711), 11);
  VSecClassInfo loaded;
  ASSERT_TRUE(store.LoadSecClassInfo(4711, loaded));
  EXPECT_EQ(loaded, written);

  VSecClassVectorInfo list;
  ASSERT_TRUE(store.ListSecClasses(list).IsOk());
  ASSERT_EQ(list.GetSize(), 2u);  // the default class and this one
  bool listed = false;
  for (size_t i = 0; i < list.GetSize(); ++i)
    listed = listed || (list.GetAt(i).hSecClass == 4711 && std::string(list.GetAt(i).Name) == "Класс 'отдела'");
  EXPECT_TRUE(listed);

  // One list replaced (the same list again writes nothing), then all of
  // them; the name changed.
  const VSecRightList onlyEight{{8, 1}, {9, -1}};
  EXPECT_TRUE(VSecurityDB::IsRightListChanged(*loaded.GetRightList(VSecRights::RONV), onlyEight));
  EXPECT_FALSE(VSecurityDB::IsRightListChanged(onlyEight, VSecRightList{{9, -1}, {8, 1}}));
  bool changed = false;
  ASSERT_TRUE(store.SetRightList(4711, VSecRights::RONV, onlyEight, changed).IsOk());
  EXPECT_TRUE(changed);
  ASSERT_TRUE(store.SetRightList(4711, VSecRights::RONV, VSecRightList{{9, -1}, {8, 1}}, changed).IsOk());
  EXPECT_FALSE(changed);
  *written.GetRightList(VSecRights::RONV) = onlyEight;
  ASSERT_TRUE(store.LoadSecClassInfo(4711, loaded));
  EXPECT_EQ(loaded, written);
  VSecClassInfo replaced(4711, "other");
  replaced.AddRight(VSecRights::RONSIGN, 3, -1);
  {
    VDBTransaction transaction(db);
    store.ReplaceRightRowsOn(transaction, replaced);
    transaction.Commit();
  }
  ASSERT_TRUE(store.RenameExistingSecClass(4711, "other").IsOk());
  ASSERT_TRUE(store.LoadSecClassInfo(4711, loaded));
  EXPECT_EQ(loaded, replaced);
  EXPECT_EQ(RightRows(4711), 1);

  ASSERT_TRUE(store.RemoveSecClass(4711).IsOk());
  EXPECT_FALSE(store.LoadSecClassInfo(4711, loaded));
  EXPECT_EQ(RightRows(4711), 0);
  EXPECT_TRUE(reporter.Records().empty()) << "a missing class is no failure to report";

  // Ten empty lists: the class row alone.
  VSecClassInfo empty(0, "empty");
  ASSERT_TRUE(store.CreateSecClass(12, empty));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SecurityClassInfo WHERE hSecClass=12"), 1);
  EXPECT_EQ(RightRows(12), 0);
  EXPECT_TRUE(store.RemoveSecClass(0).IsOk()) << "handle 0 deletes nothing and succeeds";
}

TEST_P(SecurityDB, PersonalClassOfAUser) {
  int32_t handle = 0;
  ASSERT_TRUE(store.CreatePersonalSecClass(77, "petrov", handle));
  EXPECT_NE(handle, 0);
  VSecClassInfo record;
  ASSERT_TRUE(store.LoadSecClassInfo(handle, record));
  EXPECT_EQ(record.GetName(), "Личный petrov");
  EXPECT_EQ(RightRows(handle), 9);
  for (int32_t bit : {1, 32, 2, 16, 4, 8}) EXPECT_EQ(record.CheckPrincipalRights(77, bit), 1) << bit;
  for (int32_t bit : {64, 128, 256, 512}) EXPECT_EQ(record.CheckPrincipalRights(77, bit), 0) << bit;
  EXPECT_EQ(record.CheckPrincipalRights(VPrincipals::ADMINISTRATORS_GROUP, 16 | 8 | 32), 1);
  EXPECT_EQ(record.CheckPrincipalRights(VPrincipals::ADMINISTRATORS_GROUP, 1), 0);

  ASSERT_TRUE(store.CreatePersonalSecClass(78, std::string(300, 'u'), handle));
  ASSERT_TRUE(store.GetSecClass(handle, record).IsOk());
  EXPECT_EQ(record.GetName().size(), 255u);
}

// A database that cannot read the classes: the personal class answers the
// failure once, and no draw of a handle goes on to report it again.
TEST_P(SecurityDB, APersonalClassOnAFailingDatabaseAnswersTheFailureOnce) {
  Exec("ALTER TABLE SecurityClassInfo RENAME TO Away");
  int32_t handle = 0;
  const VStoreResult result = store.CreatePersonalSecClass(79, "sidorov", handle);
  Exec("ALTER TABLE Away RENAME TO SecurityClassInfo");
  EXPECT_EQ(result.Code(), ERR_DATABASE);
  EXPECT_TRUE(reporter.Records().empty()) << "the caller logs the result";
  EXPECT_EQ(RightRows(handle), 0);
}

TEST_P(SecurityDB, AFailureInTheMiddleOfAWriteLeavesTheDatabaseAsItWas) {
  VSecClassInfo original = FullClass(0, "original");
  ASSERT_TRUE(store.CreateSecClass(500, original));
  // The eighth table of the walk goes away: every write of all ten lists
  // fails after seven tables were written.
  Exec("ALTER TABLE RONSIGN RENAME TO RONSIGN_AWAY");

  VSecClassInfo fresh = FullClass(0, "fresh");
  EXPECT_EQ(store.CreateSecClass(501, fresh).Code(), ERR_DATABASE);
  EXPECT_TRUE(reporter.Records().empty()) << "the caller logs the result";
  EXPECT_THROW(
      {
        VDBTransaction transaction(db);
        store.ReplaceRightRowsOn(transaction, FullClass(500, "changed"));
        transaction.Commit();
      },
      MyDBException);
  EXPECT_EQ(store.RemoveSecClass(500).Code(), ERR_DATABASE);

  Exec("ALTER TABLE RONSIGN_AWAY RENAME TO RONSIGN");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SecurityClassInfo WHERE hSecClass=501"), 0);
  EXPECT_EQ(RightRows(501), 0);
  VSecClassInfo loaded;
  ASSERT_TRUE(store.LoadSecClassInfo(500, loaded));
  EXPECT_EQ(loaded, original);
  // The connection works on in automatic commit.
  ASSERT_TRUE(store.RenameExistingSecClass(500, "renamed").IsOk());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SecurityClassInfo WHERE Name='renamed'"), 1);
}

TEST_P(SecurityDB, HandleDrawsAreBounded) {
  int draws = 0;
  store.SetRandomSource([&draws] { return ++draws % 2 == 0 ? 1 : 0; });  // always (0 << 16) + 1 = 1
  int32_t handle = 0;
  EXPECT_EQ(store.NewSecClassHandle(handle).Code(), ERR_INTERNAL) << "class 1 exists: every draw is taken";
  EXPECT_EQ(draws, 2 * VSecurityDB::kMaxHandleDraws);

  store.SetRandomSource([] { return 3; });
  ASSERT_TRUE(store.NewSecClassHandle(handle).IsOk());
  EXPECT_EQ(handle, (3 << 16) + 3);

  // A database that fails ends the draws at the first one, with the failure.
  draws = 0;
  store.SetRandomSource([&draws] { return ++draws; });
  db.Done();
  EXPECT_EQ(store.NewSecClassHandle(handle).Code(), ERR_DATABASE);
  EXPECT_EQ(draws, 2);
  EXPECT_TRUE(reporter.Records().empty()) << "the caller logs the result";
}

TEST_P(SecurityDB, PrincipalsOfAUserEndEvenWhenMembershipsGoRound) {
  AddMember(40, 77);
  AddMember(41, 40);
  AddMember(40, 41);  // 41 is also a member of 40: a circle
  AddMember(42, 77);
  std::vector<int32_t> principals;
  ASSERT_TRUE(store.GetPrincipals(77, principals));
  EXPECT_EQ(principals, (std::vector<int32_t>{77, VPrincipals::ALL_USERS_GROUP, 40, 41, 40, 42}));
}

INSTANTIATE_TEST_SUITE_P(Databases, SecurityDB, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });
