/*
 * Recognises a scanned image through the engine and judges whether the result is worth exporting.
 * RecognizeImageFile asks the engine for the page count. A single page goes through
 * RecognizePageChecked; when that attempt is rejected, the same image object is transformed by the
 * next kSteps entry and tried again, so the transformations pile up. A file with more pages goes
 * to RecognizeMultiPageImage, which splits it into page files, recognises each page once and saves
 * each layout beside its page. CRecognizedPages hands those files to the engine's multi-page
 * export and deletes them when it is destroyed.
 */
#include "background/VImageRecognition.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "base/ErrorCodes.h"
#include "base/VEventHandler.h"
#include "base/VLogRecord.h"

using FREngine::IEngine;
using FREngine::IImageDocument;
using FREngine::ILayout;

namespace {

// The recognition thread's source-file name, which its reports carry.
constexpr char kRecognitionSource[] = "Server\\dksrv\\Server\\VDocumentRecognizer";

// Each analysis gets a fresh parameter object: the language is "Mixed" and options 0 and 1 are
// switched on.
std::unique_ptr<FREngine::IRecognitionParams> MakeParams(IEngine& engine) {
  std::unique_ptr<FREngine::IRecognitionParams> params = engine.NewRecognitionParams();
  params->SetLanguage("Mixed");
  params->SetOption(0, true);
  params->SetOption(1, true);
  return params;
}

bool Skipped(char32_t c) {
  // These never count toward acceptance: U+2028, U+FFFC, tab, U+00AC and blank. A page holding
  // only these counts zero and is rejected.
  return c == U'\u2028' || c == U'\uFFFC' || c == U'\t' || c == U'\u00AC' || c == U' ';
}

// Adds to `counts` without resetting it, so one total can gather text from several blocks; callers
// clear it first.
void CountText(const FREngine::Text& text, VImageRecognition::Counts& counts) {
  for (const FREngine::Paragraph& p : text.paragraphs) {
    for (const FREngine::Character& c : p.characters) {
      if (Skipped(c.code)) continue;
      ++counts.counted;
      if (c.uncertain) ++counts.uncertain;
    }
  }
}

// The transformation before attempt 2..8: rotation code and mirror flag.
struct Step {
  int rotation;
  bool mirror;
};
// kSteps[attempt - 2] is applied before attempts 2 to 8, giving seven entries. Each transformation
// acts on the already transformed image.
constexpr Step kSteps[VImageRecognition::kMaxAttempts - 1] = {{0, true}, {2, false}, {0, true}, {1, false},
                                                              {0, true}, {2, false}, {0, true}};

}  // namespace

CRecognizedPages::CRecognizedPages(IEngine& engine, std::vector<std::string> pages)
    : m_engine(engine), m_pages(std::move(pages)) {}

// Runs on every exit path of RecognizeImageFile. A page whose layout was never saved makes the
// second remove fail, and that result is ignored.
CRecognizedPages::~CRecognizedPages() {
  for (const std::string& page : m_pages) {
    std::remove(page.c_str());
    std::remove(VImageRecognition::LayoutFileName(page).c_str());
  }
}

int CRecognizedPages::GetCount() const {
  return static_cast<int>(m_pages.size());
}

std::unique_ptr<ILayout> CRecognizedPages::GetItem(int index) {
  if (index < 0 || index >= GetCount()) throw FREngine::EngineError("Нет страницы " + std::to_string(index));
  std::unique_ptr<ILayout> layout = m_engine.NewLayout();
  // Loads the layout that RecognizeMultiPageImage saved beside the page; each call builds a new
  // layout object.
  layout->Load(VImageRecognition::LayoutFileName(m_pages[static_cast<size_t>(index)]));
  return layout;
}

std::unique_ptr<IImageDocument> CRecognizedPages::GetItemImage(int index) {
  if (index < 0 || index >= GetCount()) throw FREngine::EngineError("Нет страницы " + std::to_string(index));
  return m_engine.OpenImage(m_pages[static_cast<size_t>(index)]);
}

std::string VImageRecognition::LayoutFileName(const std::string& pageFile) {
  return pageFile + ".layout";
}

bool VImageRecognition::IsAccepted(const Counts& counts) {
  // The uncertain share must be under 17 %. With 100 counted, 16 uncertain gives 1600 < 1700 and
  // is accepted; 17 uncertain gives 1700, which is not less, so the page is rejected.
  return counts.counted > 0 && counts.uncertain * 100 < counts.counted * 17;
}

