/*
 * Decodes a PCX file into a Leptonica Pix. The whole file is read, its 128-byte header is checked
 * against the caller's side and pixel limits, and the run-length stream is expanded into planar
 * lines. Each line is then packed into a 1-bit or 32-bit RGB Pix. On any failure it returns null
 * and puts a message naming the file in `error`.
 */
#include "background/frengine/PcxReader.h"

#include <leptonica/allheaders.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace {

uint16_t U16(const std::vector<unsigned char>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace

Pix* ReadPcx(const std::string& path, int maxSide, int64_t maxPixels, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "Файл PCX не открывается: " + path;
    return nullptr;
  }
  // The whole file: PCX images from scanners are small next to the limits,
  // and the size of the file bounds what it may ask for.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // The largest file accepted is three bytes per allowed pixel plus room for the header and
  // palette; for example, maxPixels 1,000,000 allows 3,001,024 bytes.
  const int64_t maxFile = maxPixels * 3 + 1024;
  if (size < 128 || size > maxFile) {
    error = "Файл PCX поврежден или слишком велик: " + path;
    return nullptr;
  }
  in.seekg(0);
  std::vector<unsigned char> file(static_cast<size_t>(size));
  if (!in.read(reinterpret_cast<char*>(file.data()), size)) {
    error = "Файл PCX не читается: " + path;
    return nullptr;
  }
  const int bits = file[3];
  const int planes = file[65];
  // Header bounds are inclusive, so xmin 0 and xmax 639 give a width of 640.
  const int64_t width = int64_t{U16(file, 8)} - U16(file, 4) + 1;
  const int64_t height = int64_t{U16(file, 10)} - U16(file, 6) + 1;
  const int64_t bytesPerLine = U16(file, 66);
  const bool mono = bits == 1 && planes == 1, paletted = bits == 8 && planes == 1, rgb = bits == 8 && planes == 3;
  if (file[0] != 0x0A || file[2] != 1 || !(mono || paletted || rgb)) {
    error = "Вид файла PCX не поддерживается: " + path;
    return nullptr;
  }
  // Each line must hold at least width*bits bits and at most 8 bytes of padding; for example, a
  // 1-bit width of 100 needs 13 to 20 bytes per line.
  if (width <= 0 || height <= 0 || width > maxSide || height > maxSide || width * height > maxPixels ||
      bytesPerLine * 8 < width * bits || bytesPerLine > width * bits / 8 + 8) {
    error = "Размеры в файле PCX неверны: " + path;
    return nullptr;
  }
  // The run-length stream of every line's planes, one after the other.
  const int64_t lineBytes = bytesPerLine * planes;
  std::vector<unsigned char> pixels(static_cast<size_t>(lineBytes * height));
  size_t at = 128, out = 0;
  // For an 8-bit paletted image the last 769 bytes (marker and palette) are kept out of the pixel
  // stream.
  const size_t end = paletted && file.size() >= 128 + 769 ? file.size() - 769 : file.size();
  while (out < pixels.size()) {
    if (at >= end) {
      error = "Файл PCX обрезан: " + path;
      return nullptr;
    }
    unsigned char c = file[at++];
    size_t run = 1;
    // With the top two bits set, the low six bits count repeats of the next byte, so a count of 0
    // writes nothing; a run stops at the end of the buffer.
    if ((c & 0xC0) == 0xC0) {
      run = c & 0x3F;
      if (at >= end) {
        error = "Файл PCX обрезан: " + path;
        return nullptr;
      }
      c = file[at++];
    }
    for (; run > 0 && out < pixels.size(); --run) pixels[out++] = c;
  }
  const unsigned char* palette = nullptr;
  if (paletted) {
    if (file.size() < 128 + 769 || file[file.size() - 769] != 0x0C) {
      error = "В файле PCX нет палитры: " + path;
      return nullptr;
    }
    palette = &file[file.size() - 768];
  }
  Pix* pix = pixCreate(static_cast<int>(width), static_cast<int>(height), mono ? 1 : 32);
  if (!pix) {
    error = "Недостаточно памяти для изображения: " + path;
    return nullptr;
  }
  for (int64_t y = 0; y < height; ++y) {
    const unsigned char* line = &pixels[static_cast<size_t>(y * lineBytes)];
    l_uint32* row = pixGetData(pix) + y * pixGetWpl(pix);
    for (int64_t x = 0; x < width; ++x) {
      if (mono) {
        // PCX: 1 is white; Leptonica's 1-bit images: 1 is black.
        if (!((line[x / 8] >> (7 - x % 8)) & 1)) SET_DATA_BIT(row, x);
      } else if (paletted) {
        const unsigned char* p = palette + 3 * line[x];
        composeRGBPixel(p[0], p[1], p[2], row + x);
      } else {
        // Planar RGB: a line holds all its red bytes, then green, then blue, each bytesPerLine
        // long.
        composeRGBPixel(line[x], line[x + bytesPerLine], line[x + 2 * bytesPerLine], row + x);
      }
    }
  }
  return pix;
}
