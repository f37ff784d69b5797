// Recognition of scanned images: the judgement of a page, the order of the
// attempts, multi-page files and their page files, loading the engine
// library, and the real engine (Tesseract) on pages drawn from known text.
#include "background/VImageRecognition.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "ScanPages.h"
#include "background/VHelperRecognition.h"
#include "background/VRecognitionEngine.h"
#include "base/VEventHandler.h"
#include "platform/CodePage.h"
#include "support/OutsideKill.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace FREngine;

namespace {

class RecordingLog : public VEventHandler {
 public:
  void HandleEvent(const VLogRecord& record) override { records.push_back(record); }
  std::vector<VLogRecord> records;
};

Text MakeText(const std::u32string& chars, int uncertain) {
  Text text;
  text.paragraphs.emplace_back();
  for (char32_t c : chars) text.paragraphs.back().characters.push_back(Character{c, uncertain-- > 0});
  return text;
}

Block TextBlock(const std::u32string& chars, int uncertain, int kind = kBlockText) {
  Block b;
  b.kind = kind;
  if (kind == kBlockTable) {
    b.items.push_back(MakeText(chars, uncertain));
  } else {
    b.text = MakeText(chars, uncertain);
  }
  return b;
}

class FakeLayout final : public ILayout {
 public:
  const std::vector<Block>& Blocks() const override { return blocks; }
  void Save(const std::string& path) const override {
    std::ofstream(path) << blocks.size();
  }
  void Load(const std::string& path) override {
    if (!fs::exists(path)) throw EngineError("no layout " + path);
  }
  std::vector<Block> blocks;
};

class FakeImage final : public IImageDocument {
 public:
  explicit FakeImage(std::vector<std::pair<int, bool>>* transforms) : m_transforms(transforms) {}
  void Transform(int rotation, bool mirror, bool) override { m_transforms->emplace_back(rotation, mirror); }
  void Finish() override {}

 private:
  std::vector<std::pair<int, bool>>* m_transforms;
};

class FakeParams final : public IRecognitionParams {
 public:
  void SetLanguage(const std::string& language) override { EXPECT_EQ(language, "Mixed"); }
  void SetOption(int, bool on) override { EXPECT_TRUE(on); }
};

// An engine whose pages hold what the test says: `pageBlocks(attempt)` gives
// the blocks found on the n-th recognition of a page.
class FakeEngine final : public IEngine {
 public:
  int GetPageCount(const std::string&) override { return pages; }
  std::unique_ptr<IImageDocument> OpenImage(const std::string&) override {
    if (failOpen) throw EngineError("");
    return std::make_unique<FakeImage>(&transforms);
  }
  std::unique_ptr<ILayout> NewLayout() override { return std::make_unique<FakeLayout>(); }
  std::unique_ptr<IRecognitionParams> NewRecognitionParams() override { return std::make_unique<FakeParams>(); }
  void AnalysePage(IImageDocument&, const IRecognitionParams&, ILayout& layout) override {
    ++analysed;
    static_cast<FakeLayout&>(layout).blocks = pageBlocks(analysed);
    if (!static_cast<FakeLayout&>(layout).blocks.empty()) static_cast<FakeLayout&>(layout).blocks[0].text = {};
  }
  void RecognisePage(IImageDocument&, ILayout& layout) override {
    ++recognised;
    static_cast<FakeLayout&>(layout).blocks = pageBlocks(analysed);
  }
  void AnalyseAndRecognisePage(IImageDocument&, const IRecognitionParams&, ILayout& layout) override {
    ++analysed;
    ++recognised;
    static_cast<FakeLayout&>(layout).blocks = pageBlocks(analysed);
  }
  void ExportPage(int format, const std::string& path, IImageDocument&, const ILayout&) override {
    ++exported;
    std::ofstream(path) << "page " << format;
  }
  std::vector<std::string> SplitImageFile(const std::string& folder, const std::string&) override {
    std::vector<std::string> names;
    for (int i = 1; i <= pages; ++i) {
      names.push_back(folder + "/p" + std::to_string(i) + ".png");
      std::ofstream(names.back()) << i;
    }
    return names;
  }
  void ExportPages(int format, const std::string& path, IRecognizedPages& list) override {
    ++exported;
    exportedPages = list.GetCount();
    for (int i = 0; i < list.GetCount(); ++i) list.GetItem(i);  // each page's layout is there
    std::ofstream(path) << "pages " << format;
  }
  void Release() override {}

