// The security commands (600-606, 611-619) through the command dispatch on
// both databases: classes made, copied, renamed, changed and deleted by an
// administrator; a plain user refused every change with 600 and nothing
// changed; objects given rights of their own, assigned a class, made to
// inherit again and reset below a folder (a link cycle included); the
// reports of one principal's rights over all objects and the rights written
// back; and failures in the middle of a change leaving every row as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cache/VSecurityCache.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "session/VProcessObjects.h"
#include "store/VObjectSecurity.h"
#include "store/VSecurityChecks.h"
#include "store/VServerMemoryCache.h"
#include "support/CommandHarness.h"
#include "support/RequestBytes.h"
#include "wire/VFolderHandle.h"
#include "wire/VPrincipals.h"
#include "wire/VSecClassInfo.h"
#include "wire/VSecObjectInfo.h"
#include "wire/VSecRights.h"

namespace {

using Request = RequestBytes;

constexpr int32_t kUser = 100;    // a plain user, member of kGroup
constexpr int32_t kGroup = 200;
constexpr int32_t kOther = 101;   // a plain user in no group
constexpr int32_t kFolderA = 10;  // in "Документы" (2)
constexpr int32_t kFolderB = 11;  // in "Документы"
constexpr int32_t kFolderC = 12;  // in A
constexpr int32_t kDocA = 20;     // at home in A
constexpr int32_t kDocC = 21;     // at home in C
constexpr int32_t kDocB = 22;     // at home in B

// One entry of a class's rights: bit selects which of the VSecRights::kCount lists it goes into,
// principal is the user or group handle, and right is the value stored for that principal. The
// tests use 1, 0 and -1.
struct Entry {
  int32_t bit, principal, right;
};

// Builds a record that holds only rights. Its handle is 0 and its name is fixed, and AddRight
// files each entry under its bit's list. For example, Lists({}) yields a record whose every list
// is empty.
VSecClassInfo Lists(std::initializer_list<Entry> entries) {
  VSecClassInfo record(0, "ignored");
  for (const Entry& e : entries) record.AddRight(e.bit, e.principal, e.right);
  return record;
}

// Writes a class as the commands read it: the handle, the name, then for each of the kCount lists
// a count followed by (principal, right) pairs. For example, Lists({{RONV, kUser, 1}}) yields
// count 1 and the pair (100, 1) in RONV's slot and count 0 in every other slot. The same request
// is returned, so a class can follow a Key.
Request& PutClass(Request& r, const VSecClassInfo& record) {
  r.Int(record.hSecClass).Text(record.GetName());
  for (int i = 0; i < VSecRights::kCount; ++i) {
    const VSecRightList& list = record.MemberList(i);
    r.Int(static_cast<int32_t>(list.size()));
    for (const VSecRightStruct& e : list) r.Int(e.hUserGroup).Int(e.UGRight);
  }
  return r;
}

// An object key travels as a fixed 64-byte field. strncpy copies at most 63 characters, so the
// last byte stays zero and a longer key is cut. For example, "D20" becomes 'D', '2', '0' followed
// by 61 zero bytes.
Request Key(const std::string& key) {
  char bytes[64] = {};
  std::strncpy(bytes, key.c_str(), sizeof bytes - 1);
  return Request().Bytes(bytes, sizeof bytes);
}

// Keys are a type letter followed by the handle: D(20) gives "D20" and F(10) gives "F10". OwnClass
// and the commands choose the table by that first letter.
std::string D(int32_t document) { return "D" + std::to_string(document); }
std::string F(int32_t folder) { return "F" + std::to_string(folder); }

// Each test runs once for every entry of kBackends and is skipped where that database is not
// available.
class SecurityCommands : public ::testing::TestWithParam<DbBackend> {
 protected:
  // Seeds two users and a group (100 is a member of 200, 101 of nothing), folders A and B under
  // folder 2 with C under A, and one document at home in each folder. Every object starts with
  // hSecurity 0, meaning no class of its own. The caches are cleared after the direct inserts so
  // that the checks read these rows, and the administrator is logged in last so every test starts
  // with full rights.
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    h = std::make_unique<CommandHarness>(GetParam().file);
    Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (100,'Иванов','',0,0,0)");
    Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (101,'Петров','',0,0,0)");
    Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (200,'Отдел','',0,1,0)");
    Exec("INSERT INTO UserGroupStruct (hGroup,hUserGroup) VALUES (200,100)");
    AddFolder(kFolderA, 2, "A");
    AddFolder(kFolderB, 2, "B");
    AddFolder(kFolderC, kFolderA, "C");
    AddDocument(kDocA, kFolderA, "Приказ");
    AddDocument(kDocC, kFolderC, "Счёт");
    AddDocument(kDocB, kFolderB, "Отчёт");
    ClearCaches();
    h->LoginAs(VPrincipals::ADMINISTRATOR_USER);
  }

  void Exec(const std::string& sql) { h->Exec(sql); }
  long Scalar(const std::string& sql) { return h->Scalar(sql); }
  // The object security layer keeps what it has read. Every test that writes class columns with
  // plain SQL calls this afterwards; without it, Effective and Can could still answer from the old
  // rows.
  void ClearCaches() { h->host.objects.GetObjectSecurity().ClearCaches(); }
  // A folder needs both its info row and a FolderStruct row with AsLink 0 giving its home parent.
  // Without the struct row the folder would not appear below its parent when a walk goes down from
  // that parent.
  void AddFolder(int32_t folder, int32_t parent, const std::string& name) {
    Exec("INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,hSecurity,hAuthor) VALUES (" +
         std::to_string(folder) + ",'" + name + "',0," + std::to_string(parent) + ",0,5)");
    Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (" + std::to_string(parent) + "," +
         std::to_string(folder) + ",0)");
  }
  // A document gets its info row, its current sub-version (1, matching hCurrentSubVersion) and its
  // home DocStruct link. Its hSecurity starts at 0, so its class comes from its folders.
  void AddDocument(int32_t document, int32_t folder, const std::string& name) {
    Exec("INSERT INTO DocumentInfo (hDocument,DocumentName,hParentFolder,hSecurity,hCurrentSubVersion) VALUES (" +
         std::to_string(document) + ",'" + name + "'," + std::to_string(folder) + ",0,1)");
    Exec("INSERT INTO SubVersion (hDocument,hSubVersion,SubVersionFile,hKeeper,hParentVersion,Edition) VALUES (" +
         std::to_string(document) + ",1,'f.txt',0,0,1)");
    Exec("INSERT INTO DocStruct (hFolder,hDocument,AsLink) VALUES (" + std::to_string(folder) + "," +
         std::to_string(document) + ",0)");
  }
  // Reads the class stored on the object itself, not the inherited one. It is 0 after a reset. The
  // key's first letter picks the table and the rest is the handle, so "D21" queries DocumentInfo
  // with hDocument=21.
  int32_t OwnClass(const std::string& key) {
    return static_cast<int32_t>(key[0] == 'D'
                                    ? Scalar("SELECT hSecurity FROM DocumentInfo WHERE hDocument=" + key.substr(1))
                                    : Scalar("SELECT hSecurity FROM FolderInfo WHERE hFolder=" + key.substr(1)));
  }
  // Counts the info rows of one class handle; it is 0 once the class has been deleted.
  long ClassRows(int32_t handle) { return Scalar("SELECT COUNT(*) FROM SecurityClassInfo WHERE hSecClass=" + std::to_string(handle)); }
  long Classes() { return Scalar("SELECT COUNT(*) FROM SecurityClassInfo"); }

  // The error code of the last reply (0: success).
  int32_t Run(int32_t code, const std::vector<unsigned char>& request = {}) {
    h->Run(code, request);
    auto reply = h->Reply();
    // The first word of every reply is a status. 1 means success and maps to 0 here; any other
    // status is followed by the error code, which is returned.
    const int32_t status = reply.Int();
    return status == 1 ? 0 : reply.Int();
  }
  // A command that answers one long after its status.
  int32_t RunForLong(int32_t code, const std::vector<unsigned char>& request) {
    // Success is checked here, so a caller receives only the value. Reading the reply again starts
    // at the status, which is skipped, and the long that follows it is returned.
    EXPECT_EQ(Run(code, request), 0) << code;
    auto reply = h->Reply();
    reply.Int();
    return reply.Int();
  }
  // 606 takes a name and answers the handle of the class it made.
  int32_t Create(const std::string& name) { return RunForLong(606, Request().Text(name)); }
  // 619 answers the class that governs the object, including one inherited from a folder above it,
  // as the checks on D(kDocC) in later tests rely on.
  int32_t Effective(const std::string& key) { return RunForLong(619, Key(key)); }
  // 600: the class as the client reads it.
  VSecClassInfo Read(int32_t handle) {
    // The reply mirrors PutClass: the status, the handle, the name, then a count and pairs for
    // each of the kCount lists. AtEnd confirms that nothing follows the last list.
    EXPECT_EQ(Run(600, Request().Int(handle)), 0);
    auto reply = h->Reply();
    reply.Int();
    const int32_t sent = reply.Int();
    VSecClassInfo record(sent, reply.String());
    for (int i = 0; i < VSecRights::kCount; ++i) {
      const int32_t count = reply.Int();
      for (int32_t n = 0; n < count; ++n) {
        const int32_t principal = reply.Int();
        record.MemberList(i).push_back(VSecRightStruct{principal, reply.Int()});
      }
    }
    EXPECT_TRUE(reply.AtEnd());
    return record;
  }
  std::vector<VSecObjectInfo> Report(int32_t principal, uint32_t mode) {
    std::vector<VSecObjectInfo> records;
    // 613 is sent -1, the principal and a raw 4-byte mode. A refused report yields an empty list
    // here, so callers that need records assert the size.
    if (Run(613, Request().Int(-1).Int(principal).Bytes(&mode, sizeof mode)) != 0) return records;
    auto reply = h->Reply();
    reply.Int();
    const int32_t count = reply.Int();
    // The byte block has 8 bytes before the first record and then count raw VSecObjectInfo images.
    // The loop stops at the block's end even if count claims more, so a short block fails the size
    // check without reading past it.
    const auto& bytes = reply.Bytes();
    EXPECT_EQ(bytes.size(), 8 + static_cast<size_t>(count) * sizeof(VSecObjectInfo));
    for (int32_t i = 0; i < count && 8 + (i + 1) * sizeof(VSecObjectInfo) <= bytes.size(); ++i) {
      VSecObjectInfo record;
      std::memcpy(&record, bytes.data() + 8 + i * sizeof record, sizeof record);
      records.push_back(record);
    }
    return records;
  }
  // 615 mirrors the report request: -1, the principal, the record count, then each record copied
  // byte for byte as Report delivered it.
  int32_t SendBack(int32_t principal, const std::vector<VSecObjectInfo>& records) {
    Request r;
    r.Int(-1).Int(principal).Int(static_cast<int32_t>(records.size()));
    for (const VSecObjectInfo& record : records) r.Bytes(&record, sizeof record);
    return Run(615, r);
  }
  bool Can(int32_t user, const std::string& key, int32_t mask) {
    // This asks the security checks directly rather than through a command, so the result shows
    // what the very next request by that user would be decided against.
    return h->host.objects.GetSecurityChecks().CheckObjectRight(VURL(key.c_str()), user, mask, false, nullptr);
  }
  // Every row of the class tables and every object's own class, as text.
  std::string Snapshot() {
    // Each row becomes its columns joined by "|". A "--" line closes each query, so a row moving
    // from one table to another changes the text. Three 256-byte buffers cover the widest query
    // here. Fetch answers 0 while rows remain.
    std::string text;
    const auto dump = [&](const std::string& sql, int columns) {
      VDBStatement statement(h->host.objects.GetDatabase().GetConnection());
      statement.Prepare(sql.c_str());
      char values[3][256] = {};
      for (int c = 0; c < columns; ++c) statement.BindCol(c + 1, SQL_C_CHAR, values[c], sizeof values[c]);
      statement.Execute();
      while (statement.Fetch() == 0) {
        for (int c = 0; c < columns; ++c) text += std::string(values[c]) + "|";
        text += "\n";
      }
      text += "--\n";
    };
    dump("SELECT hSecClass, Name FROM SecurityClassInfo ORDER BY hSecClass", 2);
    // One dump per right table, ordered on all three columns, so lists written in another order
    // but holding the same entries compare equal.
    for (const char* table : VSecRights::kMemberTables)
      dump(std::string("SELECT hSecurityClass, hUserGroup, UGRight FROM ") + table + " ORDER BY 1,2,3", 3);
    dump("SELECT hDocument, hSecurity FROM DocumentInfo ORDER BY hDocument", 2);
    dump("SELECT hFolder, hSecurity FROM FolderInfo ORDER BY hFolder", 2);
    return text;
  }