int32_t VImageRecognition::CountLayoutCharacters(const ILayout& layout, Counts& counts) {
  // Cleared so that the figures describe this layout alone; the counted total is also returned.
  counts = Counts{};
  for (const FREngine::Block& block : layout.Blocks()) {
    switch (block.kind) {
      case FREngine::kBlockText:
      case FREngine::kBlockFrame:
        CountText(block.text, counts);
        break;
      case FREngine::kBlockTable:
        // Each table item is its own text. Block kinds other than text, frame and table add
        // nothing.
        for (const FREngine::Text& item : block.items) CountText(item, counts);
        break;
      default:
        break;
    }
  }
  return counts.counted;
}

bool VImageRecognition::RecognizePageChecked(IEngine& engine, IImageDocument& image, ILayout& layout, Counts& counts) {
  counts = Counts{};
  auto params = MakeParams(engine);
  engine.AnalysePage(image, *params, layout);
  // Analysis found no blocks, so the page is rejected without recognition and counts stay zero.
  if (layout.Blocks().empty()) return false;
  engine.RecognisePage(image, layout);
  CountLayoutCharacters(layout, counts);
  return IsAccepted(counts);
}

bool VImageRecognition::RecognizePage(IEngine& engine, IImageDocument& image, ILayout& layout, bool& empty,
                                      Counts& counts) {
  auto params = MakeParams(engine);
  // A single call analyses and recognises. Pages of a multi-page file get this one attempt, with
  // no transformations.
  engine.AnalyseAndRecognisePage(image, *params, layout);
  image.Finish();
  empty = CountLayoutCharacters(layout, counts) == 0;
  return !empty && IsAccepted(counts);
}

bool VImageRecognition::RecognizeMultiPageImage(IEngine& engine, const std::string& imagePath,
                                                const std::string& workFolder, std::vector<std::string>& pages,
                                                const std::function<bool()>& stopped) {
  // An existing folder is reused; any other mkdir failure throws with the system's error text.
  if (::mkdir(workFolder.c_str(), 0700) != 0 && errno != EEXIST)
    throw FREngine::EngineError("Папка страниц не создана: " + workFolder + ": " + std::strerror(errno));
  pages = engine.SplitImageFile(workFolder, imagePath);
  bool any = false;
  for (const std::string& page : pages) {
    // Stopping returns before the remaining pages are opened. `pages` still lists every split
    // file, so the caller removes them all.
    if (stopped && stopped()) return false;
    std::unique_ptr<IImageDocument> image = engine.OpenImage(page);
    std::unique_ptr<ILayout> layout = engine.NewLayout();
    bool empty = false;
    Counts counts;
    if (RecognizePage(engine, *image, *layout, empty, counts)) any = true;
    // Saved for rejected pages too, because the export takes every page.
    layout->Save(LayoutFileName(page));
  }
  return any;
}

bool VImageRecognition::RecognizeImageFile(IEngine& engine, const std::string& imagePath, int format,
                                           const std::string& outputPath, const std::string& workFolder,
                                           VEventHandler& log, const std::function<bool()>& stopped) {
  std::vector<std::string> pages;
  try {
    const int count = engine.GetPageCount(imagePath);
    // A count of 0 or 1 takes the single-page path.
    if (count <= 1) {
      std::unique_ptr<IImageDocument> image = engine.OpenImage(imagePath);
      std::unique_ptr<ILayout> layout = engine.NewLayout();
      Counts counts;
      bool accepted = RecognizePageChecked(engine, *image, *layout, counts);
      // The loop ends on acceptance, after attempt 8, or when `stopped` answers true. For example,
      // acceptance on attempt 4 follows kSteps[0] to kSteps[2].
      for (int attempt = 2; !accepted && attempt <= kMaxAttempts && !(stopped && stopped()); ++attempt) {
        const Step& step = kSteps[attempt - 2];
        image->Transform(step.rotation, step.mirror, false);
        accepted = RecognizePageChecked(engine, *image, *layout, counts);
      }
      if (!accepted) return false;
      engine.ExportPage(format, outputPath, *image, *layout);
      return true;
    }
    if (!RecognizeMultiPageImage(engine, imagePath, workFolder, pages, stopped)) {
      // Nothing worth exporting: the pages go all the same.
      CRecognizedPages discard(engine, std::move(pages));
      return false;
    }
    CRecognizedPages recognized(engine, std::move(pages));
    // A moved-from vector's contents are unspecified. Clearing it means that if ExportPages
    // throws, `recognized` alone removes the files and the catch's `discard` finds nothing.
    pages.clear();
    engine.ExportPages(format, outputPath, recognized);
    return true;
  } catch (const std::exception& e) {
    CRecognizedPages discard(engine, std::move(pages));
    // An empty what() falls back to the text of the current errno.
    const std::string text = *e.what() ? e.what() : std::strerror(errno);
    log.HandleEvent(
        VLogRecord(LOG_EXCEPTION, text.c_str(), ERR_INTERNAL, imagePath.c_str(), kRecognitionSource, __LINE__));
    return false;
  }
}
