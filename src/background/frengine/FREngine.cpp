// libFREngine.so: the recognition engine the server loads at run time, on
// Tesseract (Russian and English), Leptonica for images and Poppler for PDF
// pages. Files come from clients: every image is measured before it is
// decoded, sizes and page counts are bounded, and a file that cannot be read
// raises EngineError, never a crash.
#include "background/frengine/FREngine.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "background/frengine/PcxReader.h"
#include "platform/CodePage.h"

namespace FREngine {
namespace {

// Bounds on what a client's file may make the engine decode.
constexpr int kMaxSide = 20000;
constexpr int64_t kMaxPixels = 120'000'000;
constexpr int kMaxPages = 500;
constexpr int kPdfDpi = 300;
// A character whose confidence is below this is marked uncertain. Measured
// on pages drawn from known text: upright, every character is at 99 or more;
// mirrored, turned a quarter or upside down, 25-34 % fall below 95 (and only
// 7-12 % below 90), so 95 lets the server's 17 % rule tell a page read the
// right way round from one read the wrong way.
constexpr float kUncertainBelow = 95.0f;
// The confidence of the orientation model (15 is "reasonably confident")
// from which a page is turned by it; below, the turning attempts decide.
constexpr float kOrientationConfidence = 2.0f;
// Layout files are the engine's own; still read within bounds.
constexpr uint32_t kMaxLayoutItems = 10'000'000;

[[noreturn]] void Fail(const std::string& what) {
  throw EngineError(what);
}

// A whole file, made anew with plain writes: opened for writing alone and
// written without writev, as the helper's count of a job's writes asks.
void WriteWhole(const std::string& path, const void* data, size_t size, const std::string& failure) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) Fail(failure);
  const auto* bytes = static_cast<const char*>(data);
  bool ok = true;
  for (size_t done = 0; ok && done < size;) {
    const ssize_t put = ::write(fd, bytes + done, size - done);
    if (put > 0) done += static_cast<size_t>(put);
    ok = put > 0 || (put < 0 && errno == EINTR);
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) Fail(failure);
}

void CheckSize(int64_t w, int64_t h, const std::string& path) {
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || w * h > kMaxPixels)
    Fail("Изображение слишком велико или повреждено: " + path);
}

enum class FileKind { Pdf, Tiff, Pcx, Image };

FileKind KindOf(const std::string& path) {
  char head[5] = {};
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    if (n >= 4 && std::memcmp(head, "%PDF", 4) == 0) return FileKind::Pdf;
    if (n >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0)) return FileKind::Tiff;
    if (n >= 3 && static_cast<unsigned char>(head[0]) == 0x0A && head[2] == 1) return FileKind::Pcx;
    return FileKind::Image;
  }
  Fail("Файл изображения не открывается: " + path);
}

void QuietPoppler(const std::string&, void*) {}

std::unique_ptr<poppler::document> OpenPdf(const std::string& path) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { poppler::set_debug_error_function(QuietPoppler, nullptr); });
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc || doc->is_locked()) Fail("Файл PDF не читается: " + path);
  return doc;
}

