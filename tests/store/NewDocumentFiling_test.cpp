// Filing a new document: its card, home placement, first version, protocol
// row and the mark of the recognised version it was made of are stored
// together, or nothing of them is.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "store/DocumentFixture.h"
#include "store/VDocumentPlacement.h"
#include "store/VDocumentVersions.h"
#include "wire/VDocumentInfo.h"
#include "wire/VURL.h"

namespace {

using NewDocumentFiling = DocumentFixture;

}  // namespace

// Each case files a document under its own new handle after a setup that may force a failure, then
// checks that the card, structure, working directory, first version and protocol rows are all
// present, or all absent, together with the recognition mark.
TEST_P(NewDocumentFiling, EverythingFiledWithTheCardCommitsWithItOrNothingIsWritten) {
  AddFolder(10, 0, 0);
  const StoredFile scan = WriteStored("20240131/scan.tif", "скан");
  // Document 50 with a stored scan supplies the recognised version 1 that a filing may mark.
  AddDocumentWithFile(50, 10, &scan);  // its version 1 is being recognised
  struct Case {
    const char* name;
    std::function<void(int32_t document)> before;  // given the handle to be filed
    int32_t folder;
    bool recognized;
    int32_t code;  // 0: filed
  };
  const Case cases[] = {
      {"filed whole", [](int32_t) {}, 10, true, 0},
      {"the version's insert fails (its key is taken)",
       [&](int32_t document) {
         // A SubVersion row (document, 1) put in beforehand makes the first version's insert
         // collide after the card is written, so those earlier rows must be undone too.
         Exec("INSERT INTO SubVersion (hDocument, hSubVersion) VALUES (" + std::to_string(document) + ",1)");
       },
       10, false, ERR_DATABASE},
      {"the folder is gone", [](int32_t) {}, 99, false, ERR_FOLDER_NOT_FOUND},
      {"the recognised version is no longer in work",
       [&](int32_t) { Exec("UPDATE SubVersion SET RecognizeState=1 WHERE hDocument=50"); }, 10, true,
       ERR_SUBVERSION_NOT_FOUND},
  };
  // Handles run 701, 702, …, so rows left by an earlier case never count for a later one.
  int32_t document = 700;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++document;
    // Every case starts from the same recognition state, because the case that files moves it to
    // RECOGNITION_DONE and the last case's setup changes it.
    Exec("UPDATE SubVersion SET RecognizeState=2 WHERE hDocument=50");
    c.before(document);
    // Counted after the setup, so the colliding row of the second case is part of the baseline
    // that a failed filing must leave unchanged.
    const long versionsBefore = Rows("SubVersion", document);
    // Forcing the handle draw makes the new handle known beforehand, so the setup can aim at it
    // and the row counts can find it.
    placement.SetHandleDraw([document] { return document; });

    VDocumentInfo card;
    card.hParentFolder = VFolderHandle(c.folder);
    card.DocumentName = "Новый 'акт'";
    card.WorkingDir = "C:\\Work";
    VDocumentVersions::StoredFile file;
    file.storedPath = "20240131\\new.txt";
    file.realName = "new.txt";
    file.user = 5;
    file.modified = TIMESTAMP_STRUCT{2025, 1, 31, 9, 0, 0, 0};
    VDocumentPlacement::Filing filing;
    filing.firstVersion = &file;
    filing.protocol.user = 5;
    filing.protocol.text = "Добавление документа";
    filing.protocol.operation = 204;
    filing.protocolFolder = VFolderHandle(10);
    // Only in these cases is version 1 of document 50 handed over to be marked as part of the same
    // filing.
    if (c.recognized) filing.recognized = {VDocumentHandle(50), 1};
    VDocumentHandle created(0);
    const VStoreResult result = placement.FileNewDocument(card, 5, filing, created, reporter);

    EXPECT_EQ(result.Code(), c.code) << result.Text();
    const bool filed = c.code == 0;
    if (filed) {
      EXPECT_EQ(created.GetValue(), document);
    }
    // Built the same way as the protocol row's VURL for folder 10, so the count finds exactly this
    // document's row.
    VURL key;
    key.SetFolderDocument(VFolderHandle(10), VDocumentHandle(document), 0);
    EXPECT_EQ(Rows("DocumentInfo", document), filed ? 1 : 0);
    EXPECT_EQ(Rows("DocStruct", document), filed ? 1 : 0);
    EXPECT_EQ(Rows("DocWorkingDir", document), filed ? 1 : 0);
    EXPECT_EQ(Rows("SubVersion", document), versionsBefore + (filed ? 1 : 0));
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE VURL='" + std::string(key.GetText()) + "'"),
              filed ? 1 : 0);
    if (filed) {
      EXPECT_EQ(Scalar("SELECT hCurrentSubVersion FROM DocumentInfo WHERE hDocument=" + std::to_string(document)), 1);
    }
    if (c.recognized) {
      EXPECT_EQ(Scalar("SELECT RecognizeState FROM SubVersion WHERE hDocument=50"),
                filed ? VDocumentVersions::RECOGNITION_DONE : VDocumentVersions::RECOGNITION_QUEUED);
    }
  }
}

// The suite runs once per entry of kBackends, and each run is named after its backend.
INSTANTIATE_TEST_SUITE_P(Databases, NewDocumentFiling, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });
