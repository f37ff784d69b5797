// Recognition of scanned images through the real server program and its
// engine library, as a new user tries it: the Administrator uploads a
// one-page PNG drawn from a known Russian and English text at 300 dpi, a
// three-page TIFF and a PDF, and queues each with a strategy (command 2000,
// sub-code 10); the thread stores a new document beside the PNG's (category
// 3, its comment) and new versions of the other two, the results are
// indexed, and a full-text search finds a Russian word of the scan. A
// server killed while it recognises a further TIFF finds the version queued
// again at its next start and makes exactly one document of it.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "background/ScanPages.h"
#include "background/VDocumentRecognizer.h"
#include "support/DocumentFileClient.h"
#include "support/ProgramOnDatabase.h"
#include "support/WaitFor.h"
#include "support/WireClient.h"
#include "store/VSearchStruct.h"
#include "wire/VByteBuffer.h"
#include "wire/VParameter.h"
#include "wire/VParameterList.h"

namespace {

constexpr int32_t kScans = 10;  // the folder of the scans
constexpr int kRecognitionLimitMs = 300000;
const std::vector<std::string> kLines = {
    "Договор поставки оборудования заключен между поставщиком и покупателем.",
    "The supplier delivers the equipment within thirty days of payment.",
};

// Command 2000 with the given longs; the reply's list into `reply`.
WireClient::Reply CallRecognitionList(WireClient& client, std::initializer_list<int32_t> values, VParameterList* reply = nullptr) {
  VParameterList request;
  for (const int32_t value : values) request.Add(VParameter(value, "p"));
  client.SendCode(2000);
  request.Put(client.IO());
  const WireClient::Reply status = client.ReadReply();
  if (status.Ok() && reply != nullptr) reply->Get(client.IO());
  return status;
}

// The recognition state of a version as a client reads it (sub-code 11).
int32_t RecognitionState(WireClient& client, int32_t document, int32_t version) {
  VParameterList reply;
  if (!CallRecognitionList(client, {11, document, version}, &reply).Ok()) return -1;
  VParameter state;
  return reply.GetTyped(0, state, VParameter::kLong) ? state.GetLong() : -1;
}

// Command 906: the number of documents a full-text search finds.
int32_t FullTextHits(WireClient& client, const std::string& words) {
  VSearchStruct criteria;
  criteria.FullTextQuery = words;
  VByteBuffer buffer(1024);
  criteria.WriteTo(buffer);
  client.SendCode(906);
  client.IO().Put(static_cast<int32_t>(buffer.GetLength()));
  client.IO().Put(buffer.GetData(), static_cast<uint32_t>(buffer.GetLength()));
  if (!client.ReadReply().Ok()) return -1;
  int32_t key = 0;
  int32_t count = 0;
  client.IO().Get(key);
  client.IO().Get(count);
  return count;
}

class RecognitionProgram : public ProgramOnDatabase {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProgramOnDatabase::SetUp());
    server.SetDWORD("General", "Background sleep", 100);
  }
  void AddDocument(int32_t document, const std::string& name) {
    const std::string d = std::to_string(document);
    Exec(
        "INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, OriginalFileName, Type, "
        "hParentFolder, hSecurity) VALUES (" +
        d + ",0,'" + name + "','',0," + std::to_string(kScans) + ",0)");
    Exec("INSERT INTO DocStruct (hFolder, hDocument, AsLink) VALUES (" + std::to_string(kScans) + "," + d + ",0)");
  }
  std::unique_ptr<WireClient> LoggedIn() {
    auto client = WireClient::ConnectTcp(port);
    EXPECT_TRUE(client->Login("Администратор", "").Ok());
    return client;
  }
  void Upload(WireClient& client, int32_t document, const std::string& name, const std::string& path) {
    DocumentFileClient files(client.IO());
    const auto up = files.Upload(document, name, TempDir::ReadFile(path), 65536);
    ASSERT_TRUE(up.Ok()) << name << ": " << up.code << " " << up.text;
  }
  void Queue(WireClient& client, int32_t document, int32_t strategy) {
    ASSERT_TRUE(CallRecognitionList(client, {10, document, 1, 1, strategy}).Ok()) << document;
  }
  long Made(int32_t source) {
    return Scalar("SELECT COUNT(*) FROM DocumentInfo WHERE Category=3 AND hParentFolder=" + std::to_string(kScans) +
                  " AND ShortComment='" + VDocumentRecognizer::kDocumentComment +
                  "' AND DocumentName=(SELECT DocumentName FROM DocumentInfo WHERE hDocument=" +
                  std::to_string(source) + ")");
  }
  long Indexed(const std::string& where) {
    return Scalar("SELECT COUNT(*) FROM SubVersion WHERE Indexing=2 AND " + where);
  }
  TempDir scans;
};