struct PixDeleter {
  void operator()(PIX* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

PixPtr RenderPdfPage(poppler::document& doc, int index, const std::string& path) {
  std::unique_ptr<poppler::page> page(doc.create_page(index));
  if (!page) Fail("Страница PDF не читается: " + path);
  const poppler::rectf box = page->page_rect();
  CheckSize(static_cast<int64_t>(box.width() * kPdfDpi / 72), static_cast<int64_t>(box.height() * kPdfDpi / 72), path);
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_image_format(poppler::image::format_gray8);
  poppler::image img = renderer.render_page(page.get(), kPdfDpi, kPdfDpi);
  if (!img.is_valid() || img.format() != poppler::image::format_gray8) Fail("Страница PDF не отрисована: " + path);
  const int w = img.width(), h = img.height();
  CheckSize(w, h, path);
  PixPtr pix(pixCreate(w, h, 8));
  if (!pix) Fail("Недостаточно памяти для страницы: " + path);
  pixSetResolution(pix.get(), kPdfDpi, kPdfDpi);
  const char* data = img.const_data();
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const unsigned char*>(data + static_cast<size_t>(y) * img.bytes_per_row());
    l_uint32* line = pixGetData(pix.get()) + static_cast<size_t>(y) * pixGetWpl(pix.get());
    for (int x = 0; x < w; ++x) SET_DATA_BYTE(line, x, row[x]);
  }
  return pix;
}

int TiffPageCount(const std::string& path) {
  FILE* f = fopenReadStream(path.c_str());
  if (!f) Fail("Файл TIFF не открывается: " + path);
  l_int32 n = 0;
  const l_int32 rc = tiffGetCount(f, &n);
  std::fclose(f);
  if (rc != 0 || n <= 0) Fail("Файл TIFF не читается: " + path);
  return n;
}

PixPtr ReadTiffPage(const std::string& path, int index) {
  l_int32 w = 0, h = 0, bps = 0, spp = 0, res = 0, cmap = 0, format = 0;
  if (readHeaderTiff(path.c_str(), index, &w, &h, &bps, &spp, &res, &cmap, &format) != 0)
    Fail("Страница TIFF не читается: " + path);
  CheckSize(w, h, path);
  PixPtr pix(pixReadTiff(path.c_str(), index));
  if (!pix) Fail("Страница TIFF не читается: " + path);
  return pix;
}

PixPtr ReadImage(const std::string& path) {
  if (KindOf(path) == FileKind::Pcx) {
    std::string error;
    PixPtr pix(ReadPcx(path, kMaxSide, kMaxPixels, error));
    if (!pix) Fail(error);
    return pix;
  }
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  if (pixReadHeader(path.c_str(), &format, &w, &h, &bps, &spp, &cmap) != 0)
    Fail("Формат изображения не распознан: " + path);
  CheckSize(w, h, path);
  PixPtr pix(pixRead(path.c_str()));
  if (!pix) Fail("Изображение не читается: " + path);
  return pix;
}

// The first page of any supported file.
PixPtr ReadFirstPage(const std::string& path) {
  switch (KindOf(path)) {
    case FileKind::Pdf: {
      auto doc = OpenPdf(path);
      if (doc->pages() < 1) Fail("В файле PDF нет страниц: " + path);
      return RenderPdfPage(*doc, 0, path);
    }
    case FileKind::Tiff:
      return ReadTiffPage(path, 0);
    default:
      return ReadImage(path);
  }
}

class ImageDocument final : public IImageDocument {
 public:
  explicit ImageDocument(PixPtr pix) : m_pix(std::move(pix)) {}
  // A scanner turns pages but never mirrors them, and a mirrored page reads
  // as words spelt backwards well enough to pass ("txet"), so the mirror
  // flag turns the page a quarter clockwise instead: the recognizer's fixed
  // order of attempts (mirror, half turn, mirror, quarter, mirror, half
  // turn, mirror) then reaches a quarter turn either way by the third
  // attempt and a half turn by the sixth.
  void Transform(int rotation, bool mirror, bool /*third*/) override {
    if (rotation == 1 || rotation == 2 || rotation == 3) Turn(rotation);
    if (mirror) Turn(1);
  }
  // Turns the page clockwise by `quarters` quarter turns.
  void Turn(int quarters) {
    if (quarters % 4 != 0) Replace(pixRotateOrth(m_pix.get(), quarters % 4));
  }
  // The orientation is looked for once, before the first reading: should
  // the model be wrong, the turning attempts still reach every orientation.
  bool OrientationFound() const { return m_orientationFound; }
  void SetOrientationFound() { m_orientationFound = true; }
  void Finish() override {}
  PIX* Pix() { return m_pix.get(); }

 private:
  void Replace(PIX* changed) {
    if (!changed) Fail("Недостаточно памяти для преобразования изображения.");
    // Rotation loses the resolution that recognition estimates sizes from.
    pixCopyResolution(changed, m_pix.get());
    m_pix.reset(changed);
  }
  PixPtr m_pix;
  bool m_orientationFound = false;
};

ImageDocument& AsImage(IImageDocument& image) {
  auto* own = dynamic_cast<ImageDocument*>(&image);
  if (!own) Fail("Изображение не создано этой библиотекой.");
  return *own;
}

// Layout files: a small binary form of the blocks, read within bounds.
void PutU32(std::ostream& out, uint32_t v) {
  out.write(reinterpret_cast<const char*>(&v), sizeof v);
}
uint32_t GetU32(std::istream& in) {
  uint32_t v = 0;
  if (!in.read(reinterpret_cast<char*>(&v), sizeof v)) Fail("Файл разметки поврежден.");
  return v;
}
uint32_t GetCount(std::istream& in, uint32_t& budget) {
  const uint32_t n = GetU32(in);
  if (n > budget) Fail("Файл разметки поврежден.");
  budget -= n;
  return n;
}

void PutText(std::ostream& out, const Text& text) {
  PutU32(out, static_cast<uint32_t>(text.paragraphs.size()));
  for (const Paragraph& p : text.paragraphs) {
    PutU32(out, static_cast<uint32_t>(p.characters.size()));
    for (const Character& c : p.characters) PutU32(out, static_cast<uint32_t>(c.code) | (c.uncertain ? 0x80000000u : 0));
  }
}
Text GetText(std::istream& in, uint32_t& budget) {
  Text text;
  text.paragraphs.resize(GetCount(in, budget));
  for (Paragraph& p : text.paragraphs) {
    p.characters.resize(GetCount(in, budget));
    for (Character& c : p.characters) {
      const uint32_t v = GetU32(in);
      c.code = v & 0x7FFFFFFFu;
      c.uncertain = (v & 0x80000000u) != 0;
    }
  }
  return text;
}

constexpr uint32_t kLayoutMagic = 0x4C524644;  // "DFRL"

class Layout final : public ILayout {
 public:
  const std::vector<Block>& Blocks() const override { return m_blocks; }
  std::vector<Block>& Edit() { return m_blocks; }
  void Save(const std::string& path) const override {
    std::ostringstream out(std::ios::binary);
    PutU32(out, kLayoutMagic);
    PutU32(out, static_cast<uint32_t>(m_blocks.size()));
    for (const Block& b : m_blocks) {
      PutU32(out, static_cast<uint32_t>(b.kind));
      PutText(out, b.text);
      PutU32(out, static_cast<uint32_t>(b.items.size()));
      for (const Text& t : b.items) PutText(out, t);
    }
    const std::string bytes = out.str();
    WriteWhole(path, bytes.data(), bytes.size(), "Файл разметки не записан: " + path);
  }
  void Load(const std::string& path) override {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("Файл разметки не открывается: " + path);
    if (GetU32(in) != kLayoutMagic) Fail("Файл разметки поврежден: " + path);
    uint32_t budget = kMaxLayoutItems;
    std::vector<Block> blocks(GetCount(in, budget));
    for (Block& b : blocks) {
      b.kind = static_cast<int>(GetU32(in));
      b.text = GetText(in, budget);
      b.items.resize(GetCount(in, budget));
      for (Text& t : b.items) t = GetText(in, budget);
    }
    m_blocks = std::move(blocks);
  }

 private:
  std::vector<Block> m_blocks;
};

Layout& AsLayout(ILayout& layout) {
  auto* own = dynamic_cast<Layout*>(&layout);
  if (!own) Fail("Разметка не создана этой библиотекой.");
  return *own;
}

class RecognitionParams final : public IRecognitionParams {
 public:
  void SetLanguage(const std::string& language) override {
    if (language == "Mixed") {
      m_languages = "rus+eng";
    } else if (language == "Russian") {
      m_languages = "rus";
    } else if (language == "English") {
      m_languages = "eng";
    } else {
      Fail("Неизвестный язык распознавания: " + language);
    }
  }
  // Option 0: find the page's orientation from its text; option 1: keep
  // the word spacing of the page. Tesseract does both in its own analysis.
  void SetOption(int option, bool on) override {
    if (option < 0 || option > 1) Fail("Неизвестный параметр распознавания.");
    m_options[option] = on;
  }
  const std::string& Languages() const { return m_languages; }
  bool FindsOrientation() const { return m_options[0]; }

