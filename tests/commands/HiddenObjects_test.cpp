// What a plain user learns of objects hidden from them, command by command,
// on both databases: the distinct card values (802), the task-control report
// (3000), the registration-number test (244), the folder search's count
// (902), a version's recognition state (2000, sub-code 11) and the deletion
// of a version (228). The user learns nothing of a hidden document, task or
// folder that a document or folder they may not view would not tell; the
// Administrator, who views everything, sees it all. A folder the user may
// view below one they may not shows its records all the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "DocumentCommandFixture.h"
#include "cache/VSimpleArray.h"
#include "store/VSearchStruct.h"
#include "support/RecordStream.h"
#include "wire/VDocumentInfo.h"
#include "wire/VByteBuffer.h"
#include "wire/VParameter.h"
#include "wire/VParameterList.h"
#include "wire/ZMTReportRecords.h"

namespace {

constexpr int32_t kOpenDocument = 1;
constexpr int32_t kHiddenDocument = 2;   // its own class grants nothing
constexpr int32_t kDocumentInside = 3;   // at home in the hidden folder
constexpr int32_t kHiddenFolder = 50;    // its own class grants nothing
constexpr int32_t kMissingDocument = 999;

const std::string kHiddenName = "Тайный договор";
const std::string kHiddenTask = "Секретное поручение";

class HiddenObjects : public DocumentCommandFixture {
 protected:
  void SetUp() override {
    DocumentCommandFixture::SetUp();
    if (IsSkipped()) return;
    h->Exec("INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,DocCountLimit,hSecurity,hAuthor,ShortComment) "
            "VALUES (" + std::to_string(kHiddenFolder) + ",'Тайная папка',0,2,100001," +
            std::to_string(kClosedClass) + ",5,'')");
    Card(kOpenDocument, "Открытый отчёт", 2, "7");
    Card(kHiddenDocument, kHiddenName, 2, "8");
    Card(kDocumentInside, "Вложенный", kHiddenFolder, "15");
    Hide(kHiddenDocument);
    // A task of the Administrator's about the hidden document: the plain
    // user is none of its people and may not view the document.
    h->Exec("INSERT INTO Tasks (hTask,TaskVersion,TaskName,hTaskAuthor,TaskCreated,TaskStartTime,TaskPriority,"
            "hTaskExecutor,TaskDeadLine,TaskState,TaskModifiedTime,TaskLink,TaskMemo,TaskReport) VALUES "
            "(1,1,'t',5,'2004-01-01 00:00:00','2004-01-01 00:00:00',1,5,'2004-03-01 00:00:00',2,"
            "'2004-01-01 00:00:00','D" + std::to_string(kHiddenDocument) + "','" + kHiddenTask + "','')");
    Forget();
  }

  // A registered card with its version 1.
  void Card(int32_t document, const std::string& name, int32_t folder, const std::string& regNum) {
    const std::string d = std::to_string(document);
    h->Exec("INSERT INTO DocumentInfo (hDocument,hCurrentSubVersion,DocumentName,Type,hAuthor,Created,hParentFolder,"
            "hSecurity,Category,RegNum,hSignUser) VALUES (" + d + ",1,'" + name + "',0,5,{ts '2024-03-05 10:00:00'}," +
            std::to_string(folder) + ",0,1,'" + regNum + "',0)");
    h->Exec("INSERT INTO DocStruct (hFolder,hDocument,AsLink) VALUES (" + std::to_string(folder) + "," + d + ",0)");
    for (const char* version : {"1", "2"})
      h->Exec("INSERT INTO SubVersion (hDocument,hSubVersion,SubVersionName,RealFileName,hKeeper,Created,Edition) "
              "VALUES (" + d + "," + version + ",'" + name + "','x.doc',0,{ts '2024-03-05 10:00:00'},1)");
  }

  static std::vector<unsigned char> Parameters(std::initializer_list<int32_t> values) {
    VParameterList list;
    for (const int32_t value : values) list.Add(VParameter(value, "p"));
    VByteBuffer buffer;
    list.WriteTo(buffer);
    return RequestBytes().Int(buffer.GetLength()).Bytes(buffer.GetData(), static_cast<size_t>(buffer.GetLength()));
  }
  static std::vector<unsigned char> EveryTask() {
    ZMTControlReportRequest request;
    request.Kind = 7;  // no date condition
    return RequestBytes().Bytes(&request, sizeof request);
  }

