// The recognition thread against real databases (SQLite and PostgreSQL),
// the real document stores and a volume in a temporary folder, with an
// engine that reads its "scans" from text files: what each strategy stores
// and where, which files are images, the state of each queued version,
// versions held back while checked out and taken once released, results
// that cannot be stored or were withdrawn leaving nothing behind, a version
// taken again after a restart storing its result once, a missing engine and
// a stop in the middle of a recognition.
#include "background/VDocumentRecognizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "background/VIndexingQueue.h"
#include "background/VEngineRecognition.h"
#include "background/VImageRecognition.h"
#include "background/VRecognitionEngine.h"
#include "base/VEvent.h"
#include "base/VRegKey.h"
#include "base/VServerInfo.h"
#include "base/VThreadsController.h"
#include "db/VDBSchemaUpgrade.h"
#include "platform/VMountTable.h"
#include "store/SecurityFixture.h"
#include "store/VDocumentCache.h"
#include "store/VDocumentDependents.h"
#include "store/VDocumentPlacement.h"
#include "store/VDocumentRecords.h"
#include "store/VDocumentVersions.h"
#include "store/VFileAllocator.h"
#include "store/VFolderRecords.h"
#include "store/VServerMemoryCache.h"
#include "store/VStoragePaths.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "text/FullTextIndexFakes.h"
#include "text/VFullTextIndexClient.h"

namespace fs = std::filesystem;
using namespace FREngine;

namespace {

const std::string kRecognizerArea = std::string(kServerRegistryRoot) + "Recognizer";
constexpr int32_t kFolder = 2;
constexpr int32_t kUser = 5;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The engine's view of a "scan": a file that starts with "SCAN" holds its
// page text after it (no text: a blank page); anything else is no image.
class TextImage final : public IImageDocument {
 public:
  explicit TextImage(std::string text) : text(std::move(text)) {}
  void Transform(int, bool, bool) override {}
  void Finish() override {}
  std::string text;
};

class TextLayout final : public ILayout {
 public:
  const std::vector<Block>& Blocks() const override { return blocks; }
  void Save(const std::string& path) const override { std::ofstream(path) << "layout"; }
  void Load(const std::string&) override {}
  std::vector<Block> blocks;
};

class TextParams final : public IRecognitionParams {
 public:
  void SetLanguage(const std::string&) override {}
  void SetOption(int, bool) override {}
};

class TextEngine final : public IEngine {
 public:
  int GetPageCount(const std::string& path) override {
    const std::string content = ReadAll(path);
    if (content.rfind("SCAN", 0) != 0) throw EngineError("no image: " + path);
    return 1;
  }
  std::unique_ptr<IImageDocument> OpenImage(const std::string& path) override {
    GetPageCount(path);
    return std::make_unique<TextImage>(ReadAll(path).substr(4));
  }
  std::unique_ptr<ILayout> NewLayout() override { return std::make_unique<TextLayout>(); }
  std::unique_ptr<IRecognitionParams> NewRecognitionParams() override { return std::make_unique<TextParams>(); }
  void AnalysePage(IImageDocument& image, const IRecognitionParams&, ILayout& layout) override {
    ++attempts;
    if (onAttempt) onAttempt();
    auto& blocks = static_cast<TextLayout&>(layout).blocks;
    blocks.clear();
    const std::string& text = static_cast<TextImage&>(image).text;
    if (text.empty()) return;
    blocks.emplace_back();
    blocks.back().text.paragraphs.emplace_back();
    for (char c : text) blocks.back().text.paragraphs.back().characters.push_back({static_cast<char32_t>(c), false});
  }
  void RecognisePage(IImageDocument&, ILayout&) override {}
  void AnalyseAndRecognisePage(IImageDocument& image, const IRecognitionParams& p, ILayout& layout) override {
    AnalysePage(image, p, layout);
  }
  void ExportPage(int format, const std::string& path, IImageDocument& image, const ILayout&) override {
    std::ofstream(path) << (format == kExportRtf ? "{\\rtf1 " : "") << static_cast<TextImage&>(image).text;
  }
  std::vector<std::string> SplitImageFile(const std::string&, const std::string&) override { return {}; }
  void ExportPages(int, const std::string&, IRecognizedPages&) override {}
  void Release() override {}