 private:
  std::string m_languages = "rus+eng";
  bool m_options[2] = {false, false};
};

int KindOfBlock(tesseract::PolyBlockType type) {
  switch (type) {
    case tesseract::PT_TABLE:
      return kBlockTable;
    case tesseract::PT_EQUATION:
    case tesseract::PT_INLINE_EQUATION:
      return kBlockFrame;
    case tesseract::PT_FLOWING_IMAGE:
    case tesseract::PT_HEADING_IMAGE:
    case tesseract::PT_PULLOUT_IMAGE:
    case tesseract::PT_HORZ_LINE:
    case tesseract::PT_VERT_LINE:
    case tesseract::PT_NOISE:
      return kBlockPicture;
    default:
      return kBlockText;
  }
}

// Decodes one UTF-8 character from the engine; a broken sequence gives U+FFFD.
char32_t DecodeUtf8(const char* s) {
  const auto* u = reinterpret_cast<const unsigned char*>(s);
  if (u[0] < 0x80) return u[0];
  int n = u[0] >= 0xF0 ? 3 : u[0] >= 0xE0 ? 2 : u[0] >= 0xC0 ? 1 : -1;
  if (n < 0) return 0xFFFD;
  char32_t c = u[0] & (0x3F >> n);
  for (int i = 1; i <= n; ++i) {
    if ((u[i] & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (u[i] & 0x3F);
  }
  return c;
}

std::string ToWin1251(const Text& text, bool rtf) {
  std::string out;
  for (const Paragraph& p : text.paragraphs) {
    for (const Character& c : p.characters) {
      const char b = c.code > 0xFFFF ? '?' : Utf16UnitToWin1251(static_cast<char16_t>(c.code));
      const auto u = static_cast<unsigned char>(b);
      if (!rtf) {
        out += b;
      } else if (u >= 0x80) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\'%02x", u);
        out += esc;
      } else if (b == '\\' || b == '{' || b == '}') {
        out += '\\';
        out += b;
      } else {
        out += b;
      }
    }
    out += rtf ? "\\par\n" : "\r\n";
  }
  return out;
}

std::string PageText(const ILayout& layout, bool rtf) {
  std::string out;
  for (const Block& b : layout.Blocks()) {
    if (b.kind == kBlockText || b.kind == kBlockFrame) out += ToWin1251(b.text, rtf);
    if (b.kind == kBlockTable)
      for (const Text& t : b.items) out += ToWin1251(t, rtf);
  }
  return out;
}

void WriteExport(int format, const std::string& path, const std::vector<std::string>& pages) {
  if (format != kExportRtf && format != kExportText) Fail("Неизвестный формат вывода: " + std::to_string(format));
  const bool rtf = format == kExportRtf;
  std::string out;
  if (rtf) out = "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil\\fcharset204 Times New Roman;}}\n\\f0\\fs24\n";
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) out += rtf ? "\\page\n" : "\f";
    out += pages[i];
  }
  if (rtf) out += "}\n";
  WriteWhole(path, out.data(), out.size(), "Файл результата не записан: " + path);
}

class Engine final : public IEngine {
 public:
  int GetPageCount(const std::string& imagePath) override {
    switch (KindOf(imagePath)) {
      case FileKind::Pdf: {
        const int n = OpenPdf(imagePath)->pages();
        if (n > kMaxPages) Fail("В файле слишком много страниц: " + imagePath);
        return n;
      }
      case FileKind::Tiff: {
        const int n = TiffPageCount(imagePath);
        if (n > kMaxPages) Fail("В файле слишком много страниц: " + imagePath);
        return n;
      }
      default:
        ReadImage(imagePath);  // a file that is no image fails here
        return 1;
    }
  }
  std::unique_ptr<IImageDocument> OpenImage(const std::string& imagePath) override {
    return std::make_unique<ImageDocument>(ReadFirstPage(imagePath));
  }
  std::unique_ptr<ILayout> NewLayout() override { return std::make_unique<Layout>(); }
  std::unique_ptr<IRecognitionParams> NewRecognitionParams() override { return std::make_unique<RecognitionParams>(); }

  void AnalysePage(IImageDocument& image, const IRecognitionParams& params, ILayout& layout) override {
    tesseract::TessBaseAPI& api = Api(params);
    TurnUpright(AsImage(image), params);
    SetImage(api, AsImage(image).Pix());
    std::vector<Block>& blocks = AsLayout(layout).Edit();
    blocks.clear();
    std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
    if (!it) return;  // an empty page
    do {
      Block b;
      b.kind = KindOfBlock(it->BlockType());
      blocks.push_back(std::move(b));
    } while (it->Next(tesseract::RIL_BLOCK));
  }

