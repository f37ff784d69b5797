#pragma once
// VImageRecognition: the recognition of one scanned image through the
// engine (FREngine::IEngine): how a page is judged and in which order a page
// that is not accepted is turned and mirrored, and how a multi-page file is
// split, recognised page by page and exported as one file.
//
// A page is accepted when at least one character was counted and fewer than
// 17 % of the counted characters are uncertain. Counting walks text blocks,
// the inner text of frames and each cell of tables, paragraph by paragraph,
// skipping U+2028, U+FFFC, tab, U+00AC and blank.
//
// A single page is tried as it is and then after each of seven
// transformations in a fixed order (mirror, half turn, mirror, quarter turn,
// mirror, half turn, mirror; they accumulate) until one attempt is accepted:
// at most eight attempts, and nothing is exported when none is. A file of
// two pages or more is split into page files in a working folder, each page
// recognised once and its layout saved beside it; all pages are exported into
// one file when at least one was accepted, and the page files and layouts are
// removed after the export (CRecognizedPages).
//
// Engine errors (EngineError or any std::exception) are caught and logged
// (type 5, number 2) and count as recognition without a result.
//
// Stateless; it runs where the engine is (the extraction helper, tests).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "background/frengine/FREngine.h"

class VEventHandler;

class CRecognizedPages final : public FREngine::IRecognizedPages {
 public:
  CRecognizedPages(FREngine::IEngine& engine, std::vector<std::string> pages);
  // Deletes every page file and its layout file.
  ~CRecognizedPages() override;
  CRecognizedPages(const CRecognizedPages&) = delete;
  CRecognizedPages& operator=(const CRecognizedPages&) = delete;

  int GetCount() const override;
  std::unique_ptr<FREngine::ILayout> GetItem(int index) override;
  std::unique_ptr<FREngine::IImageDocument> GetItemImage(int index) override;

 private:
  FREngine::IEngine& m_engine;
  std::vector<std::string> m_pages;
};

class VImageRecognition {
 public:
  // The character counters of the last judged page.
  struct Counts {
    int32_t counted = 0;
    int32_t uncertain = 0;
  };

  static constexpr int kMaxAttempts = 8;

  // Recognises `imagePath` into `outputPath` (format 0 RTF, 5 plain text);
  // page files of a multi-page file go to `workFolder`. True when an output
  // was exported.
  // `stopped`, when given, is asked between attempts and pages: true ends
  // the recognition without a result.
  static bool RecognizeImageFile(FREngine::IEngine& engine, const std::string& imagePath, int format,
                                 const std::string& outputPath, const std::string& workFolder, VEventHandler& log,
                                 const std::function<bool()>& stopped = {});

  static bool RecognizePageChecked(FREngine::IEngine& engine, FREngine::IImageDocument& image,
                                   FREngine::ILayout& layout, Counts& counts);
  static bool RecognizePage(FREngine::IEngine& engine, FREngine::IImageDocument& image, FREngine::ILayout& layout,
                            bool& empty, Counts& counts);
  static bool RecognizeMultiPageImage(FREngine::IEngine& engine, const std::string& imagePath,
                                      const std::string& workFolder, std::vector<std::string>& pages,
                                      const std::function<bool()>& stopped = {});
  static std::string LayoutFileName(const std::string& pageFile);
  static int32_t CountLayoutCharacters(const FREngine::ILayout& layout, Counts& counts);
  static bool IsAccepted(const Counts& counts);
};