  std::atomic<int> attempts{0};
  std::function<void()> onAttempt;  // on the recognition thread
};

class RecognizerThreadTest : public SecurityFixture {
 protected:
  void SetUp() override {
    SecurityFixture::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(dir.File("DOCBASE/20240131"));
    ASSERT_TRUE(allocator.SetMainPath(dir.File("DOCBASE")));
    allocator.SetFreeSpace([this](const std::string&, uint64_t& bytes) {
      bytes = volumeFull ? 0 : (uint64_t{1} << 40);
      return true;
    });
    std::string error;
    ASSERT_TRUE(indexClient.Start([this](std::string&) -> std::shared_ptr<IFullTextIndex> { return index; }, error));
    VRegKey(kRecognizerArea).SetDWORD("Enable", 1);
  }
  void TearDown() override {
    threads.StopAll();
    EXPECT_TRUE(WaitFor([&] { return threads.WaitUntilEmpty(10); }));
    if (!IsSkipped()) db.Done();
  }

  VDocumentRecognizer::Services Services(IImageRecognition& with) {
    return {with,      records, versions, placement, folderRecords, allocator,
            locks,     memory,  indexing, settings,  wake,          [] { return true; }};
  }
  void StartThread(VRecognitionEngine& with) {
    recognitions.push_back(std::make_unique<VEngineRecognition>(with));
    auto* thread = new VDocumentRecognizer(kRecognizerArea, Services(*recognitions.back()));
    ASSERT_TRUE(thread->Start(VThreadPriority::Lowest));
    wake.Set();
  }