  int pages = 1;
  bool failOpen = false;
  std::function<std::vector<Block>(int)> pageBlocks = [](int) { return std::vector<Block>{}; };
  std::vector<std::pair<int, bool>> transforms;
  int analysed = 0, recognised = 0, exported = 0, exportedPages = 0;
};

const std::u32string kHundred(100, U'ж');

}  // namespace

TEST(RecognitionJudgement, CountsTheCharactersOfTextFramesAndTablesAndTheSeventeenPercentRule) {
  struct Case {
    const char* what;
    std::vector<Block> blocks;
    int32_t counted, uncertain;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"16 uncertain of 100", {TextBlock(kHundred, 16)}, 100, 16, true},
      {"17 uncertain of 100", {TextBlock(kHundred, 17)}, 100, 17, false},
      {"only skipped characters", {TextBlock(U" \t\u2028\uFFFC\u00AC  ", 0)}, 0, 0, false},
      {"no blocks", {}, 0, 0, false},
      {"a table's cells and a frame count, a picture does not",
       {TextBlock(U"ab c", 0, kBlockTable), TextBlock(U"de", 1, kBlockFrame), TextBlock(U"xyz", 3, kBlockPicture)},
       5,
       1,
       false},
      {"one certain character", {TextBlock(U"я", 0)}, 1, 0, true},
  };
  for (const Case& c : cases) {
    FakeLayout layout;
    layout.blocks = c.blocks;
    VImageRecognition::Counts counts;
    EXPECT_EQ(VImageRecognition::CountLayoutCharacters(layout, counts), c.counted) << c.what;
    EXPECT_EQ(counts.uncertain, c.uncertain) << c.what;
    EXPECT_EQ(VImageRecognition::IsAccepted(counts), c.accepted) << c.what;
  }
}

TEST(RecognitionAttempts, APageNeverAcceptedIsTriedEightTimesInTheFixedOrderAndNothingIsExported) {
  TempDir dir;
  FakeEngine engine;
  engine.pageBlocks = [](int) { return std::vector<Block>{TextBlock(kHundred, 50)}; };
  RecordingLog log;
  const std::string out = dir.File("out.rtf");
  EXPECT_FALSE(
      VImageRecognition::RecognizeImageFile(engine, dir.File("scan.png"), kExportRtf, out, dir.File("recogTmp"), log));
  EXPECT_EQ(engine.analysed, VImageRecognition::kMaxAttempts);
  const std::vector<std::pair<int, bool>> order = {{0, true}, {2, false}, {0, true}, {1, false},
                                                   {0, true}, {2, false}, {0, true}};
  EXPECT_EQ(engine.transforms, order);
  EXPECT_EQ(engine.exported, 0);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(log.records.empty());
}

TEST(RecognitionAttempts, TheFirstAcceptedAttemptIsExportedAndAPageWithoutBlocksIsNotRecognised) {
  TempDir dir;
  RecordingLog log;
  FakeEngine engine;
  // Accepted on the fifth attempt, after four transformations; blank before.
  engine.pageBlocks = [](int attempt) {
    return attempt < 3 ? std::vector<Block>{} : std::vector<Block>{TextBlock(kHundred, attempt == 5 ? 0 : 40)};
  };
  EXPECT_TRUE(VImageRecognition::RecognizeImageFile(engine, dir.File("scan.png"), kExportText, dir.File("o.txt"),
                                                    dir.File("recogTmp"), log));
  EXPECT_EQ(engine.analysed, 5);
  EXPECT_EQ(engine.recognised, 3) << "the two attempts without blocks are not recognised";
  EXPECT_EQ(engine.transforms.size(), 4u);
  EXPECT_EQ(engine.exported, 1);
}