  std::unique_ptr<CommandHarness> h;
};

TEST_P(SecurityCommands, AnAdministratorMakesCopiesRenamesChangesAndDeletesAClass) {
  // A new class has no rights at all, so it equals a record built from only its handle and name.
  const int32_t made = Create("Отдел кадров");
  ASSERT_NE(made, 0);
  VSecClassInfo record = Read(made);
  EXPECT_EQ(record.hSecClass, made);
  EXPECT_EQ(record.GetName(), "Отдел кадров");
  EXPECT_EQ(record, VSecClassInfo(made, "Отдел кадров"));

  const VSecRightList view{{kUser, 1}, {kGroup, -1}};
  // 605 takes the class, the bit, a count and that many (principal, right) pairs, and it replaces
  // the whole list for that bit.
  EXPECT_EQ(Run(605, Request().Int(made).Int(VSecRights::RONV).Int(2).Int(kUser).Int(1).Int(kGroup).Int(-1)), 0);
  EXPECT_EQ(*Read(made).GetRightList(VSecRights::RONV), view);
  // The same list again, in another order: nothing to write, still success.
  EXPECT_EQ(Run(605, Request().Int(made).Int(VSecRights::RONV).Int(2).Int(kGroup).Int(-1).Int(kUser).Int(1)), 0);
  EXPECT_EQ(*Read(made).GetRightList(VSecRights::RONV), view);

  EXPECT_EQ(Run(604, Request().Int(made).Text("Кадры")), 0);
  EXPECT_EQ(Read(made).GetName(), "Кадры");

  // The copy is a new class whose name is "Copy of " followed by the source name, with the
  // source's lists carried over.
  const int32_t copy = RunForLong(603, Request().Int(made));
  ASSERT_NE(copy, made);
  VSecClassInfo copied = Read(copy);
  EXPECT_EQ(copied.GetName(), "Copy of Кадры");
  EXPECT_EQ(*copied.GetRightList(VSecRights::RONV), view);

  EXPECT_EQ(Run(601), 0);
  auto list = h->Reply();
  list.Int();
  // 601 answers the number of classes after the status.
  EXPECT_EQ(list.Int(), 3);  // the default class, the class and its copy

  EXPECT_EQ(Run(602, Request().Int(copy)), 0);
  // Deleting a class removes its info row and its rows in the right tables, and a read of it then
  // answers not found.
  EXPECT_EQ(ClassRows(copy), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM RONV WHERE hSecurityClass=" + std::to_string(copy)), 0);
  EXPECT_EQ(Run(600, Request().Int(copy)), ERR_SECCLASS_NOT_FOUND);
}

TEST_P(SecurityCommands, RefusedRequestsAnswerTheirCodeAndLeaveTheStreamAtTheNextCommand) {
  const int32_t used = Create("Используемый");
  // Folder B names this class and user 100 names the other directly in their rows, which is what
  // makes both classes count as in use for 602.
  Exec("UPDATE FolderInfo SET hSecurity=" + std::to_string(used) + " WHERE hFolder=" + std::to_string(kFolderB));
  const int32_t personal = Create("Личный");
  Exec("UPDATE UserGroupInfo SET hSecurity=" + std::to_string(personal) + " WHERE hUG=" + std::to_string(kUser));
  const struct Case {
    const char* what;
    int32_t code;
    std::function<Request()> request;
    int32_t error;
  } cases[] = {
      {"600 handle 0", 600, [] { return Request().Int(0); }, ERR_SECCLASS_NOT_FOUND},
      {"600 no such class", 600, [] { return Request().Int(123457); }, ERR_SECCLASS_NOT_FOUND},
      {"602 the default class", 602, [] { return Request().Int(VPrincipals::DEFAULT_SECURITY_CLASS); },
       ERR_SECCLASS_IN_USE},
      {"602 a class a folder names", 602, [&] { return Request().Int(used); }, ERR_SECCLASS_IN_USE},
      {"602 a user's personal class", 602, [&] { return Request().Int(personal); }, ERR_SECCLASS_IN_USE},
      {"603 no such class", 603, [] { return Request().Int(123457); }, ERR_SECCLASS_NOT_FOUND},
      {"604 no such class", 604, [] { return Request().Int(123457).Text("Новое"); }, ERR_SECCLASS_NOT_FOUND},
      {"605 bit 3", 605, [&] { return Request().Int(used).Int(3).Int(1).Int(kUser).Int(1); }, ERR_INTERNAL},
      {"611 a key of a user", 611, [] { Request r = Key("U5"); return PutClass(r, Lists({})); },
       ERR_BAD_OBJECT_KEY},
      {"611 no such document", 611, [] { Request r = Key("D999"); return PutClass(r, Lists({})); },
       ERR_DOCUMENT_NOT_FOUND},
      {"612 never served", 612, [] { return Request().Int(kFolderA).Int(1); }, ERR_INTERNAL},
      {"616 no such folder", 616, [] { return Key("F999"); }, ERR_FOLDER_NOT_FOUND},
      {"617 no such folder", 617, [] { return Request().Int(999); }, ERR_FOLDER_NOT_FOUND},
      {"618 no such class", 618, [] { return Key(F(kFolderA)).Int(123457); }, ERR_SECCLASS_NOT_FOUND},
      {"618 a key without an object", 618, [] { return Key("T7").Int(1); }, ERR_BAD_OBJECT_KEY},
      {"619 a key without a handle", 619, [] { return Key("D"); }, ERR_BAD_OBJECT_KEY},
  };
  // Every case below is refused, so the class tables and object columns must match this text once
  // all of them have run.
  const std::string before = Snapshot();
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.code, c.request()), c.error) << c.what;
    // After each refusal the harness keeps running. Command 0 must then succeed, which holds only
    // if the refused command read its whole request and the next read starts at a command.
    EXPECT_FALSE(h->Stopped()) << c.what;
    EXPECT_EQ(Run(0), 0) << c.what << ": the stream is at the next command";
  }
  EXPECT_EQ(Snapshot(), before);
  // 612 reads its request and fails without naming a code of its own.
  h->Run(612, Request().Int(kFolderA).Int(1));
  auto reply = h->Reply();
  // Run is bypassed here because the whole reply is checked: a status, ERR_INTERNAL and the
  // server's generic text.
  EXPECT_EQ(reply.Int(), 4);
  EXPECT_EQ(reply.Int(), ERR_INTERNAL);
  EXPECT_EQ(reply.String(), "Внутренняя ошибка сервера (код ошибки неопределен)");
  // Handle 0 names no class: deleting it changes nothing and succeeds.
  EXPECT_EQ(Run(602, Request().Int(0)), 0);
}