  // A document at home in kFolder whose version 1 holds a file of `name`
  // with `content`, queued for recognition with `strategy` by kUser.
  void Queued(int32_t document, const std::string& name, const std::string& content, int32_t strategy,
              int32_t versionCount = 1) {
    const std::string d = std::to_string(document);
    AddDocument(document, kFolder, 0);
    Exec("UPDATE DocumentInfo SET DocumentName='scan " + d + "', hCurrentSubVersion=" + std::to_string(versionCount) +
         " WHERE hDocument=" + d);
    Exec("INSERT INTO DocStruct (hFolder,hDocument,AsLink) VALUES (" + std::to_string(kFolder) + "," + d + ",0)");
    for (int32_t v = 1; v <= versionCount; ++v) {
      const std::string stored = "20240131\\" + d + "." + std::to_string(v) + "." + name;
      Exec("INSERT INTO SubVersion (hDocument,hSubVersion,SubVersionFile,FileVolumePath,RealFileName,Edition,"
           "hKeeper,Indexing) VALUES (" +
           d + "," + std::to_string(v) + ",'" + stored + "','','" + name + "'," + std::to_string(v) + ",0,2)");
      TempDir::WriteFile(dir.File("DOCBASE/20240131/" + d + "." + std::to_string(v) + "." + name), content);
    }
    Queue(document, versionCount, strategy);
  }
  void Queue(int32_t document, int32_t version, int32_t strategy) {
    VProtocolRow row;
    row.user = kUser;
    row.objectKey = "D" + std::to_string(document);
    row.text = "queued";
    row.operation = 2000;
    ASSERT_TRUE(versions.SetRecognition(VDocumentHandle(document), version, 1, strategy, kUser, row, reporter));
  }
  long State(int32_t document, int32_t version = 1) {
    return Scalar("SELECT RecognizeState FROM SubVersion WHERE hDocument=" + std::to_string(document) +
                  " AND hSubVersion=" + std::to_string(version));
  }
  // Waits until the thread has finished with the versions: none queued or
  // in work, apart from `inWork` left in work.
  bool Settled(long inWork = 0) {
    // One statement, so both counts come from one snapshot: a held-back
    // version moves between queued and in work, and two reads could each
    // miss it.
    return WaitFor([&] {
      return Scalar("SELECT (SELECT COUNT(*) FROM SubVersion WHERE RecognizeState=1) * 1000000 + "
                    "(SELECT COUNT(*) FROM SubVersion WHERE RecognizeState=2)") == inWork;
    });
  }
  // The version is held back (in work) once the thread's passes are over.
  bool HeldBack(int32_t document, int32_t version) {
    const std::string state = "(SELECT RecognizeState FROM SubVersion WHERE hDocument=" + std::to_string(document) +
                              " AND hSubVersion=" + std::to_string(version) + ")";
    return WaitFor([&] {
      return Scalar("SELECT " + state + " * 1000000 + (SELECT COUNT(*) FROM SubVersion WHERE RecognizeState=1)") ==
             VDocumentVersions::RECOGNITION_IN_WORK * 1000000L;
    });
  }
  // Documents the recognition made (every other document has a name "scan n"
  // and no comment).
  long MadeDocuments(const std::string& where = "1=1") {
    return Scalar("SELECT COUNT(*) FROM DocumentInfo WHERE ShortComment='" +
                  std::string(VDocumentRecognizer::kDocumentComment) + "' AND " + where);
  }
  long Versions(int32_t document) {
    return Scalar("SELECT COUNT(*) FROM SubVersion WHERE hDocument=" + std::to_string(document));
  }
  // Files on the volume that no version row names.
  std::vector<std::string> Orphans() {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir.File("DOCBASE"))) {
      if (!entry.is_regular_file()) continue;
      const std::string relative = fs::relative(entry.path(), dir.File("DOCBASE")).string();
      std::string stored = relative;
      for (char& c : stored)
        if (c == '/') c = '\\';
      if (Scalar("SELECT COUNT(*) FROM SubVersion WHERE SubVersionFile='" + stored + "'") == 0)
        out.push_back(relative);
    }
    return out;
  }
  std::string StoredText(int32_t document, int32_t version) {
    const std::string stored =
        Text("SELECT SubVersionFile FROM SubVersion WHERE hDocument=" + std::to_string(document) +
             " AND hSubVersion=" + std::to_string(version));
    std::string path = stored;
    for (char& c : path)
      if (c == '\\') c = '/';
    return ReadAll(dir.File("DOCBASE/" + path));
  }
  std::string Text(const std::string& sql) {
    VDBStatement st(db.GetConnection());
    char buffer[512] = "";
    st.BindCol(1, SQL_C_CHAR, buffer, sizeof buffer);
    st.ExecDirect(sql.c_str());
    return st.Fetch() == 0 ? std::string(buffer) : std::string();
  }

  VServerMemoryCache memory;
  VFolderRecords folderRecords{db, memory, checks};
  VMemoryDocumentCache<VServerMemoryCache> documentCache{memory};
  VMountTable mounts{dir.File("no-mounts")};
  VStoragePaths paths{dir.Path(), dir.File("DOCBASE/"), mounts};
  std::shared_ptr<ScriptedIndex> index = std::make_shared<ScriptedIndex>();
  VFullTextIndexClient indexClient;
  VDocumentRecords records{db, documentCache, checks, locks, paths, indexClient};
  VDocumentPlacement placement{db, documentCache, records, locks, cache, indexClient, kDocumentDependents};
  VDocumentVersions versions{db, documentCache, paths};
  VFileAllocator allocator{paths};
  std::atomic<bool> volumeFull{false};
  VEvent indexWake;
  VIndexingQueue indexing{versions, indexWake};
  VServerInfo settings;
  VEvent wake;
  TextEngine engine;
  VRecognitionEngine loaded{engine};
  std::vector<std::unique_ptr<VEngineRecognition>> recognitions;  // one per start, kept while threads may run
  VThreadsController threads;
};