TEST(RecognitionMultiPage, AllPagesAreExportedWhenOneIsAcceptedAndNoPageFileIsLeft) {
  struct Case {
    const char* what;
    std::function<std::vector<Block>(int)> pages;
    bool result;
  };
  const std::vector<Case> cases = {
      {"the second page of three accepted",
       [](int page) { return std::vector<Block>{TextBlock(kHundred, page == 2 ? 0 : 90)}; }, true},
      {"no page accepted", [](int) { return std::vector<Block>{TextBlock(U"   ", 0)}; }, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    RecordingLog log;
    FakeEngine engine;
    engine.pages = 3;
    engine.pageBlocks = c.pages;
    const std::string work = dir.File("recogTmp");
    EXPECT_EQ(
        VImageRecognition::RecognizeImageFile(engine, dir.File("scan.tif"), kExportRtf, dir.File("o.rtf"), work, log),
        c.result)
        << c.what;
    EXPECT_EQ(engine.exportedPages, c.result ? 3 : 0) << c.what;
    EXPECT_TRUE(fs::is_empty(work)) << c.what << ": page files or layouts left behind";
  }
}

TEST(RecognitionMultiPage, AnEngineErrorIsLoggedOnceAndCountsAsNoResult) {
  TempDir dir;
  RecordingLog log;
  FakeEngine engine;
  engine.pages = 2;
  engine.failOpen = true;
  const std::string work = dir.File("recogTmp");
  EXPECT_FALSE(
      VImageRecognition::RecognizeImageFile(engine, dir.File("scan.tif"), kExportRtf, dir.File("o.rtf"), work, log));
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.records[0].GetType(), LOG_EXCEPTION);
  EXPECT_EQ(log.records[0].GetNumber(), 2u);
  EXPECT_TRUE(fs::is_empty(work));
}

// --- The engine library ----------------------------------------------------

namespace {

std::string ProgramFolder() {
  return std::string(DKSRV_BINARY_DIR) + "/server";
}

}  // namespace

TEST(RecognitionEngineLibrary, LoadsTheServersLibraryAndUnloadsItTwice) {
  VRecognitionEngine engine(ProgramFolder());
  ASSERT_TRUE(engine.LoadRecognitionEngine());
  EXPECT_TRUE(engine.IsLoaded());
  EXPECT_TRUE(engine.LoadRecognitionEngine()) << "held already";
  {
    VRecognitionEngine::Use use(engine);
    EXPECT_TRUE(use);
  }
  EXPECT_TRUE(engine.UnloadRecognitionEngine());
  EXPECT_FALSE(engine.IsLoaded());
  EXPECT_TRUE(engine.UnloadRecognitionEngine()) << "nothing loaded: nothing to call";
  EXPECT_FALSE(VRecognitionEngine::Use(engine));
}

TEST(RecognitionEngineLibrary, AMissingOrForeignLibraryOrALongPathLeavesNothingLoaded) {
  TempDir dir;
  // A library of the server's without the engine's exports.
  fs::create_directories(dir.File("foreign/FREngine/Bin"));
  fs::copy_file(ProgramFolder() + "/libdkfold.so", dir.File("foreign/") + VRecognitionEngine::kLibraryPath);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"missing", dir.File("none")},
      {"no exports", dir.File("foreign")},
      {"path too long", dir.File(std::string(260, 'a'))},
  };
  for (const auto& [what, folder] : cases) {
    VRecognitionEngine engine(folder);
    EXPECT_FALSE(engine.LoadRecognitionEngine()) << what;
    EXPECT_FALSE(engine.IsLoaded()) << what;
    EXPECT_TRUE(engine.UnloadRecognitionEngine()) << what;
  }
}

// --- The real engine on drawn pages -------------------------------------------

