// The writes other stores make to a document's rows through their owners:
// card texts and type bits through the placement store (on its own or on the
// caller's transaction), the resolution flag that follows the resolutions,
// and the task links a document moved to the trash loses. What a caller's
// transaction wrote is seen by nobody before its commit and is gone when it
// is rolled back.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "db/MyDBException.h"
#include "db/VDBTransaction.h"
#include "store/DocumentFixture.h"
#include "store/VDocumentCards.h"
#include "store/VFolderCaller.h"
#include "store/VFolderRecords.h"
#include "store/VReconciliations.h"
#include "store/VServerMemoryCache.h"
#include "store/VTaskStore.h"

namespace {

constexpr int32_t kDocument = 700;
constexpr int32_t kOtherBit = 0x10000;

class DocumentRowOwners : public DocumentFixture {
 protected:
  void SetUp() override {
    DocumentFixture::SetUp();
    if (IsSkipped()) return;
    AddFolder(10, 0, 0);
    const StoredFile file = WriteStored("20240131/r.txt", "текст");
    AddDocumentWithFile(kDocument, 10, &file);
    Exec("UPDATE DocumentInfo SET Type=" + std::to_string(kOtherBit) + " WHERE hDocument=700");
  }

  // A column of the document's row as text ("<null>" for NULL), read on
  // another thread: in file mode a thread's own statements join its open
  // transaction, another thread sees only what was committed.
  std::string Committed(const std::string& column) {
    return std::async(std::launch::async, [&] { return Text(column); }).get();
  }
  std::string Text(const std::string& column) {
    VDBStatement st(db.GetConnection());
    st.Prepare(("SELECT " + column + " FROM DocumentInfo WHERE hDocument=700").c_str());
    char value[1024] = {};
    SQLLEN indicator = 0;
    st.BindCol(1, SQL_C_CHAR, value, sizeof value, &indicator);
    st.Execute();
    if (st.Fetch() != 0) return "<no row>";
    return indicator == SQL_NULL_DATA ? "<null>" : std::string(value);
  }
  long Type() { return Scalar("SELECT Type FROM DocumentInfo WHERE hDocument=700"); }
};

struct FaultOff {
  ~FaultOff() { VDBTransaction::SetCommitFault({}); }
};

using CardText = VDocumentPlacement::CardText;

// Every text lands in its column as typed.
TEST_P(DocumentRowOwners, CardTextsLandInTheirColumns) {
  const struct {
    CardText text;
    const char* column;
  } cases[] = {{CardText::Verdict, "Verdict"},          {CardText::Encoding, "Encoding"},
               {CardText::Description, "DocDescr"},     {CardText::CmdLineForRead, "CmdLineForRead"},
               {CardText::CmdLineForEdit, "CmdLineForEdit"}, {CardText::ShortComment, "ShortComment"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    const std::string value = std::string("it's ") + c.column + " 2";
    ASSERT_TRUE(placement.SetCardText(VDocumentHandle(kDocument), c.text, value, 1).IsOk());
    EXPECT_EQ(Committed(c.column), value);
  }
  // The encoding is also the code page, and only of the current version.
  EXPECT_EQ(Text("DocumentCodePage"), "it's Encoding 2");
  ASSERT_TRUE(placement.SetCardText(VDocumentHandle(kDocument), CardText::Encoding, "866", 2).IsOk());
  EXPECT_EQ(Text("Encoding"), "it's Encoding 2");
  EXPECT_EQ(Text("DocumentCodePage"), "it's Encoding 2");
  // A document without a row: nothing to write, no failure (as before).
  EXPECT_TRUE(placement.SetCardText(VDocumentHandle(9999), CardText::Verdict, "x", 0).IsOk());
}

TEST_P(DocumentRowOwners, TypeBitsKeepTheOthersAndStayUnwrittenWithoutACommit) {
  const VDocumentHandle document(kDocument);
  {
    VDBTransaction tx(db);
    ASSERT_TRUE(placement.SetTypeBitsOn(tx, document, 0x30, 0x10).IsOk());
    EXPECT_EQ(Committed("Type"), std::to_string(kOtherBit));
  }
  EXPECT_EQ(Type(), kOtherBit);
  {
    VDBTransaction tx(db);
    const int32_t typeEx = 7;
    ASSERT_TRUE(placement.SetTypeBitsOn(tx, document, 0x30, 0x10, &typeEx).IsOk());
    // A row that does not exist is no failure on a transaction: the flags
    // of tasks and parts may name a document that is gone.
    ASSERT_TRUE(placement.SetTypeBitsOn(tx, VDocumentHandle(9999), 0x30, 0x10).IsOk());
    tx.Commit();
  }
  EXPECT_EQ(Type(), kOtherBit | 0x10);
  EXPECT_EQ(Scalar("SELECT TypeEx FROM DocumentInfo WHERE hDocument=700"), 7);
  ASSERT_TRUE(placement.SetTypeBits(document, 0x10, 0).IsOk());
  EXPECT_EQ(Type(), kOtherBit);
  EXPECT_EQ(Scalar("SELECT TypeEx FROM DocumentInfo WHERE hDocument=700"), 7) << "no TypeEx given: kept";
  const VStoreResult missing = placement.SetTypeBits(VDocumentHandle(9999), 0x10, 0x10);
  EXPECT_EQ(missing.Code(), ERR_DOCUMENT_ROW_MISSING);
}

// The cards store writes its texts and bits through the placement store and
// still refuses what its columns cannot hold.
TEST_P(DocumentRowOwners, TheCardsStoreWritesThroughThePlacementStore) {
  VServerMemoryCache folderCache;
  VFolderRecords folders(db, folderCache, checks);
  VDocumentCards cards(db, folders, documentCache, placement);
  const VDocumentHandle document(kDocument);
  ASSERT_TRUE(cards.SetCardText(document, CardText::Verdict, "решено", 1).IsOk());
  EXPECT_EQ(Text("Verdict"), "решено");
  const std::string tooLong(VDocumentCards::MaxLength(CardText::ShortComment) + 1, 'x');
  const std::string comment = Text("ShortComment");
  EXPECT_EQ(cards.SetCardText(document, CardText::ShortComment, tooLong, 1).Code(), ERR_NAME_TOO_LONG);
  EXPECT_EQ(Text("ShortComment"), comment) << "the refused text is not written";
  const int32_t typeEx = 3;
  ASSERT_TRUE(cards.SetTypeBits(document, 0x4, 0x4, &typeEx).IsOk());
  EXPECT_EQ(Type(), kOtherBit | 0x4);
  EXPECT_EQ(cards.SetTypeBits(VDocumentHandle(9999), 0x4, 0x4, nullptr).Code(), ERR_DOCUMENT_ROW_MISSING);
  ASSERT_TRUE(cards.RenameDocument(document, "O'Brien").IsOk());
  EXPECT_EQ(Text("DocumentName"), "O'Brien");
  EXPECT_EQ(cards.RenameDocument(VDocumentHandle(9999), "x").Code(), ERR_DOCUMENT_ROW_MISSING);
}

// The rules a card must pass, and the registration number's test across the
// numbering tree: a number a document below holds is refused, and so is one
// whose test failed in the database (reported once, never let through). A
// folder with no counter above it tests against the whole archive: a
// document at home in a folder cut off from the tree (its parent row gone,
// or parents in a loop) holds its number too.
TEST_P(DocumentRowOwners, ACardBreakingARuleOrTakingANumberIsRefused) {
  AddFolder(30, -1, 0, VCacheFolderInfo::FOLDER_TYPE_REGNUM);  // the numbering root of 31
  AddFolder(31, 30, 0);
  AddDocument(701, 31, 0);
  Exec("UPDATE DocumentInfo SET RegNum='Р-1', Category=1 WHERE hDocument=701");
  AddFolder(40, 41, 0);  // 41 has no row
  AddFolder(42, 43, 0);
  AddFolder(43, 42, 0);
  AddDocument(702, 40, 0);
  AddDocument(703, 42, 0);
  Exec("UPDATE DocumentInfo SET RegNum='Р-3', Category=1 WHERE hDocument=702");
  Exec("UPDATE DocumentInfo SET RegNum='Р-4', Category=1 WHERE hDocument=703");
  VServerMemoryCache folderCache;
  VFolderRecords folders(db, folderCache, checks);
  VDocumentCards cards(db, folders, documentCache, placement);
  const auto card = [](const std::string& name, int32_t category, const std::string& number, int32_t folder = 31) {
    VDocumentInfo c;
    c.DocumentName = name;
    c.hParentFolder = VFolderHandle(folder);
    c.Created = TIMESTAMP_STRUCT{2024, 5, 6, 7, 8, 9, 0};
    c.Category = category;
    c.RegNum = number;
    return c;
  };
  const struct {
    VDocumentInfo card;
    int32_t code;
  } cases[] = {
      {card("a", 3, ""), 0},
      {card("a", 1, "Р-2"), 0},
      {card("a", 2, "Р-1"), 0},  // another category
      {card("a", 1, "Р-1"), ERR_CATEGORY_NUMBERING},
      {card("a", 1, ""), ERR_CATEGORY_NUMBERING},
      {card("a", 1, "Р-2", 10), 0},
      {card("a", 1, "Р-1", 10), ERR_CATEGORY_NUMBERING},
      {card("a", 1, "Р-3", 10), ERR_CATEGORY_NUMBERING},  // its folder's parent is gone
      {card("a", 1, "Р-4", 10), ERR_CATEGORY_NUMBERING},  // its folder's parents loop
      {card("a", 4, "Р-2"), ERR_BAD_REGISTRATION_TYPE},
      {card("", 3, ""), ERR_INVALID_DOCUMENT_NAME},
      {card(std::string(VDocumentCards::kMaxName + 1, 'x'), 3, ""), ERR_NAME_TOO_LONG},
  };
  for (const auto& c : cases) {
    VDocumentInfo checked = c.card;
    VFolderCaller caller(5, &reporter);
    EXPECT_EQ(cards.CheckDocumentCard(checked, 5, caller).Code(), c.code) << c.card.DocumentName << c.card.RegNum;
  }
  VDocumentInfo moved = card("a", 1, "Р-1");
  moved.hDocument = VDocumentHandle(701);
  VFolderCaller own(5, &reporter);
  EXPECT_TRUE(cards.CheckDocumentCard(moved, 5, own).IsOk()) << "a changed card keeps its own number";
  long named = -1;
  ASSERT_TRUE(cards.CountNamed(card("d", 3, ""), named, own).IsOk());
  EXPECT_EQ(named, 1);
  VDocumentInfo self = card("d", 3, "");
  self.hDocument = VDocumentHandle(701);
  ASSERT_TRUE(cards.CountNamed(self, named, own).IsOk());
  EXPECT_EQ(named, 0);

  // The folder walk fails: the number is not let through. (The card's
  // folder and its numbering root come from the cache the checks above
  // filled: only the walk from the holder's folder up to the root reads.)
  Exec("ALTER TABLE FolderInfo RENAME TO FolderInfoAway");
  VFolderCaller caller(5, &reporter);
  VDocumentInfo taken = card("a", 1, "Р-1");
  const VStoreResult refused = cards.CheckDocumentCard(taken, 5, caller);
  bool used = false;
  VFolderCaller direct(5, &reporter);
  const VFolderHandle root(30);
  const VStoreResult tested = cards.IsRegNumUsed("Р-1", 1, &root, VDocumentHandle(0), used, direct);
  Exec("ALTER TABLE FolderInfoAway RENAME TO FolderInfo");
  EXPECT_EQ(refused.Code(), ERR_CATEGORY_NUMBERING);
  EXPECT_EQ(caller.Code(), ERR_DATABASE) << "the failure was reported";
  EXPECT_TRUE(tested.IsReported());
  EXPECT_EQ(tested.Code(), ERR_DATABASE);
  EXPECT_TRUE(used);
}

// The flag follows the resolutions in their transaction: set with the first,
// kept while one is left, cleared with the last, other bits untouched; a Set
// whose commit fails leaves the rows and the flag as they were.
TEST_P(DocumentRowOwners, TheResolutionFlagFollowsTheRowsInTheirTransaction) {
  VReconciliations resolutions(db, documentCache, locks, placement);
  const VDocumentHandle document(kDocument);
  const TIMESTAMP_STRUCT date{2024, 3, 1, 12, 0, 0, 0};
  const int32_t flag = VReconciliations::DOCUMENT_TYPE_HAS_RESOLUTIONS;
  const auto set = [&](int32_t user, const std::string& text) {
    return resolutions.Set(document, user, text, date, VProtocolRow{user, "D700", "resolution", 1005}, reporter);
  };
  const auto rows = [&] { return Scalar("SELECT COUNT(*) FROM Reconciliations WHERE hDocument=700"); };

  ASSERT_TRUE(set(100, "да").IsOk());
  EXPECT_EQ(Type(), kOtherBit | flag);
  ASSERT_TRUE(set(101, "нет").IsOk());
  ASSERT_TRUE(set(100, "").IsOk());
  EXPECT_EQ(Type(), kOtherBit | flag) << "one resolution is left";
  {
    FaultOff off;
    VDBTransaction::SetCommitFault([] { return true; });
    const VStoreResult failed = set(101, "");
    EXPECT_TRUE(failed.IsDatabaseFailure());
  }
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(Type(), kOtherBit | flag) << "the failed withdrawal left the flag";
  ASSERT_TRUE(set(101, "").IsOk());
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(Type(), kOtherBit);
  {
    FaultOff off;
    VDBTransaction::SetCommitFault([] { return true; });
    EXPECT_TRUE(set(102, "позже").IsDatabaseFailure());
  }
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(Type(), kOtherBit) << "the failed resolution set no flag";
}

// A document moved to the trash loses the task links that name it (not
// those naming one of its versions or another document), with its other
// dependent rows, in one transaction.
TEST_P(DocumentRowOwners, ADocumentMovedToTheTrashLosesTheTaskLinksNamingIt) {
  const auto addTask = [&](int32_t task, const std::string& link) {
    Exec("INSERT INTO Tasks (hTask, TaskVersion, TaskName, TaskState, TaskLink) VALUES (" + std::to_string(task) +
         ",1,'t',1,'" + link + "')");
  };
  addTask(1, "D700");
  addTask(2, "D700");
  addTask(3, "D700-V1");
  addTask(4, "D7000");
  const auto links = [&](const std::string& link) {
    return Scalar("SELECT COUNT(*) FROM Tasks WHERE TaskLink='" + link + "'");
  };
  {
    FaultOff off;
    VDBTransaction::SetCommitFault([] { return true; });
    EXPECT_FALSE(placement.DeleteDocumentDependents(VDocumentHandle(kDocument), reporter));
  }
  EXPECT_EQ(links("D700"), 2) << "a failed clearing keeps the links";
  ASSERT_TRUE(placement.DeleteDocumentDependents(VDocumentHandle(kDocument), reporter));
  EXPECT_EQ(links("D700"), 0);
  EXPECT_EQ(links(""), 2);
  EXPECT_EQ(links("D700-V1"), 1);
  EXPECT_EQ(links("D7000"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Tasks"), 4) << "the task rows stay";

  // On the caller's transaction: nothing without its commit.
  addTask(5, "D700");
  {
    VDBTransaction tx(db);
    ASSERT_TRUE(VTaskStore::ClearDocumentLinksOn(tx, VDocumentHandle(kDocument)).IsOk());
  }
  EXPECT_EQ(links("D700"), 1);
}

INSTANTIATE_TEST_SUITE_P(Databases, DocumentRowOwners, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