// Each strategy on a document of its own, all worked in one wake-up: a new
// document beside the scan (1, 2) or a new current version of it (any
// other), in RTF (1, 3) or plain text.
TEST_P(RecognizerThreadTest, EachStrategyStoresItsResultWhereAndHowItSays) {
  struct Case {
    int32_t document;
    int32_t strategy;
    bool newDocument;
    const char* extension;
  };
  const Case cases[] = {
      {101, 1, true, ".rtf"}, {102, 2, true, ".txt"}, {103, 3, false, ".rtf"},
      {104, 0, false, ".txt"}, {105, 7, false, ".txt"},
  };
  for (const Case& c : cases) Queued(c.document, "page.png", "SCANtext of " + std::to_string(c.document), c.strategy);
  StartThread(loaded);
  ASSERT_TRUE(Settled());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strategy);
    const std::string d = std::to_string(c.document);
    EXPECT_EQ(State(c.document), VDocumentVersions::RECOGNITION_DONE);
    int32_t target = c.document;
    int32_t version = 2;
    if (c.newDocument) {
      ASSERT_EQ(MadeDocuments("DocumentName='scan " + d + "'"), 1);
      target = static_cast<int32_t>(Scalar("SELECT hDocument FROM DocumentInfo WHERE DocumentName='scan " + d +
                                           "' AND NOT hDocument=" + d));
      version = 1;
      const std::string t = std::to_string(target);
      EXPECT_EQ(Scalar("SELECT hParentFolder FROM DocumentInfo WHERE hDocument=" + t), kFolder);
      EXPECT_EQ(Scalar("SELECT Category FROM DocumentInfo WHERE hDocument=" + t), VDocumentRecognizer::kCategory);
      EXPECT_EQ(Scalar("SELECT hAuthor FROM DocumentInfo WHERE hDocument=" + t), kUser);
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocStruct WHERE AsLink=0 AND hFolder=2 AND hDocument=" + t), 1);
      EXPECT_EQ(Versions(c.document), 1) << "the scan keeps its versions";
    }
    const std::string t = std::to_string(target);
    const std::string row = " FROM SubVersion WHERE hDocument=" + t + " AND hSubVersion=" + std::to_string(version);
    EXPECT_EQ(Scalar("SELECT hCurrentSubVersion FROM DocumentInfo WHERE hDocument=" + t), version);
    EXPECT_EQ(Scalar("SELECT hParentVersion" + row), c.newDocument ? 0 : 1);
    EXPECT_EQ(Scalar("SELECT Edition" + row), c.newDocument ? 1 : 2);
    EXPECT_EQ(Scalar("SELECT hCreator" + row), kUser);
    EXPECT_EQ(Scalar("SELECT hKeeper" + row), 0);
    EXPECT_EQ(Scalar("SELECT Indexing" + row), VDocumentVersions::INDEXING_QUEUED) << "indexed next";
    EXPECT_EQ(Text("SELECT UserComment" + row), VDocumentRecognizer::kVersionComment);
    EXPECT_EQ(Text("SELECT RealFileName" + row), std::string("page") + c.extension);
    const std::string text = StoredText(target, version);
    EXPECT_NE(text.find("text of " + d), std::string::npos) << text;
    EXPECT_EQ(text.rfind("{\\rtf1", 0) == 0, std::string(c.extension) == ".rtf");
  }
  EXPECT_EQ(MadeDocuments(), 2);
  EXPECT_TRUE(Orphans().empty());
}