namespace {

const std::vector<std::string> kLines = {
    "Договор поставки оборудования заключен между поставщиком и покупателем.",
    "The supplier delivers the equipment within thirty days of payment.",
    "Стороны подписали акт приемки без замечаний.",
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The Windows-1251 form of a word as the RTF export escapes it.
std::string RtfEscaped(const std::string& cp1251) {
  std::string out;
  char buf[8];
  for (unsigned char c : cp1251) {
    if (c >= 0x80) {
      std::snprintf(buf, sizeof buf, "\\'%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Literals are Windows-1251, as the exported text.
const std::string kRussianWord = "поставщиком";

// Counts the engine's recognitions while the real engine does them.
class CountingEngine final : public IEngine {
 public:
  explicit CountingEngine(IEngine& real) : m_real(real) {}
  int GetPageCount(const std::string& p) override { return m_real.GetPageCount(p); }
  std::unique_ptr<IImageDocument> OpenImage(const std::string& p) override { return m_real.OpenImage(p); }
  std::unique_ptr<ILayout> NewLayout() override { return m_real.NewLayout(); }
  std::unique_ptr<IRecognitionParams> NewRecognitionParams() override { return m_real.NewRecognitionParams(); }
  void AnalysePage(IImageDocument& i, const IRecognitionParams& p, ILayout& l) override {
    ++attempts;
    m_real.AnalysePage(i, p, l);
  }
  void RecognisePage(IImageDocument& i, ILayout& l) override { m_real.RecognisePage(i, l); }
  void AnalyseAndRecognisePage(IImageDocument& i, const IRecognitionParams& p, ILayout& l) override {
    m_real.AnalyseAndRecognisePage(i, p, l);
  }
  void ExportPage(int f, const std::string& o, IImageDocument& i, const ILayout& l) override {
    m_real.ExportPage(f, o, i, l);
  }
  std::vector<std::string> SplitImageFile(const std::string& f, const std::string& p) override {
    return m_real.SplitImageFile(f, p);
  }
  void ExportPages(int f, const std::string& o, IRecognizedPages& p) override { m_real.ExportPages(f, o, p); }
  void Release() override {}
  int attempts = 0;

 private:
  IEngine& m_real;
};

class RealEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_engine = new VRecognitionEngine(ProgramFolder());
    ASSERT_TRUE(s_engine->LoadRecognitionEngine());
  }
  static void TearDownTestSuite() {
    EXPECT_TRUE(s_engine->UnloadRecognitionEngine());
    delete s_engine;
    s_engine = nullptr;
  }
  bool Recognize(const std::string& image, int format, const std::string& out, int* attempts = nullptr) {
    VRecognitionEngine::Use use(*s_engine);
    CountingEngine counting(*use);
    const bool ok = VImageRecognition::RecognizeImageFile(counting, image, format, out, dir.File("recogTmp"), log);
    if (attempts) *attempts = counting.attempts;
    return ok;
  }
  static VRecognitionEngine* s_engine;
  TempDir dir;
  RecordingLog log;
};
VRecognitionEngine* RealEngine::s_engine = nullptr;

}  // namespace

TEST_F(RealEngine, OnePageScansInEachFormatAreRecognisedIntoRtfAndText) {
  for (const char* ext : {".png", ".pcx"}) {
    const std::string scan = dir.File(std::string("scan") + ext);
    ASSERT_TRUE(ScanPages::Write(scan, {ScanPages::Draw(kLines)})) << ext;
    ASSERT_TRUE(Recognize(scan, kExportRtf, dir.File("out.rtf"))) << ext;
    const std::string rtf = ReadFile(dir.File("out.rtf"));
    EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u) << ext;
    EXPECT_NE(rtf.find(RtfEscaped(kRussianWord)), std::string::npos) << ext << ": " << rtf;
    EXPECT_NE(rtf.find("supplier"), std::string::npos) << ext;
    ASSERT_TRUE(Recognize(scan, kExportText, dir.File("out.txt"))) << ext;
    EXPECT_NE(ReadFile(dir.File("out.txt")).find(kRussianWord), std::string::npos) << ext;
  }
  EXPECT_TRUE(log.records.empty());
}

TEST_F(RealEngine, AnUpsideDownPageIsRecognisedAfterTurningAndABlankPageMakesEightAttempts) {
  const std::string upside = dir.File("upside.png");
  ASSERT_TRUE(ScanPages::Write(upside, {ScanPages::Upside(ScanPages::Draw(kLines))}));
  int attempts = 0;
  // Turned by the engine's orientation finding or by the turning attempts.
  ASSERT_TRUE(Recognize(upside, kExportText, dir.File("u.txt"), &attempts));
  EXPECT_NE(ReadFile(dir.File("u.txt")).find(kRussianWord), std::string::npos);

  const std::string blank = dir.File("blank.png");
  ASSERT_TRUE(ScanPages::Write(blank, {ScanPages::Blank()}));
  EXPECT_FALSE(Recognize(blank, kExportText, dir.File("b.txt"), &attempts));
  EXPECT_EQ(attempts, VImageRecognition::kMaxAttempts);
  EXPECT_FALSE(fs::exists(dir.File("b.txt")));
}

// A scanner turns pages, it never mirrors them: a page turned any way is
// read as its words, never as their mirror image.
// A scanner turns pages, it never mirrors them: a page turned a quarter to
// the left, a half turn or a quarter to the right is read as its words,
// never as their mirror image ("txet") or as the gibberish of a page read
// the wrong way round. A page of several is turned before it is read too.
TEST_F(RealEngine, PagesTurnedEveryWayAreReadAsTheirWords) {
  const struct {
    std::vector<std::string> lines;
    std::vector<std::string> words;
  } pages[] = {
      {{"Первая страница договора", "Third page of the contract"}, {"Первая", "страница", "договора", "contract"}},
      {{"Сведения о доходах за 2024 год", "Итого: 12 345 рублей"}, {"Сведения", "доходах", "Итого", "рублей"}},
  };
  for (int quarters : {3, 2, 1}) {
    for (size_t p = 0; p < std::size(pages); ++p) {
      const std::string name = "turned" + std::to_string(quarters) + "_" + std::to_string(p);
      const std::string scan = dir.File(name + ".png");
      ASSERT_TRUE(ScanPages::Write(scan, {ScanPages::Turned(ScanPages::Draw(pages[p].lines), quarters)}));
      ASSERT_TRUE(Recognize(scan, kExportText, dir.File(name + ".txt"))) << name;
      const std::string text = ReadFile(dir.File(name + ".txt"));
      for (const std::string& word : pages[p].words)
        EXPECT_NE(text.find(word), std::string::npos) << name << ": " << Win1251ToUtf8(word) << " in " << Win1251ToUtf8(text);
    }
    const std::string several = dir.File("turned" + std::to_string(quarters) + ".tif");
    ASSERT_TRUE(ScanPages::Write(several, {ScanPages::Turned(ScanPages::Draw(pages[0].lines), quarters),
                                           ScanPages::Turned(ScanPages::Draw(pages[1].lines), quarters)}));
    ASSERT_TRUE(Recognize(several, kExportText, several + ".txt")) << quarters;
    const std::string text = ReadFile(several + ".txt");
    for (const auto& page : pages)
      for (const std::string& word : page.words)
        EXPECT_NE(text.find(word), std::string::npos) << quarters << ": " << Win1251ToUtf8(word) << " in " << Win1251ToUtf8(text);
  }
}

TEST_F(RealEngine, MultiPageTiffAndPdfGiveOneFileWithEveryPageAndLeaveNoPageFiles) {
  for (const char* ext : {".tif", ".pdf"}) {
    const std::string scan = dir.File(std::string("three") + ext);
    ASSERT_TRUE(ScanPages::Write(scan, {ScanPages::Draw({"Первая страница договора"}), ScanPages::Blank(),
                                        ScanPages::Draw({"Third page of the contract"})}))
        << ext;
    const std::string out = dir.File(std::string("three") + ext + ".txt");
    ASSERT_TRUE(Recognize(scan, kExportText, out)) << ext;
    const std::string text = ReadFile(out);
    EXPECT_NE(text.find("договора"), std::string::npos) << ext << ": " << text;
    EXPECT_NE(text.find("contract"), std::string::npos) << ext;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 2) << ext << ": three pages";
    EXPECT_TRUE(fs::is_empty(dir.File("recogTmp"))) << ext;
  }
}

// Files come from clients: broken ones give a logged failure, never a crash.
TEST_F(RealEngine, BrokenAndHostileFilesFailCleanly) {
  std::vector<std::string> sources;
  for (const char* ext : {".png", ".pcx", ".tif", ".pdf"}) {
    sources.push_back(dir.File(std::string("src") + ext));
    ASSERT_TRUE(ScanPages::Write(sources.back(), {ScanPages::Draw({"Текст"}), ScanPages::Draw({"Text"})}));
  }
  std::mt19937 random(20261215);
  int cases = 0;
  for (const std::string& source : sources) {
    const std::string bytes = ReadFile(source);
    const std::string ext = source.substr(source.rfind('.'));
    for (int round = 0; round < 12; ++round) {
      std::string broken = bytes;
      if (round < 4) {
        broken.resize(broken.size() * static_cast<size_t>(round) / 4 + 16);  // cut short
      } else {
        for (int i = 0; i < 8; ++i) broken[random() % std::min<size_t>(broken.size(), 512)] = static_cast<char>(random());
      }
      const std::string path = dir.File("broken" + std::to_string(cases++) + ext);
      std::ofstream(path, std::ios::binary) << broken;
      Recognize(path, kExportText, path + ".txt");  // any answer, no crash
    }
  }
  // A header that claims a page larger than the limits is refused before decoding.
  std::string huge(128, '\0');
  huge[0] = 0x0A, huge[1] = 5, huge[2] = 1, huge[3] = 8, huge[65] = 1;
  huge[8] = huge[9] = huge[10] = huge[11] = static_cast<char>(0xFF);
  huge[66] = huge[67] = static_cast<char>(0xFF);
  const std::string path = dir.File("huge.pcx");
  std::ofstream(path, std::ios::binary) << huge;
  log.records.clear();
  EXPECT_FALSE(Recognize(path, kExportText, path + ".txt"));
  EXPECT_EQ(log.records.size(), 1u);
}

// The server recognises in its extraction helper, under limits: an image
// that needs more time or memory than they allow ends its helper with that
// cause, and the next image (a fresh helper) is recognised.
TEST(RecognitionHelper, AnImagePastALimitEndsItsHelperAndTheNextImageIsRecognised) {
  TempDir dir;
  const std::string huge = dir.File("huge.png");
  Pix* blank = pixCreate(9000, 9000, 1);  // 81 megapixels, a few kilobytes of PNG
  ASSERT_TRUE(ScanPages::Write(huge, {blank}));
  const std::string scan = dir.File("scan.png");
  ASSERT_TRUE(ScanPages::Write(scan, {ScanPages::Draw(kLines)}));
  struct Case {
    IImageRecognition::Limits limits;
    IImageRecognition::Result result;
    const char* why;
  };
  const Case cases[] = {
      {{std::chrono::seconds(2), 1024u << 20}, IImageRecognition::Result::Time, "превышено время распознавания (2 с)"},
      {{std::chrono::seconds(300), 48u << 20},
       IImageRecognition::Result::Memory,
       "превышен объем памяти распознавания (48 МБ)"},
  };
  VHelperRecognition recognition(std::string(DKSRV_BINARY_DIR) + "/server/dkextract", ProgramFolder() + "/");
  RecordingLog log;
  VRecognitionJob job;
  job.format = kExportText;
  job.workFolder = dir.File("recogTmp");
  std::string why;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(recognition.StartUp(c.limits, why), IImageRecognition::Start::Started) << why;
    job.imagePath = huge;
    job.outputPath = dir.File("huge.txt");
    const IImageRecognition::Outcome past = recognition.Recognize(job, log, {});
    EXPECT_EQ(past.result, c.result);
    EXPECT_EQ(past.why, c.why);
    EXPECT_TRUE(recognition.ShutDown());
  }
  // The next image, under the default limits, in a helper of its own.
  ASSERT_EQ(recognition.StartUp({std::chrono::seconds(300), 1024u << 20}, why), IImageRecognition::Start::Started)
      << why;
  job.imagePath = scan;
  job.outputPath = dir.File("scan.txt");
  const IImageRecognition::Outcome next = recognition.Recognize(job, log, {});
  ASSERT_EQ(next.result, IImageRecognition::Result::Recognised) << next.why;
  EXPECT_NE(ReadFile(job.outputPath).find(kRussianWord), std::string::npos);
  EXPECT_TRUE(recognition.ShutDown());