  void RecognisePage(IImageDocument& image, ILayout& layout) override {
    if (!m_api) Fail("Параметры распознавания не заданы.");
    (void)AsImage(image);
    if (m_api->Recognize(nullptr) != 0) Fail("Ошибка распознавания страницы.");
    ReadResult(AsLayout(layout).Edit());
  }

  void AnalyseAndRecognisePage(IImageDocument& image, const IRecognitionParams& params, ILayout& layout) override {
    tesseract::TessBaseAPI& api = Api(params);
    TurnUpright(AsImage(image), params);
    SetImage(api, AsImage(image).Pix());
    if (api.Recognize(nullptr) != 0) Fail("Ошибка распознавания страницы.");
    ReadResult(AsLayout(layout).Edit());
  }

  void ExportPage(int format, const std::string& outputPath, IImageDocument&, const ILayout& layout) override {
    WriteExport(format, outputPath, {PageText(layout, format == kExportRtf)});
  }

  std::vector<std::string> SplitImageFile(const std::string& folder, const std::string& imagePath) override {
    const int count = GetPageCount(imagePath);
    std::string base = imagePath.substr(imagePath.find_last_of('/') + 1);
    base = base.substr(0, base.find('.'));
    std::unique_ptr<poppler::document> pdf;
    const FileKind kind = KindOf(imagePath);
    if (kind == FileKind::Pdf) pdf = OpenPdf(imagePath);
    std::vector<std::string> names;
    try {
      for (int i = 0; i < count; ++i) {
        PixPtr page = kind == FileKind::Pdf    ? RenderPdfPage(*pdf, i, imagePath)
                      : kind == FileKind::Tiff ? ReadTiffPage(imagePath, i)
                                               : ReadImage(imagePath);
        const std::string name = folder + "/" + base + "_page" + std::to_string(i + 1) + ".png";
        l_uint8* encoded = nullptr;
        size_t pngSize = 0;
        const bool made = pixWriteMem(&encoded, &pngSize, page.get(), IFF_PNG) == 0;
        const std::unique_ptr<l_uint8, void (*)(void*)> png(encoded, lept_free);
        if (!made || !png) Fail("Страница не записана: " + name);
        // Named before it is written: a page cut short goes with the rest.
        names.push_back(name);
        WriteWhole(name, png.get(), pngSize, "Страница не записана: " + name);
      }
    } catch (...) {
      for (const std::string& name : names) std::remove(name.c_str());
      throw;
    }
    return names;
  }

  void ExportPages(int format, const std::string& outputPath, IRecognizedPages& pages) override {
    std::vector<std::string> texts;
    const int count = pages.GetCount();
    for (int i = 0; i < count; ++i) {
      std::unique_ptr<ILayout> layout = pages.GetItem(i);
      if (!layout) Fail("Разметка страницы не получена.");
      texts.push_back(PageText(*layout, format == kExportRtf));
    }
    WriteExport(format, outputPath, texts);
  }

  void Release() override {}

  void End() {
    if (m_api) m_api->End();
    m_api.reset();
    m_languages.clear();
    if (m_osd) m_osd->End();
    m_osd.reset();
    m_osdMissing = false;
  }

 private:
  tesseract::TessBaseAPI& Api(const IRecognitionParams& params) {
    const auto* own = dynamic_cast<const RecognitionParams*>(&params);
    if (!own) Fail("Параметры не созданы этой библиотекой.");
    if (!m_api || m_languages != own->Languages()) {
      End();
      auto api = std::make_unique<tesseract::TessBaseAPI>();
      if (api->Init(nullptr, own->Languages().c_str(), tesseract::OEM_DEFAULT) != 0)
        Fail("Данные распознавания для языков " + own->Languages() + " не найдены.");
      api->SetVariable("debug_file", "/dev/null");
      api->SetPageSegMode(tesseract::PSM_AUTO);
      m_api = std::move(api);
      m_languages = own->Languages();
    }
    return *m_api;
  }