// Which files are recognised: whole image extensions in any case, a file
// without one by its content; the others, and pages without text, are done
// with nothing stored.
TEST_P(RecognizerThreadTest, ImagesAreToldByWholeExtensionsOrByContentAndTheRestIsDoneWithoutAResult) {
  struct Case {
    int32_t document;
    const char* name;
    const char* content;
    bool stored;
  };
  const Case cases[] = {
      {201, "scan.tiff", "SCANtiff", true},      {202, "scan.TIF", "SCANtif", true},
      {203, "scan.jpeg", "SCANjpeg", true},      {204, "letter.doc", "SCANdoc", false},
      {205, "scan", "SCANbare", true},           {206, "notes", "plain words", false},
      {207, "blank.png", "SCAN", false},         {208, "broken.png", "not an image", false},
      {209, "scan.if", "SCANif", false},  // a piece of ".tif" is no extension of an image
  };
  for (const Case& c : cases) Queued(c.document, c.name, c.content, 2);
  StartThread(loaded);
  ASSERT_TRUE(Settled());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(State(c.document), VDocumentVersions::RECOGNITION_DONE);
    EXPECT_EQ(MadeDocuments("DocumentName='scan " + std::to_string(c.document) + "'"), c.stored ? 1 : 0);
  }
  EXPECT_TRUE(Orphans().empty());
}

// A checked-out version stays in work, and is taken at the next wake-up
// once released; a new version waits also for a check-out of the
// document's current version, a new document does not.
TEST_P(RecognizerThreadTest, ACheckedOutVersionIsHeldBackAndTakenOnceReleased) {
  Queued(301, "a.png", "SCANkept", 2);
  Exec("UPDATE SubVersion SET hKeeper=9 WHERE hDocument=301");
  // The older version of a document whose current one is out, for a new
  // version, and for a new document.
  for (const auto& [document, strategy] : {std::pair{302, 0}, std::pair{303, 1}}) {
    Queued(document, "b.png", "SCANolder", strategy, 2);
    const std::string d = std::to_string(document);
    Exec("UPDATE SubVersion SET RecognizeState=0, hKeeper=9 WHERE hDocument=" + d + " AND hSubVersion=2");
    Queue(document, 1, strategy);
  }
  StartThread(loaded);
  ASSERT_TRUE(Settled(2));
  // A wake-up that came while the thread worked gives it one more pass,
  // which puts the held-back versions back into the queue for a moment and
  // holds them back again: they are waited for, not read once.
  EXPECT_TRUE(HeldBack(301, 1));
  EXPECT_TRUE(HeldBack(302, 1));
  EXPECT_EQ(State(303, 1), VDocumentVersions::RECOGNITION_DONE);
  EXPECT_EQ(MadeDocuments(), 1);
  EXPECT_EQ(Versions(302), 2);

  // Still out at the next wake-up: held back again (the version queued
  // with it comes after them, so once it is done they were looked at).
  const int before = engine.attempts.load();
  Queued(304, "d.png", "SCANlater", 2);
  wake.Set();
  ASSERT_TRUE(Settled(2));
  EXPECT_EQ(MadeDocuments(), 2);
  EXPECT_EQ(engine.attempts.load(), before + 1) << "nothing recognised while checked out";
  EXPECT_TRUE(HeldBack(301, 1));

  Exec("UPDATE SubVersion SET hKeeper=0");
  wake.Set();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(State(301), VDocumentVersions::RECOGNITION_DONE);
  EXPECT_EQ(State(302, 1), VDocumentVersions::RECOGNITION_DONE);
  EXPECT_EQ(MadeDocuments(), 3);
  EXPECT_EQ(Versions(302), 3);
  EXPECT_EQ(Scalar("SELECT hParentVersion FROM SubVersion WHERE hDocument=302 AND hSubVersion=3"), 1);
  EXPECT_EQ(Scalar("SELECT hCurrentSubVersion FROM DocumentInfo WHERE hDocument=302"), 3);
}

// Two versions of one document queued together are worked one after the
// other in the same wake-up, each making a version of its own.
TEST_P(RecognizerThreadTest, TwoVersionsOfOneDocumentAreWorkedOneAfterTheOther) {
  Queued(401, "s.png", "SCANsecond", 0, 2);
  Queue(401, 1, 3);
  StartThread(loaded);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(Versions(401), 4);
  EXPECT_EQ(Scalar("SELECT hCurrentSubVersion FROM DocumentInfo WHERE hDocument=401"), 4);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion WHERE hDocument=401 AND hParentVersion=1 AND hSubVersion>2"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion WHERE hDocument=401 AND hParentVersion=2 AND hSubVersion>2"), 1);
  EXPECT_EQ(Scalar("SELECT MAX(Edition) FROM SubVersion WHERE hDocument=401"), 4);
}

