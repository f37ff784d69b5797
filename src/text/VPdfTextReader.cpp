#include "text/VPdfTextReader.h"

#include <GfxState.h>
#include <GlobalParams.h>
#include <OutputDev.h>
#include <PDFDoc.h>
#include <Page.h>
#include <TextOutputDev.h>
#include <goo/GooString.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <map>
#include <utility>

#include "platform/CodePage.h"
#include "text/VExtractionBudget.h"

namespace {

// What Poppler says about a damaged file would only clutter the console.
void QuietPoppler(ErrorCategory, Goffset, const char*) {}

// Poppler's global parameters live while any holder of them does; this one
// is held for the life of the process, so no other user's last release (the
// recognition engine's) pulls them from under a reader on another thread.
void EnsurePoppler() {
  static GlobalParamsIniter* const holder = new GlobalParamsIniter(QuietPoppler);
  (void)holder;
}

// Poppler's own text layout (columns, reading order) of a page, as its
// text tools give it, fed at most `bound` characters: the layout's cost grows
// faster than the characters it orders, so a page past the bound is not laid
// out but read in content order (ContentOrderText).
class LayoutText : public TextOutputDev {
 public:
  explicit LayoutText(size_t bound) : TextOutputDev(Append, &m_text, true, 0, false), m_bound(bound) {}

  void drawChar(GfxState* state, double x, double y, double dx, double dy, double originX, double originY,
                CharCode code, int nBytes, const Unicode* u, int uLen) override {
    if (!Take(1)) return;
    TextOutputDev::drawChar(state, x, y, dx, dy, originX, originY, code, nBytes, u, uLen);
  }
  // A marked span's replacement text stands for the characters drawn in it.
  void beginActualText(GfxState* state, const GooString* text) override {
    if (!Take(text != nullptr ? static_cast<size_t>(text->getLength()) : 0)) return;
    TextOutputDev::beginActualText(state, text);
  }
  void endActualText(GfxState* state) override {
    if (!m_overflow) TextOutputDev::endActualText(state);
  }

  bool Overflow() const { return m_overflow; }
  // The page's text (UTF-8) once Poppler has displayed it.
  std::string& Text() { return m_text; }

 private:
  static void Append(void* text, const char* bytes, int length) {
    if (length > 0) static_cast<std::string*>(text)->append(bytes, static_cast<size_t>(length));
  }
  bool Take(size_t characters) {
    if (m_overflow || characters > m_bound - m_count) {
      m_overflow = true;
      return false;
    }
    m_count += characters;
    return true;
  }

  const size_t m_bound;
  size_t m_count = 0;
  bool m_overflow = false;
  std::string m_text;
};

// A page's characters in the order its content draws them, in Windows-1251:
// a line break where the baseline moves or the text runs back, a space where
// it jumps ahead. It keeps nothing but the text, at most `room` bytes.
class ContentOrderText : public OutputDev {
 public:
  explicit ContentOrderText(size_t room) : m_room(room) {}

  bool upsideDown() override { return true; }
  bool useDrawChar() override { return true; }
  bool interpretType3Chars() override { return false; }
  bool needNonText() override { return false; }

  void drawChar(GfxState* state, double x, double y, double dx, double dy, double, double, CharCode, int,
                const Unicode* u, int uLen) override {
    if (Full() || u == nullptr || uLen <= 0) return;
    double x1 = 0, y1 = 0, w = 0, h = 0;
    state->transform(x, y, &x1, &y1);
    state->transformDelta(dx, dy, &w, &h);
    const double size = std::max(1.0, state->getTransformedFontSize());
    if (m_started) {
      if (std::fabs(y1 - m_lastY) > size / 2 || x1 < m_lastX - size) {
        m_text += '\n';
      } else if (x1 - m_lastEnd > size / 5 && !m_text.empty() && m_text.back() != ' ') {
        m_text += ' ';
      }
    }
    m_started = true;
    m_lastX = x1;
    m_lastY = y1;
    m_lastEnd = x1 + w;
    for (int i = 0; i < uLen; ++i) Append(u[i]);
  }

  bool Full() const { return m_text.size() >= m_room; }
  std::string Take() {
    if (m_text.size() > m_room) m_text.resize(m_room);
    return std::move(m_text);
  }

 private:
  void Append(Unicode c) {
    if (c < 0x20) c = ' ';
    m_text += c > 0xFFFF ? '?' : Utf16UnitToWin1251(static_cast<char16_t>(c));
  }

  const size_t m_room;
  std::string m_text;
  bool m_started = false;
  double m_lastX = 0, m_lastY = 0, m_lastEnd = 0;
};

// Unpacks a page's content streams and those of the forms its resources
// name (nested ones too) and counts their bytes, before Poppler parses them:
// one operator of that content (a string of hundreds of megabytes packed
// into a few hundred kilobytes) is held whole in memory and cannot be
// stopped part way. The page's own streams (which Poppler reads as one)
// and each form are held to kMaxPageContentBytes. A form is unpacked once
// per document, however many pages name it (a document may give every page
// the same resources).
class ContentMeter {
 public:
  // True when the page's content and forms are within the bound and the
  // budget took their bytes.
  bool Within(Page& page) {
    Object contents = page.getContents();
    size_t bytes = 0;
    return Count(contents, bytes) && Forms(page.getResourceDict(), 0);
  }

