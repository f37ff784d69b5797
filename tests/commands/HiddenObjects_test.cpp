// What a plain user learns of objects hidden from them, command by command,
// on both databases: the distinct card values (802), the task-control report
// (3000), the registration-number test (244), the folder search's count
// (902), a version's recognition state (2000, sub-code 11) and the deletion
// of a version (228). The user learns nothing of a hidden document, task or
// folder that a document or folder they may not view would not tell; the
// Administrator, who views everything, sees it all.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DocumentCommandFixture.h"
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

INSTANTIATE_TEST_SUITE_P(Databases, HiddenObjects, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