// A result that cannot be stored leaves nothing behind: no file on the
// volume, no document, no version; the version stays in work (queued again
// at the next start). A result a client withdrew or queued anew while it
// was recognised is not stored either, and the client's state stays.
TEST_P(RecognizerThreadTest, AResultNotStoredOrWithdrawnLeavesNothingHalfDone) {
  struct Case {
    const char* what;
    int32_t strategy;
    std::function<void(int32_t document)> during;  // while the page is recognised
    long state;
  };
  const Case cases[] = {
      {"no volume has room, new document", 1, [&](int32_t) { volumeFull = true; }, 2},
      {"no volume has room, new version", 3, [&](int32_t) { volumeFull = true; }, 2},
      {"the folder was deleted", 2,
       [&](int32_t) {
         Exec("DELETE FROM DocStruct WHERE hFolder=2");
         Exec("DELETE FROM FolderInfo WHERE hFolder=2");
       },
       2},
      {"taken out of the queue, new document", 1,
       [&](int32_t d) { Exec("UPDATE SubVersion SET RecognizeState=0 WHERE hDocument=" + std::to_string(d)); }, 0},
      {"taken out of the queue, new version", 0,
       [&](int32_t d) { Exec("UPDATE SubVersion SET RecognizeState=0 WHERE hDocument=" + std::to_string(d)); }, 0},
      {"queued again, new document", 2,
       [&](int32_t d) { Exec("UPDATE SubVersion SET RecognizeState=1 WHERE hDocument=" + std::to_string(d)); }, -1},
  };
  StartThread(loaded);
  int32_t document = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++document;
    bool once = true;
    engine.onAttempt = [&, document] {
      if (once) c.during(document);
      once = false;
    };
    volumeFull = false;
    Queued(document, "p.png", "SCANresult", c.strategy);
    // A blank page after it: once it is done, the thread is through with
    // the case's version.
    const int32_t after = document + 50;
    Queued(after, "blank.png", "SCAN", 2);
    wake.Set();
    ASSERT_TRUE(WaitFor([&] { return State(after) == VDocumentVersions::RECOGNITION_DONE; }));
    if (c.state == -1) {
      // Taken again and stored once, by the second recognition.
      EXPECT_EQ(State(document), VDocumentVersions::RECOGNITION_DONE);
      EXPECT_EQ(MadeDocuments("DocumentName='scan " + std::to_string(document) + "'"), 1);
    } else {
      EXPECT_EQ(State(document), c.state);
      EXPECT_EQ(MadeDocuments("DocumentName='scan " + std::to_string(document) + "'"), 0);
      EXPECT_EQ(Versions(document), 1);
    }
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocumentInfo d WHERE NOT EXISTS (SELECT 1 FROM SubVersion s WHERE "
                     "s.hDocument=d.hDocument) AND NOT d.hDocument IN (0,1,2,3,4,55)"),
              0)
        << "no document without a version";
    EXPECT_TRUE(Orphans().empty()) << Orphans().front();
    Exec("UPDATE SubVersion SET RecognizeState=3 WHERE RecognizeState=2");  // out of the next case's way
    if (Scalar("SELECT COUNT(*) FROM FolderInfo WHERE hFolder=2") == 0) {
      AddFolder(kFolder, 0, 0);
      Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (0,2,0)");
    }
  }
}