  // Without a helper program the recognition does not start, and says why.
  VHelperRecognition missing("/nonexistent/dkextract", ProgramFolder() + "/");
  EXPECT_EQ(missing.StartUp({}, why), IImageRecognition::Start::NoHelper);
  EXPECT_NE(why.find("/nonexistent/dkextract"), std::string::npos) << why;
}

// A helper killed from outside costs no image its recognition: a kept one
// killed while it waits is replaced (its end logged) before the next image,
// which is recognised; one killed mid-image has the image given once more to
// a fresh helper, with a log line, and only the server's own kill at the
// time limit then ends it.
TEST(RecognitionHelper, AHelperKilledFromOutsideIsReplacedAndItsImageTriedOnceMore) {
  TempDir dir;
  const std::string scan = dir.File("scan.png");
  ASSERT_TRUE(ScanPages::Write(scan, {ScanPages::Draw(kLines)}));
  const std::string huge = dir.File("huge.png");
  Pix* blank = pixCreate(9000, 9000, 1);  // longer than the time limit
  ASSERT_TRUE(ScanPages::Write(huge, {blank}));
  VHelperRecognition recognition(std::string(DKSRV_BINARY_DIR) + "/server/dkextract", ProgramFolder() + "/");
  std::string why;
  ASSERT_EQ(recognition.StartUp({std::chrono::seconds(300), 1024u << 20}, why), IImageRecognition::Start::Started)
      << why;
  RecordingLog log;
  VRecognitionJob job;
  job.format = kExportText;
  job.workFolder = dir.File("recogTmp");

  // Killed while it waits, after the engine was loaded.
  const pid_t idle = recognition.HelperPid();
  ASSERT_GT(idle, 0);
  ASSERT_EQ(::kill(idle, SIGKILL), 0);
  ASSERT_TRUE(outside_kill::WaitUntilEnded(idle));
  job.imagePath = scan;
  job.outputPath = dir.File("scan.txt");
  const IImageRecognition::Outcome next = recognition.Recognize(job, log, {});
  ASSERT_EQ(next.result, IImageRecognition::Result::Recognised) << next.why;
  EXPECT_NE(ReadFile(job.outputPath).find(kRussianWord), std::string::npos);
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(std::string(log.records[0].GetText()),
            "Программа распознавания (процесс " + std::to_string(idle) +
                ") завершилась в ожидании задания по сигналу SIGKILL; задание передано новой программе");

  // Killed in the middle of an image (at the first look the wait takes),
  // under a short time limit.
  EXPECT_TRUE(recognition.ShutDown());
  ASSERT_EQ(recognition.StartUp({std::chrono::seconds(2), 1024u << 20}, why), IImageRecognition::Start::Started)
      << why;
  log.records.clear();
  pid_t killed = -1;
  const auto killOnce = [&] {
    if (killed < 0) {
      killed = recognition.HelperPid();
      ::kill(killed, SIGKILL);
    }
    return false;
  };
  job.imagePath = huge;
  job.outputPath = dir.File("huge.txt");
  const IImageRecognition::Outcome past = recognition.Recognize(job, log, killOnce);
  ASSERT_GT(killed, 0);
  EXPECT_EQ(past.result, IImageRecognition::Result::Time) << "the fresh helper's run, ended by the time limit";
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(std::string(log.records[0].GetText()),
            "Программа распознавания (процесс " + std::to_string(killed) +
                ") завершилась по сигналу SIGKILL, посланному не сервером, во время распознавания файла " + huge +
                ": файл распознается еще раз новой программой");
  EXPECT_TRUE(recognition.ShutDown());
}