TEST_P(SecurityCommands, NamesAreCutAt255Characters) {
  const std::string long250(250, 'x');
  // "Copy of " is 8 characters, so the copy keeps 247 of the 250 x's and its name is exactly 255
  // characters long.
  const int32_t made = Create(long250);
  const int32_t copy = RunForLong(603, Request().Int(made));
  EXPECT_EQ(Read(copy).GetName(), "Copy of " + long250.substr(0, 247));
  // A folder path longer than a report record's name field is cut there.
  std::string name(200, 'n');
  // The path of folder 31 is "Документы\A\", then 200 n's, a backslash and 200 more n's, which is
  // far longer than the record's Name field.
  AddFolder(30, kFolderA, name);
  AddFolder(31, 30, name);
  ClearCaches();
  Request deep = Key(F(31));
  ASSERT_EQ(Run(611, PutClass(deep, Lists({{VSecRights::RONV, kUser, 1}, {VSecRights::RONO, kUser, 1}}))), 0);
  // Only folder 31's class names the user, so the report holds one record. Its Name is filled to
  // 255 characters, with the terminator in the final byte.
  const auto records = Report(kUser, 0);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(std::strlen(records[0].Name), 255u);
  EXPECT_EQ(records[0].Name[255], '\0');
  const std::string start = "Документы\\A\\nn";
  EXPECT_EQ(std::string(records[0].Name).substr(0, start.size()), start);
}

TEST_P(SecurityCommands, APlainUserIsRefusedEveryChangeAndNothingChanges) {
  const int32_t made = Create("Чужой");
  // The class is set on document B by SQL, so the caches must be cleared before 619 reports it.
  Exec("UPDATE DocumentInfo SET hSecurity=" + std::to_string(made) + " WHERE hDocument=" + std::to_string(kDocB));
  ClearCaches();
  VSecObjectInfo record;
  record.kind = VSecObjectInfo::kDocument;
  record.hDocument = kDocB;
  // In the records of this file, index 3 of rights is view and index 4 is open.
  record.rights[3] = 1;
  // The snapshot is taken after the login, so anything a refused command wrote would show in the
  // comparison.
  h->LoginAs(kUser);
  const std::string before = Snapshot();
  const struct Case {
    int32_t code;
    std::function<Request()> request;
  } writes[] = {
      {602, [&] { return Request().Int(made); }},
      {603, [&] { return Request().Int(made); }},
      {604, [&] { return Request().Int(made).Text("Мой"); }},
      {605, [&] { return Request().Int(made).Int(VSecRights::RONV).Int(1).Int(kUser).Int(1); }},
      {606, [] { return Request().Text("Мой класс"); }},
      {611, [] { Request r = Key(F(kFolderA)); return PutClass(r, Lists({{VSecRights::RONCS, kUser, 1}})); }},
      {611, [] { Request r = Key(D(kDocB)); return PutClass(r, Lists({{VSecRights::RONCS, kUser, 1}})); }},
      {613, [] { uint32_t mode = 0; return Request().Int(-1).Int(5).Bytes(&mode, sizeof mode); }},
      {615, [&] { return Request().Int(-1).Int(kUser).Int(1).Bytes(&record, sizeof record); }},
      {616, [] { return Key(D(kDocB)); }},
      {617, [] { return Request().Int(kFolderA); }},
      {618, [] { return Key(F(kFolderA)).Int(1); }},
      {618, [&] { return Key(D(kDocA)).Int(made); }},
  };
  // Every write answers ERR_ACCESS_DENIED, including 613 about principal 5, while 613 about the
  // user itself succeeds further below.
  for (const Case& c : writes) EXPECT_EQ(Run(c.code, c.request()), ERR_ACCESS_DENIED) << c.code;
  EXPECT_EQ(Snapshot(), before);
  // Reads stay open.
  EXPECT_EQ(Run(600, Request().Int(made)), 0);
  EXPECT_EQ(Run(601), 0);
  EXPECT_EQ(Effective(D(kDocB)), made);
  uint32_t mode = 0;
  EXPECT_EQ(Run(613, Request().Int(-1).Int(kUser).Bytes(&mode, sizeof mode)), 0);
}