TEST_P(RecognitionProgram, ScansBecomeDocumentsAndVersionsThatAreFoundByTheirWords) {
  ASSERT_TRUE(ScanPages::Write(scans.File("scan.png"), {ScanPages::Draw(kLines)}));
  ASSERT_TRUE(ScanPages::Write(scans.File("pages.tif"), {ScanPages::Draw({"Первая страница накладной"}),
                                                         ScanPages::Blank(),
                                                         ScanPages::Draw({"Third page of the contract"})}));
  ASSERT_TRUE(ScanPages::Write(scans.File("act.pdf"), {ScanPages::Draw({"Акт приемки подписан сторонами"})}));
  ASSERT_TRUE(ScanPages::Write(scans.File("again.tif"), {ScanPages::Draw({"Счет на оплату оборудования"}),
                                                         ScanPages::Draw({"Invoice for the equipment"})}));

  StartServer();
  StopServer();
  ASSERT_TRUE(Connect());
  Exec(
      "INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,DocCountLimit,hSecurity,hAuthor,ShortComment) "
      "VALUES (" +
      std::to_string(kScans) + ",'Сканы',0,2,100001,0,5,'')");
  AddDocument(21, "Договор поставки");
  AddDocument(22, "Накладная");
  AddDocument(23, "Акт приемки");
  AddDocument(24, "Счет");
  StartServer();
  ASSERT_TRUE(server.WaitForOutput(ServerProcess::Utf8("Служба распознавания изображений подключена.")))
      << server.Output();

  auto admin = LoggedIn();
  ASSERT_NO_FATAL_FAILURE(Upload(*admin, 21, "scan.png", scans.File("scan.png")));
  ASSERT_NO_FATAL_FAILURE(Upload(*admin, 22, "pages.tiff", scans.File("pages.tif")));
  ASSERT_NO_FATAL_FAILURE(Upload(*admin, 23, "act.pdf", scans.File("act.pdf")));
  ASSERT_NO_FATAL_FAILURE(Queue(*admin, 21, 1));  // a new document, RTF
  ASSERT_NO_FATAL_FAILURE(Queue(*admin, 22, 4));  // a new version, plain text
  ASSERT_NO_FATAL_FAILURE(Queue(*admin, 23, 3));  // a new version, RTF
  ASSERT_TRUE(WaitFor(
      [&] {
        for (int32_t d : {21, 22, 23})
          if (RecognitionState(*admin, d, 1) != VDocumentVersions::RECOGNITION_DONE) return false;
        return true;
      },
      kRecognitionLimitMs))
      << server.Output();

  EXPECT_EQ(Made(21), 1) << "a new document beside the scan";
  EXPECT_EQ(Scalar("SELECT hCurrentSubVersion FROM DocumentInfo WHERE hDocument=21"), 1) << "the scan is unchanged";
  for (auto [document, extension] : {std::pair{22, ".txt"}, {23, ".rtf"}}) {
    const std::string d = std::to_string(document);
    EXPECT_EQ(Scalar("SELECT hCurrentSubVersion FROM DocumentInfo WHERE hDocument=" + d), 2) << d;
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion WHERE hDocument=" + d + " AND hSubVersion=2 AND "
                     "hParentVersion=1 AND RealFileName LIKE '%" +
                     extension + "'"),
              1)
        << d;
  }
  EXPECT_EQ(Made(22) + Made(23), 0);

  // Indexed in the background, and found by a Russian word of the scan in
  // another form, and by an English word of the TIFF's last page.
  const long made = Scalar("SELECT hDocument FROM DocumentInfo WHERE Category=3 AND hParentFolder=" +
                           std::to_string(kScans));
  ASSERT_TRUE(WaitFor(
      [&] { return Indexed("hSubVersion=2 AND hDocument IN (22,23)") == 2 && Indexed("hDocument=" + std::to_string(made)) == 1; },
      kRecognitionLimitMs))
      << server.Output();
  EXPECT_EQ(FullTextHits(*admin, "поставщик"), 1);
  EXPECT_EQ(FullTextHits(*admin, "contract"), 1);

  // Killed in the middle of a recognition: the version is taken again at
  // the next start, and one document is made of it.
  ASSERT_NO_FATAL_FAILURE(Upload(*admin, 24, "again.tif", scans.File("again.tif")));
  ASSERT_NO_FATAL_FAILURE(Queue(*admin, 24, 2));
  ASSERT_TRUE(WaitFor([&] { return Scalar("SELECT RecognizeState FROM SubVersion WHERE hDocument=24") == 2; },
                      kRecognitionLimitMs));
  server.Signal(SIGKILL);
  server.WaitForExit();
  admin.reset();
  StartServer();
  admin = LoggedIn();
  ASSERT_TRUE(WaitFor([&] { return RecognitionState(*admin, 24, 1) == VDocumentVersions::RECOGNITION_DONE; },
                      kRecognitionLimitMs))
      << server.Output();
  EXPECT_EQ(Made(24), 1);
  EXPECT_EQ(Made(21), 1);
  admin.reset();
  StopServer();
}

// The engine is the same on either database; the walk runs on one.
INSTANTIATE_TEST_SUITE_P(Databases, RecognitionProgram, ::testing::Values(kBackends[0]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