  // With orientation finding on, the page is turned upright before it is
  // first read (a page of a file of several is read only once). The
  // orientation comes from the engine's script and orientation model; a
  // page it cannot judge (too little text, a confidence below
  // kOrientationConfidence, no model installed) stays as it is and the
  // recognizer's turning attempts decide.
  void TurnUpright(ImageDocument& image, const IRecognitionParams& params) {
    const auto* own = dynamic_cast<const RecognitionParams*>(&params);
    if (!own || !own->FindsOrientation() || m_osdMissing || image.OrientationFound()) return;
    image.SetOrientationFound();
    if (!m_osd) {
      auto osd = std::make_unique<tesseract::TessBaseAPI>();
      if (osd->Init(nullptr, "osd", tesseract::OEM_TESSERACT_ONLY) != 0) {
        m_osdMissing = true;
        return;
      }
      osd->SetVariable("debug_file", "/dev/null");
      osd->SetPageSegMode(tesseract::PSM_OSD_ONLY);
      m_osd = std::move(osd);
    }
    SetImage(*m_osd, image.Pix());
    int degrees = 0;
    float confidence = 0;
    const char* script = nullptr;
    float scriptConfidence = 0;
    const bool found = m_osd->DetectOrientationScript(&degrees, &confidence, &script, &scriptConfidence);
    m_osd->Clear();
    // `degrees` is how far the page is turned clockwise: turning it on by
    // the rest of a full turn sets it upright.
    if (found && confidence >= kOrientationConfidence && degrees % 90 == 0) image.Turn((360 - degrees) / 90 % 4);
  }

  static void SetImage(tesseract::TessBaseAPI& api, PIX* pix) {
    api.SetImage(pix);
    // Scans without a stored resolution are taken as 300 dpi.
    if (pixGetXRes(pix) < 70) api.SetSourceResolution(300);
  }

  void ReadResult(std::vector<Block>& blocks) {
    blocks.clear();
    std::unique_ptr<tesseract::ResultIterator> it(m_api->GetIterator());
    if (!it) return;
    const tesseract::PageIteratorLevel sym = tesseract::RIL_SYMBOL;
    Text* text = nullptr;
    do {
      if (it->Empty(sym)) continue;
      if (!text || it->IsAtBeginningOf(tesseract::RIL_BLOCK)) {
        Block b;
        b.kind = KindOfBlock(it->BlockType());
        blocks.push_back(std::move(b));
        Block& last = blocks.back();
        if (last.kind == kBlockTable) {
          last.items.emplace_back();
          text = &last.items.back();
        } else {
          text = &last.text;
        }
        text->paragraphs.emplace_back();
      } else if (it->IsAtBeginningOf(tesseract::RIL_PARA)) {
        text->paragraphs.emplace_back();
      } else if (it->IsAtBeginningOf(tesseract::RIL_WORD)) {
        text->paragraphs.back().characters.push_back(Character{U' ', false});
      }
      std::unique_ptr<char[]> utf8(it->GetUTF8Text(sym));
      if (!utf8) continue;
      const bool uncertain = it->Confidence(sym) < kUncertainBelow;
      text->paragraphs.back().characters.push_back(Character{DecodeUtf8(utf8.get()), uncertain});
    } while (it->Next(sym));
  }

  std::unique_ptr<tesseract::TessBaseAPI> m_api;
  std::string m_languages;
  std::unique_ptr<tesseract::TessBaseAPI> m_osd;  // orientation finding, made on first use
  bool m_osdMissing = false;                       // its model is not installed
};

std::mutex g_mutex;
Engine* g_engine = nullptr;

}  // namespace
}  // namespace FREngine

extern "C" __attribute__((visibility("default"))) int GetEngineObject(FREngine::IEngine** engine) {
  if (!engine) return 1;
  std::scoped_lock lock(FREngine::g_mutex);
  try {
    if (!FREngine::g_engine) FREngine::g_engine = new FREngine::Engine();
  } catch (...) {
    *engine = nullptr;
    return 2;
  }
  *engine = FREngine::g_engine;
  return 0;
}

extern "C" __attribute__((visibility("default"))) int DeinitializeEngine() {
  std::scoped_lock lock(FREngine::g_mutex);
  if (FREngine::g_engine) {
    FREngine::g_engine->End();
    delete FREngine::g_engine;
    FREngine::g_engine = nullptr;
  }
  return 0;
}