TEST_P(SecurityCommands, RightsGivenAndTakenAwayReachTheNextRequestOfTheUser) {
  // B is closed to everyone but the Administrator; A gets view and open for the user.
  const int32_t closed = Create("Закрытый");
  // 618 gives a folder an existing class. Folder B then answers to an empty class, so the user has
  // no rights on it or on the document below it.
  ASSERT_EQ(Run(618, Key(F(kFolderB)).Int(closed)), 0);
  Request give = Key(F(kFolderA));
  ASSERT_EQ(Run(611, PutClass(give, Lists({{VSecRights::RONV, kUser, 1}, {VSecRights::RONO, kUser, 1}}))), 0);
  // 611 on an object without a class of its own makes a new class, names it after the folder and
  // stores its handle on the folder.
  const int32_t classA = OwnClass(F(kFolderA));
  ASSERT_NE(classA, 0);
  EXPECT_EQ(Read(classA).GetName(), "Класс безопасности для папки: A");
  EXPECT_EQ(Effective(F(kFolderA)), classA);
  EXPECT_EQ(Effective(D(kDocC)), classA) << "a document below A inherits A's class";

  h->LoginAs(kUser);
  // Under the user's login, 107 succeeds for folder A and is refused for folder B, following the
  // classes just set.
  EXPECT_EQ(Run(107, Request().Int(kFolderA)), 0);
  EXPECT_NE(Run(107, Request().Int(kFolderB)), 0);
  EXPECT_TRUE(Can(kUser, D(kDocC), VSecRights::kOpen));
  EXPECT_FALSE(Can(kUser, D(kDocB), VSecRights::kView));

  // Open taken away: the very next request of the user is refused.
  h->LoginAs(VPrincipals::ADMINISTRATOR_USER);
  // A count of 0 empties the RONO list of A's class. The next check already refuses open while
  // view remains, so no cache clearing is needed between the change and the check.
  ASSERT_EQ(Run(605, Request().Int(classA).Int(VSecRights::RONO).Int(0)), 0);
  EXPECT_FALSE(Can(kUser, D(kDocC), VSecRights::kOpen));
  EXPECT_TRUE(Can(kUser, D(kDocC), VSecRights::kView));
  // A second 611 rewrites A's private class in place.
  const long classes = Classes();
  Request again = Key(F(kFolderA));
  ASSERT_EQ(Run(611, PutClass(again, Lists({{VSecRights::RONV, kOther, 1}}))), 0);
  // The handle, the class count and the name stay the same; only the lists are replaced, so the
  // user loses view and kOther gains it.
  EXPECT_EQ(OwnClass(F(kFolderA)), classA);
  EXPECT_EQ(Classes(), classes);
  EXPECT_EQ(Read(classA).GetName(), "Класс безопасности для папки: A");
  EXPECT_FALSE(Can(kUser, F(kFolderA), VSecRights::kView));
  EXPECT_TRUE(Can(kOther, F(kFolderA), VSecRights::kView));

  // 618 on a folder: a document below is checked against the new class at once.
  ASSERT_EQ(Run(618, Key(F(kFolderC)).Int(closed)), 0);
  EXPECT_FALSE(Can(kOther, D(kDocC), VSecRights::kView));
  EXPECT_EQ(Effective(D(kDocC)), closed);
}