// A server stopped after a result was stored takes nothing again; one
// stopped before finds the version queued again at its start (the schema
// upgrade) and stores the result once.
TEST_P(RecognizerThreadTest, AVersionTakenAgainAfterARestartStoresItsResultOnce) {
  Queued(601, "k.png", "SCANonce", 1);
  Queued(602, "l.png", "SCANagain", 2);
  Exec("UPDATE SubVersion SET RecognizeState=2 WHERE hDocument=602");  // in work when the server was killed
  StartThread(loaded);
  ASSERT_TRUE(Settled(1));
  EXPECT_EQ(MadeDocuments(), 1);
  // The next start: the thread ends, and the database's upgrade at start
  // queues again what was left in work.
  threads.StopAll();
  ASSERT_TRUE(WaitFor([&] { return threads.WaitUntilEmpty(10); }));
  VDBSchemaUpgrade(db, reporter).UpgradeDatabaseSchema();
  EXPECT_EQ(State(602), VDocumentVersions::RECOGNITION_QUEUED);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion WHERE RecognizeState=1"), 1) << "that one alone";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion WHERE RecognizeState=2"), 0);
  StartThread(loaded);
  ASSERT_TRUE(Settled());
  EXPECT_EQ(MadeDocuments("DocumentName='scan 601'"), 1);
  EXPECT_EQ(MadeDocuments("DocumentName='scan 602'"), 1);
}

// Without the engine library the thread ends at once and the queue stays.
TEST_P(RecognizerThreadTest, WithoutTheEngineTheThreadEndsAndTheQueueStays) {
  Queued(701, "m.png", "SCANwaiting", 1);
  TempDir empty;
  VRecognitionEngine missing(empty.Path());
  StartThread(missing);
  ASSERT_TRUE(WaitFor([&] { return threads.WaitUntilEmpty(10); }));
  EXPECT_EQ(State(701), VDocumentVersions::RECOGNITION_QUEUED);
  EXPECT_FALSE(missing.IsLoaded());
}

// A stop in the middle of a recognition queues its version again and
// leaves the engine unloaded; a thread with "Enable" 0 takes nothing.
TEST_P(RecognizerThreadTest, AStopInTheMiddleQueuesTheVersionAgainAndUnloadsTheEngine) {
  Queued(801, "n.png", "SCAN", 2);  // a blank page: eight attempts
  VEvent recognising;
  engine.onAttempt = [&] {
    recognising.Set();
    threads.StopAll();
  };
  StartThread(loaded);
  ASSERT_TRUE(recognising.Wait(kEventLimitMs));
  ASSERT_TRUE(WaitFor([&] { return threads.WaitUntilEmpty(10); }));
  EXPECT_EQ(State(801), VDocumentVersions::RECOGNITION_QUEUED);
  EXPECT_LT(engine.attempts.load(), VImageRecognition::kMaxAttempts);
  EXPECT_FALSE(loaded.IsLoaded());

  engine.onAttempt = nullptr;
  VRegKey(kRecognizerArea).SetDWORD("Enable", 0);
  StartThread(loaded);
  ASSERT_TRUE(WaitFor([&] { return threads.WaitUntilEmpty(10); }));
  EXPECT_EQ(State(801), VDocumentVersions::RECOGNITION_QUEUED);
  EXPECT_FALSE(loaded.IsLoaded());
}

// The engine as the server's helper runs it, past a limit for one image:
// an image whose file starts with "PAST" is ended by the helper's time
// limit, as VHelperRecognition reports it.
class LimitedRecognition final : public IImageRecognition {
 public:
  explicit LimitedRecognition(VRecognitionEngine& engine) : m_inner(engine) {}
  Start StartUp(const Limits& limits, std::string& why) override { return m_inner.StartUp(limits, why); }
  bool ShutDown() override { return m_inner.ShutDown(); }
  bool IsStarted() override { return m_inner.IsStarted(); }
  Outcome Recognize(const VRecognitionJob& job, VEventHandler& log, const std::function<bool()>& stopped) override {
    if (ReadAll(job.imagePath).rfind("PAST", 0) == 0) return {Result::Time, "превышено время распознавания (2 с)"};
    return m_inner.Recognize(job, log, stopped);
  }