 private:
  static bool Count(Object& object, size_t& bytes) {
    if (object.isArray()) {
      for (int i = 0; i < object.arrayGetLength(); ++i) {
        Object item = object.arrayGet(i);
        if (!Count(item, bytes)) return false;
      }
      return true;
    }
    if (!object.isStream()) return true;
    Stream* stream = object.getStream();
    stream->reset();
    unsigned char buffer[64 * 1024];
    bool within = true;
    for (int n; within && (n = stream->doGetChars(sizeof buffer, buffer)) > 0;) {
      bytes += static_cast<size_t>(n);
      VExtractionBudget& budget = VExtractionBudget::Current();
      within = bytes <= VPdfTextReader::kMaxPageContentBytes && budget.Inflate(static_cast<uint64_t>(n)) &&
               budget.InTime();
    }
    stream->close();
    return within;
  }
  bool Forms(Dict* resources, int depth) {
    if (resources == nullptr || depth > kMaxFormDepth) return true;
    Object forms = resources->lookup("XObject");
    if (!forms.isDict()) return true;
    for (int i = 0; i < forms.dictGetLength(); ++i) {
      const Object& reference = forms.dictGetValNF(i);
      if (reference.isRef()) {
        const auto known = m_forms.find(reference.getRefNum());
        if (known != m_forms.end()) {
          if (!known->second) return false;
          continue;
        }
      }
      Object form = forms.dictGetVal(i);
      if (!form.isStream() || !form.streamGetDict()->lookup("Subtype").isName("Form")) continue;
      Object inner = form.streamGetDict()->lookup("Resources");
      // Marked before its nested forms are walked, so a form that names
      // itself is not walked again.
      if (reference.isRef()) m_forms[reference.getRefNum()] = true;
      size_t bytes = 0;
      const bool within = Count(form, bytes) && Forms(inner.isDict() ? inner.getDict() : nullptr, depth + 1);
      if (reference.isRef()) m_forms[reference.getRefNum()] = within;
      if (!within) return false;
    }
    return true;
  }

  static constexpr int kMaxFormDepth = 16;
  std::map<int, bool> m_forms;  // object number of each form unpacked: within the bound
};

// Poppler asks this between the operators of a page's content (every few of
// them, inside one content stream too); true stops the page there.
bool StopLayout(void* data) {
  return static_cast<LayoutText*>(data)->Overflow() || !VExtractionBudget::Current().InTime();
}
bool StopContentOrder(void* data) {
  return static_cast<ContentOrderText*>(data)->Full() || !VExtractionBudget::Current().InTime();
}

// The laid-out text of page `number` (from 1), or "" with `overflow` set when
// the page holds more than `bound` characters.
std::string LaidOutPage(PDFDoc& document, int number, size_t bound, bool& overflow) {
  LayoutText layout(bound);
  document.displayPage(&layout, number, 72, 72, 0, false, true, false, StopLayout, &layout);
  overflow = layout.Overflow();
  if (overflow || VExtractionBudget::Current().Exhausted()) return {};
  return std::move(layout.Text());
}

}  // namespace

int VPdfTextReader::Extract(const std::string& path, size_t limit, std::string& text) {
  EnsurePoppler();
  VExtractionBudget& budget = VExtractionBudget::Current();
  PDFDoc document(std::make_unique<GooString>(path));
  // A locked file does not open either.
  if (!document.isOk()) return 0;
  const int pages = std::min(document.getNumPages(), kMaxPages);
  std::string extracted;
  ContentMeter meter;
  for (int i = 1; i <= pages && extracted.size() < limit; ++i) {
    if (!budget.InTime()) break;
    Page* page = document.getPage(i);
    if (page == nullptr) continue;
    // A page whose content unpacks past the bound gives no text.
    if (!meter.Within(*page)) {
      if (budget.Exhausted()) break;
      extracted += '\n';
      continue;
    }
    bool overflow = false;
    const std::string utf8 = LaidOutPage(document, i, kMaxLayoutCharacters, overflow);
    if (!overflow) {
      extracted += Utf8ToWin1251(utf8);
    } else if (!budget.Exhausted()) {
      ContentOrderText content(limit - extracted.size());
      document.displayPage(&content, i, 72, 72, 0, false, true, false, StopContentOrder, &content);
      extracted += content.Take();
    }
    if (budget.Exhausted()) break;
    extracted += '\n';
  }
  // A file whose budget ran out gives no text, not the pages read so far.
  if (budget.Exhausted()) return 0;
  if (extracted.size() > limit) extracted.resize(limit);
  if (extracted.find_first_not_of(" \t\r\n\f") == std::string::npos) return 0;
  text = std::move(extracted);
  return 1;
}