TEST_P(SecurityCommands, OwnRightsOfSharedAndPrivateClasses) {
  // Three documents share a class: 611 on one makes it a class of its own.
  const int32_t shared = Create("Общий");
  // Each of the three documents is given the shared class by 618, which creates no new class.
  ASSERT_EQ(Run(605, Request().Int(shared).Int(VSecRights::RONV).Int(1).Int(kOther).Int(1)), 0);
  for (int32_t document : {kDocA, kDocB, kDocC})
    ASSERT_EQ(Run(618, Key(D(document)).Int(shared)), 0);
  const VSecClassInfo before = Read(shared);
  Request give = Key(D(kDocA));
  // 611 on a document whose class others also name gives it a new private class and leaves the
  // shared class and the other documents untouched.
  ASSERT_EQ(Run(611, PutClass(give, Lists({{VSecRights::RONV, kUser, 1}}))), 0);
  const int32_t own = OwnClass(D(kDocA));
  EXPECT_NE(own, shared);
  EXPECT_EQ(Read(own).GetName(), "Класс безопасности для документа: Приказ");
  EXPECT_EQ(Read(shared), before);
  EXPECT_EQ(OwnClass(D(kDocC)), shared);

  // 616 on a document sharing its class only resets the document; the last
  // one naming a class takes the class with it.
  ASSERT_EQ(Run(616, Key(D(kDocC))), 0);
  EXPECT_EQ(OwnClass(D(kDocC)), 0);
  EXPECT_EQ(Read(shared), before);
  EXPECT_EQ(Effective(D(kDocC)), VPrincipals::DEFAULT_SECURITY_CLASS);
  ASSERT_EQ(Run(616, Key(D(kDocB))), 0);
  // Once document B is reset, no object names the shared class, so its rows are removed along with
  // the reset.
  EXPECT_EQ(ClassRows(shared), 0);
  ASSERT_EQ(Run(616, Key(D(kDocA))), 0);
  EXPECT_EQ(OwnClass(D(kDocA)), 0);
  // Resetting the only object with a private class deletes that class's info row and its right
  // rows too.
  EXPECT_EQ(ClassRows(own), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM RONV WHERE hSecurityClass=" + std::to_string(own)), 0);

  // A document naming the default class gets a class of its own: the default
  // class is never rewritten for one object.
  const VSecClassInfo defaults = Read(VPrincipals::DEFAULT_SECURITY_CLASS);
  // 618 sets the default class on document B explicitly, so the following 611 meets an object that
  // already names a class.
  ASSERT_EQ(Run(618, Key(D(kDocB)).Int(VPrincipals::DEFAULT_SECURITY_CLASS)), 0);
  Request mine = Key(D(kDocB));
  ASSERT_EQ(Run(611, PutClass(mine, Lists({{VSecRights::RONV, kUser, 1}}))), 0);
  EXPECT_NE(OwnClass(D(kDocB)), VPrincipals::DEFAULT_SECURITY_CLASS);
  EXPECT_EQ(Read(VPrincipals::DEFAULT_SECURITY_CLASS), defaults);

  // A plain user holding change-security on a document may give it rights.
  Request grant = Key(D(kDocB));
  // The administrator first gives the user RONCS (change security) and view on document B's class.
  ASSERT_EQ(Run(611, PutClass(grant, Lists({{VSecRights::RONCS, kUser, 1}, {VSecRights::RONV, kUser, 1}}))), 0);
  h->LoginAs(kUser);
  Request self = Key(D(kDocB));
  // The user keeps RONCS in the new lists; the check below shows that open was written.
  EXPECT_EQ(Run(611, PutClass(self, Lists({{VSecRights::RONCS, kUser, 1}, {VSecRights::RONO, kUser, 1}}))), 0);
  EXPECT_TRUE(Can(kUser, D(kDocB), VSecRights::RONO));
}

TEST_P(SecurityCommands, AResetBelowAFolderFollowsLinksOnceAndKeepsTheFolderItself) {
  // The SQL below gives A and C classes of their own, and B shares C's class. Every document names
  // class d.
  const int32_t a = Create("A"), c = Create("C"), d = Create("D");
  Exec("UPDATE FolderInfo SET hSecurity=" + std::to_string(a) + " WHERE hFolder=" + std::to_string(kFolderA));
  Exec("UPDATE FolderInfo SET hSecurity=" + std::to_string(c) + " WHERE hFolder=" + std::to_string(kFolderC));
  Exec("UPDATE DocumentInfo SET hSecurity=" + std::to_string(d) + " WHERE hDocument IN (20,21,22)");
  // A link of A inside C closes a cycle; B is linked into C too.
  Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (12,10,1)");
  Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (12,11,1)");
  Exec("UPDATE FolderInfo SET hSecurity=" + std::to_string(c) + " WHERE hFolder=" + std::to_string(kFolderB));
  ClearCaches();
  EXPECT_EQ(Effective(D(kDocC)), d);

  int32_t visited = 0;
  // The reset is called on the store directly so that the number of folders it visited can be
  // counted.
  ASSERT_TRUE(h->host.objects.GetObjectSecurity().ResetBelow(kFolderA, &visited).IsOk());
  // A is reached again through the link in C but counted only once. The walk therefore ends, and B
  // is reached only through its link in C.
  EXPECT_EQ(visited, 3);  // A, C, B: each once
  EXPECT_EQ(OwnClass(F(kFolderA)), a) << "the folder keeps its class";
  for (const std::string& key : {F(kFolderC), F(kFolderB), D(kDocA), D(kDocC), D(kDocB)})
    EXPECT_EQ(OwnClass(key), 0) << key;
  // With C and the documents cleared, the document in C now inherits A's class.
  EXPECT_EQ(Effective(D(kDocC)), a);
  // The command, on a folder with nothing below it.
  EXPECT_EQ(Run(617, Request().Int(kFolderB)), 0);
  // A plain user holding change-security and view on everything below.
  ASSERT_EQ(Run(605, Request().Int(a).Int(VSecRights::RONCS).Int(1).Int(kUser).Int(1)), 0);
  ASSERT_EQ(Run(605, Request().Int(a).Int(VSecRights::RONV).Int(1).Int(kUser).Int(1)), 0);
  for (int32_t folder : {kFolderC, kFolderB})
    Exec("UPDATE FolderInfo SET hSecurity=" + std::to_string(c) + " WHERE hFolder=" + std::to_string(folder));
  ClearCaches();
  h->LoginAs(kUser);
  // The user holds the rights on A but not on C below it. The whole reset is refused and C keeps
  // its class.
  EXPECT_EQ(Run(617, Request().Int(kFolderA)), ERR_ACCESS_DENIED) << "C below is not the user's";
  EXPECT_EQ(OwnClass(F(kFolderC)), c);
  h->LoginAs(VPrincipals::ADMINISTRATOR_USER);
  // Once class c grants the same two rights, the same request by the user succeeds and clears C.
  ASSERT_EQ(Run(605, Request().Int(c).Int(VSecRights::RONCS).Int(1).Int(kUser).Int(1)), 0);
  ASSERT_EQ(Run(605, Request().Int(c).Int(VSecRights::RONV).Int(1).Int(kUser).Int(1)), 0);
  h->LoginAs(kUser);
  EXPECT_EQ(Run(617, Request().Int(kFolderA)), 0);
  EXPECT_EQ(OwnClass(F(kFolderC)), 0);
}

TEST_P(SecurityCommands, TheReportListsAndNarrowsAndChangedRightsAreWrittenBack) {
  // The document in C (in A, in "Документы") has a class naming the user;
  // folders B and C have classes naming only the user's group.
  Request doc = Key(D(kDocC));
  // The document in C gets a class naming the user. Folders B and C each get a private class
  // naming only the group the user belongs to.
  ASSERT_EQ(Run(611, PutClass(doc, Lists({{VSecRights::RONV, kUser, 1}, {VSecRights::RONO, kUser, 1}}))), 0);
  for (int32_t folder : {kFolderB, kFolderC}) {
    Request r = Key(F(folder));
    ASSERT_EQ(Run(611, PutClass(r, Lists({{VSecRights::RONV, kGroup, 1}, {VSecRights::RONO, kGroup, 1}}))), 0);
  }
  const auto all = Report(kUser, 0);
  // Mode 0 lists the document first, then the two folders. The record carries the object's own
  // class, its path and the rights as bytes.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].kind, VSecObjectInfo::kDocument);
  EXPECT_EQ(all[0].hDocument, kDocC);
  EXPECT_EQ(all[0].hSecurity, OwnClass(D(kDocC)));
  EXPECT_STREQ(all[0].Name, "Документы\\A\\C\\Счёт");
  const int8_t viewOpen[10] = {0, 0, 0, 1, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(all[0].rights, viewOpen, 10), 0);
  EXPECT_EQ(all[1].kind, VSecObjectInfo::kFolder);
  // Narrowed: the document naming the user, and one record for the group
  // that the two folders name.
  const auto narrowed = Report(kUser, 2);
  ASSERT_EQ(narrowed.size(), 2u);
  EXPECT_EQ(narrowed[0].hDocument, kDocC);
  EXPECT_EQ(narrowed[1].kind, VSecObjectInfo::kPrincipal);
  EXPECT_EQ(narrowed[1].hUserGroup, kGroup);

  // Sent back unchanged: nothing written.
  const std::string before = Snapshot();
  // Records equal to what the report gave write nothing, as the identical snapshot shows.
  EXPECT_EQ(SendBack(kUser, all), 0);
  EXPECT_EQ(Snapshot(), before);
  // View taken from the user while the group (on folder C) or the user's
  // own entry (on the document) still allows it: an explicit deny; open on
  // the document stays.
  auto changed = all;
  // The view byte is cleared on folder C's record and on the document's record. Folder B's record
  // is left as it was.
  for (auto& record : changed) {
    if (record.kind == VSecObjectInfo::kFolder && record.hFolder == kFolderC) record.rights[3] = 0;
    if (record.kind == VSecObjectInfo::kDocument) record.rights[3] = 0;
  }
  EXPECT_EQ(SendBack(kUser, changed), 0);
  EXPECT_FALSE(Can(kUser, F(kFolderC), VSecRights::kView));
  EXPECT_TRUE(Can(kUser, F(kFolderB), VSecRights::kView));
  // In both classes the user now has an explicit -1 in the view list. The -1 outweighs the group's
  // allow on C and replaces the user's allow on the document.
  EXPECT_EQ(VSecClassInfo::FindPrincipalRight(kUser, *Read(OwnClass(F(kFolderC))).GetRightList(VSecRights::RONV)), -1);
  EXPECT_EQ(VSecClassInfo::FindPrincipalRight(kUser, *Read(OwnClass(D(kDocC))).GetRightList(VSecRights::RONV)), -1);
  EXPECT_TRUE(Can(kUser, D(kDocC), VSecRights::RONO));

  // A record for an object without a class of its own is skipped with a warning.
  VSecObjectInfo stray;
  stray.kind = VSecObjectInfo::kFolder;
  stray.hFolder = kFolderA;
  // Folder A has no class of its own (hSecurity 0), so this record has nowhere to be written.
  stray.rights[3] = 1;
  const std::string now = Snapshot();
  EXPECT_EQ(SendBack(kUser, {stray}), 0);
  EXPECT_EQ(Snapshot(), now);
  bool warned = false;
  // The skipped record produces this exact text in the harness log. Success with an unchanged
  // snapshot alone would not prove the record was seen.
  for (const auto& record : h->Logged()) warned = warned || record.text == "secClassInfo.hSecurity == INVALID_SECURITY_HANDLE";
  EXPECT_TRUE(warned);
}

// The narrowed report over classes or memberships that cannot be read: the
// failure the security store has logged, never a shorter list as success.
TEST_P(SecurityCommands, TheNarrowedReportAnswersAReadThatFailed) {
  Request give = Key(F(kFolderB));
  ASSERT_EQ(Run(611, PutClass(give, Lists({{VSecRights::RONV, kGroup, 1}}))), 0);
  VSecObjectInfo folder;
  folder.kind = VSecObjectInfo::kFolder;
  folder.hFolder = kFolderB;
  folder.hSecurity = OwnClass(F(kFolderB));
  for (const std::string table : {"SecurityClassInfo", "UserGroupStruct"}) {
    // Both caches are emptied, so the call must read the renamed table from the database rather
    // than answer from memory.
    ClearCaches();
    h->host.objects.GetSecurityCache().ClearAll();
    VSecObjectsArray objects;
    objects.Add(folder);
    Exec("ALTER TABLE " + table + " RENAME TO Away");
    const VStoreResult result = h->host.objects.GetObjectSecurity().FindPrincipalInObjects(kUser, objects);
    // The table is renamed back before the checks, so a failed expectation never leaves the
    // database without it.
    Exec("ALTER TABLE Away RENAME TO " + table);
    EXPECT_EQ(result.Code(), ERR_DATABASE) << table;
    // The result carries ERR_DATABASE and is marked as already logged, so a caller does not log it
    // a second time.
    EXPECT_TRUE(result.IsReported()) << table << ": logged once, by the store";
  }
}

// A database that refuses the second entry of a list: the rewrite fails
// after its deletes and first inserts ran.
void RefuseEntry666(CommandHarness& h, bool file) {
  // The file database gets a trigger that aborts such inserts; the other database gets a check
  // constraint. Either way an insert of principal 666 into RONO fails.
  if (file) {
    h.Exec("CREATE TRIGGER refuse666 BEFORE INSERT ON RONO WHEN NEW.hUserGroup=666 BEGIN SELECT RAISE(ABORT,'refused'); END");
  } else {
    h.Exec("ALTER TABLE RONO ADD CONSTRAINT refuse666 CHECK (hUserGroup<>666)");
  }
}

TEST_P(SecurityCommands, AFailureInTheMiddleOfARewriteLeavesEveryClassAsItWas) {
  Request give = Key(F(kFolderA));
  ASSERT_EQ(Run(611, PutClass(give, Lists({{VSecRights::RONV, kUser, 1}, {VSecRights::RONO, kUser, 1}}))), 0);
  const int32_t classA = OwnClass(F(kFolderA));
  Request shared = Key(F(kFolderB));
  ASSERT_EQ(Run(611, PutClass(shared, Lists({{VSecRights::RONO, kGroup, 1}}))), 0);
  // The refusal is installed only after the two 611 calls above have written their rows.
  RefuseEntry666(*h, GetParam().file);
  const std::string before = Snapshot();
  VSecObjectInfo back;
  back.kind = VSecObjectInfo::kFolder;
  back.hFolder = kFolderB;
  back.rights[4] = 1;  // open for 666 in B's class
  const struct Case {
    const char* what;
    int32_t code;
    std::function<Request()> request;
  } cases[] = {
      {"605 one list", 605, [&] { return Request().Int(classA).Int(VSecRights::RONO).Int(2).Int(2).Int(1).Int(666).Int(1); }},
      {"611 a private class in place", 611,
       [&] { Request r = Key(F(kFolderA)); return PutClass(r, Lists({{VSecRights::RONV, 2, 1}, {VSecRights::RONO, 2, 1}, {VSecRights::RONO, 666, 1}})); }},
      {"611 a new class for a document", 611,
       [&] { Request r = Key(D(kDocB)); return PutClass(r, Lists({{VSecRights::RONO, 2, 1}, {VSecRights::RONO, 666, 1}})); }},
      {"615 written back", 615, [&] { return Request().Int(-1).Int(666).Int(1).Bytes(&back, sizeof back); }},
  };
  for (const Case& c : cases) {
    // Every case answers ERR_DATABASE. The snapshot must be identical, so the deletes, the first
    // inserts and any new class row were all undone.
    EXPECT_EQ(Run(c.code, c.request()), ERR_DATABASE) << c.what;
    EXPECT_EQ(Snapshot(), before) << c.what;
  }
  // The checks still read the old class.
  EXPECT_TRUE(Can(kUser, F(kFolderA), VSecRights::kOpen));
  EXPECT_FALSE(Can(kOther, F(kFolderA), VSecRights::kView));
}

// Turns the commit fault off when the test leaves by any path, including a failed ASSERT.
// Otherwise every later test's commits would fail.
struct FaultOff {
  ~FaultOff() { VDBTransaction::SetCommitFault({}); }
};

TEST_P(SecurityCommands, EveryChangeRefusedAtItsCommitChangesNothingAndWorksAfterwards) {
  FaultOff off;
  const int32_t spare = Create("Запасной");
  const int32_t unused = Create("Ненужный");
  Request give = Key(F(kFolderC));
  ASSERT_EQ(Run(611, PutClass(give, Lists({{VSecRights::RONV, kUser, 1}}))), 0);
  // After this setup C has a private class and document A names spare. These are the rows that 616
  // and 617 later have to clear.
  ASSERT_EQ(Run(618, Key(D(kDocA)).Int(spare)), 0);
  const struct Case {
    const char* what;
    int32_t code;
    std::function<Request()> request;
  } cases[] = {
      {"606", 606, [] { return Request().Text("Новый"); }},
      {"603", 603, [&] { return Request().Int(spare); }},
      {"604", 604, [&] { return Request().Int(spare).Text("Переименованный"); }},
      {"605", 605, [&] { return Request().Int(spare).Int(VSecRights::RONV).Int(1).Int(kUser).Int(1); }},
      {"611", 611, [] { Request r = Key(D(kDocC)); return PutClass(r, Lists({{VSecRights::RONV, kUser, 1}})); }},
      {"618", 618, [&] { return Key(D(kDocB)).Int(spare); }},
      {"616", 616, [] { return Key(F(kFolderC)); }},
      {"617", 617, [] { return Request().Int(2); }},
      {"602", 602, [&] { return Request().Int(unused); }},
  };
  for (const Case& c : cases) {
    const std::string before = Snapshot();
    // A commit that always fails must leave the snapshot unchanged. The same request then succeeds
    // once the fault is removed, and it must change something, so each case proves it writes.
    VDBTransaction::SetCommitFault([] { return true; });
    EXPECT_EQ(Run(c.code, c.request()), ERR_DATABASE) << c.what;
    VDBTransaction::SetCommitFault({});
    EXPECT_EQ(Snapshot(), before) << c.what;
    // The cases change the data in order: 616 clears C, and 617 on folder 2 still finds documents
    // naming classes. 602 comes last, on a class that no object names.
    EXPECT_EQ(Run(c.code, c.request()), 0) << c.what << " once the database takes it";
    EXPECT_NE(Snapshot(), before) << c.what;
  }
}

// Each instantiation is named after its backend, so a failure shows which database it ran on.
INSTANTIATE_TEST_SUITE_P(Databases, SecurityCommands, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