namespace {

// A server folder whose engine is the hostile one, its recognition helper,
// and one scan's job in a folder of the test's.
struct HostileEngineServer {
  HostileEngineServer() {
    fs::permissions(server.Path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(server.File("FREngine/Bin"));
    fs::copy_file(HOSTILE_ENGINE, server.File(VRecognitionEngine::kLibraryPath));
    job.format = kExportText;
    job.imagePath = work.File("scan.png");
    job.outputPath = work.File("scan.txt");
    job.workFolder = work.File("recogTmp");
  }
  ::testing::AssertionResult Start() {
    std::string why;
    if (recognition.StartUp({std::chrono::seconds(30), 256u << 20}, why) == IImageRecognition::Start::Started)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not started: " << why;
  }
  // The scan whose first line is `line`, recognised.
  IImageRecognition::Outcome Recognize(const std::string& line, RecordingLog& log) {
    std::ofstream(job.imagePath) << line << "\n";
    return recognition.Recognize(job, log, {});
  }
  TempDir server{"dksrv-hostile-engine"};
  TempDir work;
  VHelperRecognition recognition{std::string(DKSRV_BINARY_DIR) + "/server/dkextract", server.Path() + "/"};
  VRecognitionJob job;
};

}  // namespace

// An engine that an image has taken over makes its export a symbolic link
// to a file of the server's (one its own process may not read): the result
// comes back only through the file the server made for it, so the link
// brings nothing of that file, and no result is taken.
TEST(RecognitionHelper, AnEngineWhoseResultIsALinkBringsNoFileIn) {
  HostileEngineServer engine;
  const std::string secret = engine.server.File("secret.txt");
  std::ofstream(secret) << "secret of the server";
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(engine.Start());
  RecordingLog log;
  const IImageRecognition::Outcome outcome = engine.Recognize("link " + secret, log);
  EXPECT_NE(outcome.result, IImageRecognition::Result::Recognised);
  EXPECT_EQ(ReadFile(engine.job.outputPath).find("secret"), std::string::npos);
  EXPECT_FALSE(fs::is_symlink(engine.job.outputPath));
  EXPECT_TRUE(engine.recognition.ShutDown());
}

// An engine that an image has taken over writes its result's file without
// a write call the helper counts: through a shared mapping of the
// descriptor the file came with. That descriptor is the job's to write and
// never to map (the server hands it over open for writing alone), so every
// byte a job puts on the disk passes its count. An engine that grows its
// result and fills it through a mapping (and then fails the page, so that
// nothing is copied over it) leaves none of its bytes there.
TEST(RecognitionHelper, AnEngineCannotFillItsResultThroughAMappingPastItsCount) {
  HostileEngineServer engine;
  ASSERT_TRUE(engine.Start());
  RecordingLog log;
  const IImageRecognition::Outcome outcome = engine.Recognize("map 16", log);
  EXPECT_NE(outcome.result, IImageRecognition::Result::Recognised);
  const std::string left = ReadFile(engine.job.outputPath);
  std::string logged;
  for (const VLogRecord& record : log.records) logged += std::string(record.GetText()) + "\n";
  EXPECT_EQ(left.find('m'), std::string::npos) << left.size() << " bytes, written through a mapping\n" << logged;
  EXPECT_TRUE(engine.recognition.ShutDown());
}
