// A client's text holding a byte that is no Windows-1251 character (0x98),
// or a NUL with more text after it, in whatever command stores it or
// compares it, on both databases: the
// command answers its own code for an invalid value (or 111 where it has
// none) and nothing is stored. The database file would keep the byte as
// "?", so "op\x98S1" would overwrite what "op?S1" holds; PostgreSQL refuses
// it, which answered error 1 with the statement on the console.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DocumentCommandFixture.h"
#include "store/VSearchStruct.h"
#include "support/Stamps.h"
#include "wire/VByteBuffer.h"
#include "wire/VDocumentInfo.h"
#include "wire/VFixedText.h"
#include "wire/VLoginRequest.h"
#include "wire/VReconciliation.h"
#include "wire/VTaskInfo.h"
#include "wire/VTaskRequest.h"
#include "wire/ZMTReportRecords.h"

namespace {

constexpr int32_t kFolder = 50;
constexpr int32_t kTextDocument = 20;

VDocumentInfo Card(int32_t document, const std::string& sender, const std::string& comment) {
  VDocumentInfo card;
  card.hDocument = VDocumentHandle(document);
  card.DocumentName = "Договор";
  card.hParentFolder = VFolderHandle(kFolder);
  card.Created = Stamp(2024, 3, 5, 10);
  card.Category = 3;
  card.Sender = sender;
  card.ShortComment = comment;
  return card;
}

std::vector<unsigned char> Task(const std::string& text) {
  VTaskInfo t;
  t.TaskCreated = Stamp(2026, 1, 10, 10);
  t.TaskStartTime = Stamp(2026, 1, 11, 10);
  t.TaskDeadLine = Stamp(2026, 2, 1, 10);
  t.hTaskExecutor = 100;
  t.TaskType = 3;
  VFixedText::Set(t.TaskDirective, "к пятнице");
  return RequestBytes().Bytes(&t, sizeof t).Text(text).Text("");
}

std::vector<unsigned char> Login(const char* name) {
  VLoginRequest request;
  VFixedText::Set(request.Name, name);
  VFixedText::Set(request.Password, "");
  request.Language = 1;
  request.ClientVersion = 300;
  VFixedText::Set(request.Workstation, "WS-01");
  return RequestBytes().Bytes(&request, sizeof request);
}

class UnstorableTexts : public DocumentCommandFixture {
 protected:
  void SetUp() override {
    DocumentCommandFixture::SetUp();
    if (IsSkipped()) return;
    h->Exec(
        "INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,DocCountLimit,hSecurity,hAuthor,ShortComment) "
        "VALUES (" +
        std::to_string(kFolder) + ",'Папка',0,2,100001,0,5,'комментарий')");
    h->Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (2," + std::to_string(kFolder) + ",0)");
    AddDocument(kTextDocument, "Смета", "smeta.xls", kFolder);
    h->Exec("UPDATE DocumentInfo SET ShortComment='кратко', Sender='Ромашка' WHERE hDocument=20");
    Forget();
  }
  // What the refusals must leave as it was.
  std::vector<long> Stored() {
    return {Count("TextValues"),
            Count("TextValues WHERE Name='op?S1' AND TextValue='первое'"),
            Count("FolderInfo WHERE hFolder=50 AND Name='Папка' AND ShortComment='комментарий'"),
            Count("FolderInfo"),
            Count("DocumentInfo"),
            Count("DocumentInfo WHERE hDocument=20 AND ShortComment='кратко' AND Sender='Ромашка'"),
            Count("DocWorkingDir"),
            Count("FolderWorkingDir"),
            Count("OnlineMessage"),
            Count("Tasks"),
            Count("SecurityClassInfo"),
            Count("SecurityClassInfo WHERE Name LIKE 'Класс%'"),
            Count("Reconciliations"),
            Count("DocumentInfo WHERE hDocument=20 AND (hSignUser IS NULL OR hSignUser=0)")};
  }
};

TEST_P(UnstorableTexts, AreRefusedWithTheCommandsCodeAndNothingIsStored) {
  ASSERT_EQ(Run(809, RequestBytes().Text("op?S1").Text("первое")), 0);
  VSearchStruct type;
  type.DocumentType = "акт\x98";
  RequestBytes message;
  TIMESTAMP_STRUCT date{};
  message.Int(kAdmin).Int(kPlainUser).Bytes(&date, sizeof date).Text("при\x98вет").Int(1);
  message.Bytes(Key("D20").data(), 64).Int(1);
  VReconciliation resolution;
  resolution.DocumentKey = "D20";
  resolution.UserKey = "U5";
  resolution.RecText = "согла\x98сен";
  resolution.DT = Stamp(2024, 3, 6, 10);
  VTaskRequest tasks;
  VFixedText::Set(tasks.TaskName, "отч\x98*");
  ZMTDocumentQuery registered;
  registered.Sender = "Ром\x98*";
  VByteBuffer query;
  registered.WriteTo(query);
  const struct Case {
    const char* what;
    int32_t command;
    std::vector<unsigned char> request;
    int32_t code;
  } cases[] = {
      {"809: a name the file would keep as another's", 809, RequestBytes().Text("op\x98S1").Text("второе"), 111},
      {"809: a value", 809, RequestBytes().Text("op?S1").Text("вто\x98рое"), 111},
      {"809: a name that a NUL inside would cut to another's", 809,
       RequestBytes().Text(std::string("op?S1\0X", 7)).Text("второе"), 111},
      {"809: a value with a NUL inside", 809, RequestBytes().Text("op?S1").Text(std::string("вт\0рое", 6)), 111},
      {"810: a name looked up", 810, RequestBytes().Text("op\x98S1"), 111},
      {"103: a folder's comment", 103, RequestBytes().Int(kFolder).Text("Папка").Text("ком\x98ментарий"), 111},
      {"103: a comment with a NUL inside", 103,
       RequestBytes().Int(kFolder).Text("Папка").Text(std::string("комментарий\0!", 13)), 111},
      {"204: a new card's sender", 204, RequestBytes().Image(Card(0, "О\x98О", "")), 419},
      {"204: a changed card's comment", 204, RequestBytes().Image(Card(kTextDocument, "Ромашка", "x\x98")), 419},
      {"232: a document's property", 232, RequestBytes().Int(kTextDocument).Int(0).Text("ShortComment").Text("x\x98"), 111},
      {"110: a working directory", 110, RequestBytes().Int(kFolder).Text("C:\\Работа\x98"), 111},
      {"226: a subfolder's name looked up", 226, RequestBytes().Int(2).Text("Папк\x98"), 308},
      {"906: a search criterion", 906, RequestBytes().Image(type), 111},
      {"902: a folder search", 902, RequestBytes().Text("Пап\x98*").Int(0).Int(0), 111},
      {"800: a message", 800, message, 111},
      {"1002: a task's text", 1002, Task("от\x98чёт"), 2100},
      {"606: a security class's name", 606, RequestBytes().Text("Класс\x98"), 111},
      {"500: a login name", 500, Login("Админ\x98"), 201},
      {"227: a document's name looked up", 227, RequestBytes().Int(kFolder).Text("Смет\x98"), 419},
      {"244: a registration number tested", 244, RequestBytes().Bytes(Key("").data(), 64).Int(1).Text("1\x98"), 425},
      {"245: a resolution", 245, RequestBytes().Image(resolution), 428},
      {"235: a signature's resolution", 235, RequestBytes().Bytes(Key("D20").data(), 64).Text("").Text("да\x98"), 428},
      {"604: a security class renamed", 604, RequestBytes().Int(1).Text("Класс\x98"), 111},
      {"704: the protocol of a key", 704,
       RequestBytes().Bytes(Key("D\x98").data(), 64).Bytes(Key("").data(), 64).Int(0).Int(0).Int(0), 111},
      {"1003: a task list's filter", 1003, RequestBytes().Bytes(&tasks, sizeof tasks), 111},
      {"3001: a registered document's sender", 3001,
       RequestBytes().Int(query.GetLength()).Bytes(query.GetData(), static_cast<size_t>(query.GetLength())), 111},
  };
  const std::vector<long> before = Stored();
  for (const Case& c : cases) {
    LoginAs(kAdmin);
    EXPECT_EQ(Run(c.command, c.request), c.code) << c.what;
    bool refusal = false;
    for (const auto& record : h->Logged()) {
      EXPECT_NE(record.number, 1u) << c.what << ": " << record.text;
      refusal = refusal || (record.number == 111 && record.type == 3);
    }
    EXPECT_TRUE(refusal || c.command == 500) << c.what << ": no record of the refusal";
    EXPECT_EQ(Stored(), before) << c.what;
  }
  // The named text of the name the odd one would have become.
  LoginAs(kAdmin);
  ASSERT_EQ(Run(810, RequestBytes().Text("op?S1")), 0);
  auto reply = h->Reply();
  reply.Int();
  EXPECT_EQ(reply.String(), "первое");
}

// NULs that end a client's text are a C string's terminator: they are cut
// where the text is read, and the text is stored (and named in the activity
// record) without them. A NUL with more text after it would make "x\0y" the
// same text as "x": the command refuses it with its code for the field
// (its own code for an invalid text, 111 where it has none) and nothing is
// stored, whatever the text is later joined into.
TEST_P(UnstorableTexts, NulsEndingATextAreCutAndANulInsideIsRefused) {
  ASSERT_EQ(Run(809, RequestBytes().Text("op?S1").Text("первое")), 0);
  const auto reconciliation = [](const std::string& text) {
    VReconciliation r;
    r.DocumentKey = "D20";
    r.UserKey = "U5";
    r.RecText = text;
    r.DT = Stamp(2024, 3, 6, 10);
    return RequestBytes().Image(r);
  };
  const auto criterion = [](const std::string& text) {
    VSearchStruct c;
    c.DocumentType = text;
    return RequestBytes().Image(c);
  };
  const auto registered = [](const std::string& text) {
    ZMTDocumentQuery q;
    q.Sender = text;
    VByteBuffer image;
    q.WriteTo(image);
    return RequestBytes().Int(image.GetLength()).Bytes(image.GetData(), static_cast<size_t>(image.GetLength()));
  };
  using Make = std::function<std::vector<unsigned char>(const std::string&)>;
  const struct Case {
    const char* what;
    int32_t command;
    std::string text;  // without NULs
    Make request;
    int32_t code;        // for the NUL inside
    const char* stored;  // what the text ending in NULs leaves (none: a look-up)
    int32_t answer = 0;  // to the text ending in NULs
  } cases[] = {
      {"809: a name", 809, "имя", [](auto& t) { return RequestBytes().Text(t).Text("v"); }, 111,
       "TextValues WHERE Name='имя' AND TextValue='v'"},
      {"809: a value", 809, "значение", [](auto& t) { return RequestBytes().Text("n2").Text(t); }, 111,
       "TextValues WHERE Name='n2' AND TextValue='значение'"},
      {"810: a name looked up", 810, "op?S1", [](auto& t) { return RequestBytes().Text(t); }, 111, nullptr},
      {"103: a folder's new name", 103, "Папка2",
       [](auto& t) { return RequestBytes().Int(kFolder).Text(t).Text("комментарий"); }, 308,
       "FolderInfo WHERE hFolder=50 AND Name='Папка2' AND ShortComment='комментарий'"},
      {"103: a folder's comment", 103, "другой",
       [](auto& t) { return RequestBytes().Int(kFolder).Text("Папка").Text(t); }, 111,
       "FolderInfo WHERE hFolder=50 AND Name='Папка' AND ShortComment='другой'"},
      {"104: a new folder's name", 104, "Новая", [](auto& t) { return RequestBytes().Int(kFolder).Text(t); }, 308,
       "FolderInfo WHERE Name='Новая' AND hParentFolder=50"},
      {"204: a new card's name", 204, "Карточка",
       [](auto& t) {
         VDocumentInfo card = Card(0, "", "");
         card.DocumentName = t;
         return RequestBytes().Image(card);
       },
       419,
       "DocumentInfo d, UserActivityProtocol p WHERE d.DocumentName='Карточка' AND p.OperationID=204 AND "
       "p.MsgText LIKE '%''Карточка''%'"},
      {"204: a changed card's sender", 204, "Лютик",
       [](auto& t) { return RequestBytes().Image(Card(kTextDocument, t, "кратко")); }, 419,
       "DocumentInfo WHERE hDocument=20 AND Sender='Лютик'"},
      {"206: a document's new name", 206, "Смета2",
       [](auto& t) { return RequestBytes().Int(kTextDocument).Int(0).Text(t); }, 419,
       "DocumentInfo WHERE hDocument=20 AND DocumentName='Смета2'"},
      {"232: a document's property", 232, "свойство",
       [](auto& t) { return RequestBytes().Int(kTextDocument).Int(0).Text("ShortComment").Text(t); }, 111,
       "DocumentInfo WHERE hDocument=20 AND ShortComment='свойство'"},
      {"110: a working directory", 110, "C:\\Работа", [](auto& t) { return RequestBytes().Int(kFolder).Text(t); },
       111, "FolderWorkingDir WHERE hFolder=50 AND path='C:\\Работа'"},
      {"226: a subfolder's name looked up", 226, "Папка", [](auto& t) { return RequestBytes().Int(2).Text(t); }, 308,
       nullptr},
      {"227: a document's name looked up", 227, "Смета2",
       [](auto& t) { return RequestBytes().Int(kFolder).Text(t); }, 419, nullptr},
      {"245: a resolution", 245, "согласен", reconciliation, 428, "Reconciliations WHERE RecText='согласен'"},
      {"1002: a task's text", 1002, "отчёт", [](auto& t) { return Task(t); }, 2100, "Tasks WHERE TaskMemo='отчёт'"},
      {"906: a search criterion", 906, "акт", criterion, 111, nullptr},
      {"902: a folder search", 902, "Пап*", [](auto& t) { return RequestBytes().Text(t).Int(0).Int(0); }, 111,
       nullptr},
      {"606: a security class's name", 606, "Класс", [](auto& t) { return RequestBytes().Text(t); }, 111,
       "SecurityClassInfo WHERE Name='Класс'"},
      {"305: a user's name", 305, "Иванов", [](auto& t) { return RequestBytes().Int(-1).Text(t).Int(0); }, 209,
       "UserGroupInfo WHERE Name='Иванов'"},
      {"244: a registration number tested", 244, "987654",
       [](auto& t) { return RequestBytes().Bytes(Key("").data(), 64).Int(1).Text(t); }, 425, nullptr,
       427},  // the number itself, which no card holds
      {"3001: a registered document's sender", 3001, "Ромашка", registered, 111, nullptr},
      {"235: a signature's resolution", 235, "подписано",
       [](auto& t) { return RequestBytes().Bytes(Key("D20").data(), 64).Text("").Text(t); }, 428,
       "DocumentInfo WHERE hDocument=20 AND hSignUser=5 AND SignResolution='подписано'"},
  };
  for (const Case& c : cases) {
    LoginAs(kAdmin);
    const std::vector<long> before = Stored();
    const long stored = c.stored != nullptr ? Count(c.stored) : 0;
    EXPECT_EQ(Run(c.command, c.request(c.text + std::string("\0y", 2))), c.code) << c.what;
    EXPECT_EQ(Stored(), before) << c.what;
    if (c.stored != nullptr) {
      EXPECT_EQ(Count(c.stored), stored) << c.what;
    }
    LoginAs(kAdmin);
    EXPECT_EQ(Run(c.command, c.request(c.text + std::string("\0\0", 2))), c.answer) << c.what;
    for (const auto& record : h->Logged()) EXPECT_NE(record.number, 1u) << c.what << ": " << record.text;
    if (c.stored != nullptr) {
      EXPECT_EQ(Count(c.stored), 1) << c.what;
    }
  }
  // The mark of a refused text belongs to its own request alone.
  LoginAs(kAdmin);
  EXPECT_EQ(Run(809, RequestBytes().Text(std::string("a\0b", 3)).Text("v")), 111);
  EXPECT_EQ(Run(809, RequestBytes().Text("a").Text("v")), 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, UnstorableTexts, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