 private:
  VEngineRecognition m_inner;
};

// An image past a limit of the recognition is done without a result, with
// one log line naming its file and the cause; the image after it is
// recognised as any.
TEST_P(RecognizerThreadTest, AnImagePastALimitIsDoneWithoutAResultAndTheNextIsRecognised) {
  Queued(901, "huge.png", "PASTthe limit", 2);
  Queued(902, "page.png", "SCANtext after it", 2);
  LimitedRecognition limited(loaded);
  auto* thread = new VDocumentRecognizer(kRecognizerArea, Services(limited));
  ASSERT_TRUE(thread->Start(VThreadPriority::Lowest));
  wake.Set();
  ASSERT_TRUE(Settled());
  threads.StopAll();
  ASSERT_TRUE(WaitFor([&] { return threads.WaitUntilEmpty(10); }));
  EXPECT_EQ(State(901), VDocumentVersions::RECOGNITION_DONE);
  EXPECT_EQ(MadeDocuments("DocumentName='scan 901'"), 0);
  EXPECT_EQ(State(902), VDocumentVersions::RECOGNITION_DONE);
  EXPECT_EQ(MadeDocuments("DocumentName='scan 902'"), 1);
  std::vector<std::string> lines;
  for (const LoggedRecord& r : ReadLogRecords(dir.File("main.slg")))
    if (r.detail == "hDoc:901, SubVer:1") lines.push_back(r.text);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Изображение не распознано: " + dir.File("DOCBASE/20240131/901.1.huge.png") +
                          ": превышено время распознавания (2 с)");
}

// The recognition as the server's helper starts it on a loaded machine:
// the first starts miss their limit.
class LateHelperRecognition final : public IImageRecognition {
 public:
  explicit LateHelperRecognition(VRecognitionEngine& engine) : m_inner(engine) {}
  Start StartUp(const Limits& limits, std::string& why) override {
    if (++starts <= 2) {
      why = "программа не ответила за 30 с";
      return Start::NoHelper;
    }
    return m_inner.StartUp(limits, why);
  }
  bool ShutDown() override { return m_inner.ShutDown(); }
  bool IsStarted() override { return m_inner.IsStarted(); }
  Outcome Recognize(const VRecognitionJob& job, VEventHandler& log, const std::function<bool()>& stopped) override {
    return m_inner.Recognize(job, log, stopped);
  }
  std::atomic<int> starts{0};

 private:
  VEngineRecognition m_inner;
};

class QuickRetryRecognizer final : public VDocumentRecognizer {
 public:
  using VDocumentRecognizer::VDocumentRecognizer;

 protected:
  uint32_t RetryMs() override { return 20; }
};

// A helper that misses its start is tried again after the pause, told once;
// the version queued meanwhile is then recognised.
TEST_P(RecognizerThreadTest, AHelperThatMissesItsStartIsTriedAgainAfterThePause) {
  Queued(1001, "late.png", "SCANrecognised after the pause", 2);
  LateHelperRecognition late(loaded);
  auto* thread = new QuickRetryRecognizer(kRecognizerArea, Services(late));
  ASSERT_TRUE(thread->Start(VThreadPriority::Lowest));
  wake.Set();
  ASSERT_TRUE(Settled());
  EXPECT_EQ(late.starts.load(), 3);
  EXPECT_EQ(State(1001), VDocumentVersions::RECOGNITION_DONE);
  EXPECT_EQ(MadeDocuments("DocumentName='scan 1001'"), 1);
  threads.StopAll();
  ASSERT_TRUE(WaitFor([&] { return threads.WaitUntilEmpty(10); }));
  long told = 0;
  for (const LoggedRecord& r : ReadLogRecords(dir.File("main.slg")))
    told += r.text.rfind("Служба распознавания не запущена: программа не ответила за 30 с", 0) == 0 ? 1 : 0;
  EXPECT_EQ(told, 1);
}

INSTANTIATE_TEST_SUITE_P(Databases, RecognizerThreadTest, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
