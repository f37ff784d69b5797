#pragma once
// The recognition engine's interface: what the server asks of the engine
// library it loads at run time (FREngine/Bin/libFREngine.so beside the
// program). The library exports two plain functions, GetEngineObject and
// DeinitializeEngine; everything else is reached through the engine object.
//
// Every operation that fails throws FREngine::EngineError (a std::exception)
// with a description; the server catches it around each recognition. The
// objects an operation returns belong to the caller. The engine and its
// objects are used by one thread at a time (the recognition thread).
//
// Export formats: 0 writes RTF, 5 writes plain text; both hold Windows-1251
// text.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace FREngine {

struct EngineError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr int kExportRtf = 0;
inline constexpr int kExportText = 5;

// The kinds of layout blocks the server reads.
inline constexpr int kBlockText = 0;
inline constexpr int kBlockPicture = 1;
inline constexpr int kBlockTable = 2;
inline constexpr int kBlockFrame = 3;  // text inside another object

struct Character {
  char32_t code = 0;
  bool uncertain = false;
};
struct Paragraph {
  std::vector<Character> characters;
};
struct Text {
  std::vector<Paragraph> paragraphs;
};
// A block of a page: a text block and a frame carry `text`; a table carries
// one text per cell in `items`; a picture carries none.
struct Block {
  int kind = kBlockText;
  Text text;
  std::vector<Text> items;
};

// One page image, changed in place by the transformations.
class IImageDocument {
 public:
  virtual ~IImageDocument() = default;
  // Rotation code 1 turns a quarter clockwise, 2 a half turn; `mirror`
  // turns a further quarter clockwise (a scanned page is never mirrored);
  // `third` is reserved (always false).
  virtual void Transform(int rotation, bool mirror, bool third) = 0;
  // The image operation that follows a one-call recognition.
  virtual void Finish() = 0;
};

// The recognition result of one page.
class ILayout {
 public:
  virtual ~ILayout() = default;
  virtual const std::vector<Block>& Blocks() const = 0;
  virtual void Save(const std::string& path) const = 0;
  virtual void Load(const std::string& path) = 0;
};

class IRecognitionParams {
 public:
  virtual ~IRecognitionParams() = default;
  // "Mixed" recognises Russian and English together.
  virtual void SetLanguage(const std::string& language) = 0;
  // The two options of the parameters' second component (0 and 1).
  virtual void SetOption(int option, bool on) = 0;
};

// The pages of a multi-page export, given by the server.
class IRecognizedPages {
 public:
  virtual ~IRecognizedPages() = default;
  virtual int GetCount() const = 0;
  virtual std::unique_ptr<ILayout> GetItem(int index) = 0;
  virtual std::unique_ptr<IImageDocument> GetItemImage(int index) = 0;
};

class IEngine {
 public:
  virtual int GetPageCount(const std::string& imagePath) = 0;
  virtual std::unique_ptr<IImageDocument> OpenImage(const std::string& imagePath) = 0;
  virtual std::unique_ptr<ILayout> NewLayout() = 0;
  virtual std::unique_ptr<IRecognitionParams> NewRecognitionParams() = 0;
  // Finds the page's blocks (without their text).
  virtual void AnalysePage(IImageDocument& image, const IRecognitionParams& params, ILayout& layout) = 0;
  // Recognises the text of the layout's blocks with the last parameters.
  virtual void RecognisePage(IImageDocument& image, ILayout& layout) = 0;
  virtual void AnalyseAndRecognisePage(IImageDocument& image, const IRecognitionParams& params, ILayout& layout) = 0;
  virtual void ExportPage(int format, const std::string& outputPath, IImageDocument& image, const ILayout& layout) = 0;
  // One image file per page in `folder`; answers their paths in page order.
  virtual std::vector<std::string> SplitImageFile(const std::string& folder, const std::string& imagePath) = 0;
  virtual void ExportPages(int format, const std::string& outputPath, IRecognizedPages& pages) = 0;
  // Gives the engine object back; it is not used afterwards.
  virtual void Release() = 0;

 protected:
  ~IEngine() = default;
};

}  // namespace FREngine

// The library's exports: 0 means success.
extern "C" {
using FREngineGetEngineObject = int (*)(FREngine::IEngine** engine);
using FREngineDeinitializeEngine = int (*)();
}