  // The reply in short: "error N", or what the command's reply tells.
  std::string Outcome(int32_t command, const std::vector<unsigned char>& request) {
    h->Run(command, request);
    auto reply = h->Reply();
    if (reply.Int() != 1) return "error " + std::to_string(reply.Int());
    if (command == 802) {
      std::vector<std::string> values(static_cast<size_t>(reply.Int()));
      for (std::string& value : values) value = reply.String();
      std::sort(values.begin(), values.end());
      std::string text;
      for (const std::string& value : values) text += value + ";";
      return text;
    }
    if (command == 902) {
      reply.Int();
      reply.Int();
      std::string text = "count " + std::to_string(reply.Int()) + ":";
      for (int32_t n = reply.Int(); n > 0; --n) text += " " + std::to_string(reply.Int());
      return text;
    }
    if (command == 3000) {
      const std::string bytes(reply.Bytes().begin(), reply.Bytes().end());
      return bytes.find(kHiddenTask) != std::string::npos ? "the task shown" : "no task";
    }
    return "ok";
  }
};

TEST_P(HiddenObjects, APlainUserLearnsNothingOfWhatTheyMayNotView) {
  const std::string folderKey = "F" + std::to_string(kHiddenFolder);
  const struct Case {
    const char* what;
    int32_t command;
    std::vector<unsigned char> request;
    std::string plain;          // what the plain user is answered
    std::string administrator;  // and the Administrator
  } cases[] = {
      {"802: the names of the cards", 802, RequestBytes().Text("DocumentName"), "Открытый отчёт;",
       "Вложенный;Открытый отчёт;" + kHiddenName + ";"},
      {"802: the numbers of the cards", 802, RequestBytes().Text("RegNum"), "7;", "15;7;8;"},
      {"3000: the task about the hidden document", 3000, EveryTask(), "no task", "the task shown"},
      {"1004: the same task", 1004, Key("T1"), "error 600", "ok"},
      {"244: a number in a folder the user may not view", 244,
       RequestBytes().Bytes(Key(folderKey).data(), 64).Int(1).Text("15"), "error 600", "ok"},
      {"244: the number of a hidden document, anywhere", 244, RequestBytes().Bytes(Key("").data(), 64).Int(1).Text("8"),
       "error 427", "ok"},
      {"244: the number of a document the user views", 244,
       RequestBytes().Bytes(Key("").data(), 64).Int(1).Text("7"), "ok", "ok"},
      {"902: a folder the user may not view", 902, RequestBytes().Text("Тайная*").Int(0).Int(0), "count 0:",
       "count 1: " + std::to_string(kHiddenFolder)},
      {"2000/11: a version of the hidden document", 2000, Parameters({11, kHiddenDocument, 2}), "error 600", "ok"},
      {"2000/11: a version of a document that does not exist", 2000, Parameters({11, kMissingDocument, 2}),
       "error 600", "ok"},
      {"2000/11: a version of a document the user views", 2000, Parameters({11, kOpenDocument, 2}), "ok", "ok"},
      {"228: version 1 of the hidden document", 228, RequestBytes().Int(kHiddenDocument).Int(1), "error 600",
       "error 507"},
  };
  for (const Case& c : cases) {
    LoginAs(kPlainUser);
    EXPECT_EQ(Outcome(c.command, c.request), c.plain) << c.what << " (plain user)";
    LoginAs(kAdmin);
    EXPECT_EQ(Outcome(c.command, c.request), c.administrator) << c.what << " (Administrator)";
  }
}

// Records the user may view, in a folder they may view below one they may
// not (so no working directory can be composed for them through it), go
// out with an empty working directory: the folder's listing (242), the
// record command (202) and a search page (904) answer them, and the records
// hidden from the user stay hidden. The Administrator, who views the whole
// way up, gets the directory composed from the one set higher up.
TEST_P(HiddenObjects, RecordsBelowAHiddenFolderGoOutWithoutAWorkingDirectory) {
  constexpr int32_t kShownInside = 51;  // below the hidden folder; its own class shows it
  h->Exec(
      "INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,DocCountLimit,hSecurity,hAuthor,ShortComment) "
      "VALUES (" +
      std::to_string(kShownInside) + ",'Видимая',0," + std::to_string(kHiddenFolder) + ",100001,1,5,'')");
  h->Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (" + std::to_string(kHiddenFolder) + "," +
          std::to_string(kShownInside) + ",0)");
  for (const int32_t user : {kPlainUser, kAdmin})
    h->Exec("INSERT INTO FolderWorkingDir (hFolder,hUser,Type,path) VALUES (2," + std::to_string(user) +
            ",0,'D:\\Work')");
  Card(10, "Письмо внутри", kShownInside, "10");
  AddDocument(11, "Карточка внутри", "", kShownInside);  // no file
  Card(12, "Тайное внутри", kShownInside, "12");
  Hide(12);
  // At home in the hidden folder, linked into the one shown: its home's class hides it.
  Card(13, "Ссылка из тайной", kHiddenFolder, "13");
  h->Exec("INSERT INTO DocStruct (hFolder,hDocument,AsLink) VALUES (" + std::to_string(kShownInside) + ",13,1)");
  Forget();

  // Each record of an array image (242, 904) with its working directory.
  const auto records = [](const std::vector<unsigned char>& image) {
    RecordStream wire(image);
    VSimpleArray<VDocumentInfo> array;
    try {
      array.Get(wire);
    } catch (const std::exception&) {
      return std::map<int32_t, std::string>{{-1, "no array: an error reply"}};
    }
    std::map<int32_t, std::string> out;
    for (int32_t i = 0; i < array.GetSize(); ++i)
      out[array.GetAt(i)->hDocument.GetValue()] = array.GetAt(i)->WorkingDir;
    return out;
  };
  const auto listing = [&] {
    h->Run(242, RequestBytes().Int(kShownInside));
    return records(h->Reply().Bytes());
  };
  const auto page = [&]() -> std::map<int32_t, std::string> {
    VSearchStruct criteria;
    criteria.SearchRoot = VFolderHandle(kShownInside);
    h->Run(906, RequestBytes().Image(criteria));
    auto found = h->Reply();
    if (found.Int() != 1) return {{-1, "906 refused"}};
    const int32_t key = found.Int();
    const int32_t hits = found.Int();
    h->Run(904, RequestBytes().Int(key).Int(0).Int(hits - 1));
    const std::vector<unsigned char> reply = h->Reply().Bytes();
    int32_t status = 0;
    std::memcpy(&status, reply.data(), sizeof status);
    if (status != 1) return {{-1, "904 refused"}};
    return records(std::vector<unsigned char>(reply.begin() + 4, reply.end()));
  };
  const auto record = [&](int32_t document) {
    h->Run(202, RequestBytes().Int(document).Int(0));
    auto reply = h->Reply();
    if (reply.Int() != 1) return "error " + std::to_string(reply.Int());
    RecordStream wire(std::vector<unsigned char>(reply.Bytes().begin() + 4, reply.Bytes().end()));
    VDocumentInfo info;
    EXPECT_EQ(info.Get(wire), 0u);
    return "dir '" + info.WorkingDir + "'";
  };

  const std::string inside = "D:\\Work\\Тайная папка\\Видимая";
  const std::map<int32_t, std::string> plain{{10, ""}, {11, ""}};
  const std::map<int32_t, std::string> everything{
      {10, inside}, {11, inside}, {12, inside}, {13, "D:\\Work\\Тайная папка"}};
  // A search below the folder finds what is at home there: not the link.
  std::map<int32_t, std::string> atHome = everything;
  atHome.erase(13);
  for (const char* caches : {"cold", "warm"}) {
    SCOPED_TRACE(caches);
    if (std::string(caches) == "cold") Forget();
    LoginAs(kPlainUser);
    EXPECT_EQ(listing(), plain);
    EXPECT_EQ(page(), plain);
    EXPECT_EQ(record(10), "dir ''");
    EXPECT_EQ(record(11), "dir ''");
    EXPECT_EQ(record(12), "error 600");
    EXPECT_EQ(record(13), "error 600");
    LoginAs(kAdmin);
    EXPECT_EQ(listing(), everything);
    EXPECT_EQ(page(), atHome);
    EXPECT_EQ(record(10), "dir '" + inside + "'");
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, HiddenObjects, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
