/*
 * Draws text lines onto a grey 8-bit page with FreeType glyphs, turns pages with Leptonica, and
 * writes them in the format named by the file's extension. Draw and Blank both start from the same
 * white page at 300 dpi. Turned, Upside and Write take ownership of the pages they are given and
 * destroy them, so a caller must not use a page after passing it in. PCX is coded here by hand;
 * the other formats go through Leptonica.
 */
#include "ScanPages.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <leptonica/allheaders.h>

#include <cstdio>
#include <fstream>

#include "platform/CodePage.h"

namespace ScanPages {
namespace {

constexpr int kDpi = 300;
constexpr int kWidth = 2480;  // A4 at 300 dpi
constexpr int kHeight = 1200;
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Decodes one UTF-8 sequence at i and moves i past it; the lead byte sets how many continuation
// bytes follow. For example D0 94: 0xD0 gives more=1 and keeps 0xD0&0x1F=0x10, then (0x10<<6)|0x14
// = 0x414.
char32_t NextChar(const std::string& s, size_t& i) {
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  char32_t c = u[i];
  int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  c &= more ? (0x3F >> more) : 0x7F;
  ++i;
  for (; more > 0 && i < s.size(); --more) c = (c << 6) | (u[i++] & 0x3F);
  return c;
}

Pix* WhitePage() {
  Pix* pix = pixCreate(kWidth, kHeight, 8);
  pixSetAllArbitrary(pix, 255);
  pixSetResolution(pix, kDpi, kDpi);
  return pix;
}

bool WritePcx(const std::string& path, Pix* pix) {
  // One plane of 8 bits with a grey palette, run-length coded.
  const int w = pixGetWidth(pix), h = pixGetHeight(pix);
  // PCX lines hold an even number of bytes: an odd width such as 2481 is padded with one white
  // byte to 2482.
  const int bpl = w + (w & 1);
  std::string out(128, '\0');
  out[0] = 0x0A;
  out[1] = 5;
  out[2] = 1;
  out[3] = 8;
  auto put16 = [&](size_t at, int v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
  };
  // The window's far corner is inclusive, hence width and height minus one.
  put16(8, w - 1);
  put16(10, h - 1);
  put16(12, kDpi);
  put16(14, kDpi);
  out[65] = 1;
  put16(66, bpl);
  put16(68, 1);
  for (int y = 0; y < h; ++y) {
    l_uint32* line = pixGetData(pix) + y * pixGetWpl(pix);
    int x = 0;
    while (x < bpl) {
      const int v = x < w ? GET_DATA_BYTE(line, x) : 255;
      int run = 1;
      while (x + run < bpl && run < 63 && (x + run < w ? GET_DATA_BYTE(line, x + run) : 255) == v) ++run;
      // A lone byte whose top two bits are set would read as a count, so it gets a count byte of
      // one: a single 0xC5 is written as C1 C5.
      if (run > 1 || (v & 0xC0) == 0xC0) out += static_cast<char>(0xC0 | run);
      out += static_cast<char>(v);
      x += run;
    }
  }
  // 0x0C introduces the 256-entry palette, where entry i is the grey i,i,i.
  out += static_cast<char>(0x0C);
  for (int i = 0; i < 256; ++i) out.append(3, static_cast<char>(i));
  std::ofstream file(path, std::ios::binary);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(file);
}

}  // namespace

Pix* Draw(const std::vector<std::string>& lines) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0) return nullptr;
  if (FT_New_Face(library, kFont, 0, &face) != 0) {
    FT_Done_FreeType(library);
    return nullptr;
  }
  // The size is in 26.6 fixed point: 14*64 is 14 points.
  FT_Set_Char_Size(face, 0, 14 * 64, kDpi, kDpi);
  Pix* pix = WhitePage();
  const int lineHeight = static_cast<int>(face->size->metrics.height >> 6);
  int baseline = 150;
  for (const std::string& text : lines) {
    const std::string line = Win1251ToUtf8(text);
    int pen = 150;
    for (size_t i = 0; i < line.size();) {
      const char32_t c = NextChar(line, i);
      // A character with no glyph is skipped without moving the pen.
      if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0) continue;
      const FT_GlyphSlot g = face->glyph;
      for (unsigned row = 0; row < g->bitmap.rows; ++row) {
        for (unsigned col = 0; col < g->bitmap.width; ++col) {
          const int x = pen + g->bitmap_left + static_cast<int>(col);
          const int y = baseline - g->bitmap_top + static_cast<int>(row);
          if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) continue;
          const int ink = g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col];
          l_uint32* dst = pixGetData(pix) + y * pixGetWpl(pix);
          const int now = GET_DATA_BYTE(dst, x);
          const int value = 255 - ink;
          // The darker of page and glyph is kept, so overlapping glyphs never lighten each other.
          if (value < now) SET_DATA_BYTE(dst, x, value);
        }
      }
      pen += static_cast<int>(g->advance.x >> 6);
    }
    baseline += lineHeight;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return pix;
}

Pix* Blank() {
  return WhitePage();
}

Pix* Turned(Pix* page, int quarters) {
  // The rotated page is a new image; the old one is destroyed and the resolution is set again.
  Pix* turned = pixRotateOrth(page, quarters);
  pixDestroy(&page);
  pixSetResolution(turned, kDpi, kDpi);
  return turned;
}

Pix* Upside(Pix* page) {
  return Turned(page, 2);
}

bool Write(const std::string& path, std::vector<Pix*> pages) {
  const std::string ext = path.substr(path.rfind('.'));
  bool ok = !pages.empty();
  if (ok && ext == ".png") {
    ok = pixWrite(path.c_str(), pages[0], IFF_PNG) == 0;
  } else if (ok && ext == ".pcx") {
    ok = WritePcx(path, pages[0]);
  } else if (ok && ext == ".tif") {
    for (size_t i = 0; ok && i < pages.size(); ++i)
      ok = pixWriteTiff(path.c_str(), pages[i], IFF_TIFF_ZIP, i == 0 ? "w" : "a") == 0;
  } else if (ok && ext == ".pdf") {
    Pixa* pixa = pixaCreate(static_cast<l_int32>(pages.size()));
    for (Pix* page : pages) pixaAddPix(pixa, page, L_COPY);
    ok = pixaConvertToPdf(pixa, kDpi, 1.0f, L_FLATE_ENCODE, 0, "scan", path.c_str()) == 0;
    pixaDestroy(&pixa);
  } else {
    ok = false;
  }
  // Every page is destroyed here, including when writing fails or only the first page was used.
  for (Pix* page : pages) pixDestroy(&page);
  return ok;
}

}  // namespace ScanPages
