#pragma once
// Scanned pages for the recognition tests, drawn from known text with a real
// font (DejaVu Sans through FreeType) at 300 dpi on white, as a scanner
// would give them: one page as PNG or PCX, several as a TIFF or an image PDF.
#include <string>
#include <vector>

struct Pix;

namespace ScanPages {

// A grey page holding `lines` (Windows-1251, as the server's literals) in
// 14-point type; null when the font
// is missing.
Pix* Draw(const std::vector<std::string>& lines);
// An empty white page of the same size.
Pix* Blank();
// Writes the pages: ".png" and ".pcx" take the first page, ".tif" and ".pdf"
// all of them. Takes ownership of the pages. True when written.
bool Write(const std::string& path, std::vector<Pix*> pages);
// The page turned by a half turn.
Pix* Upside(Pix* page);
// The page turned clockwise by `quarters` quarter turns (1: to the right, 3:
// to the left).
Pix* Turned(Pix* page, int quarters);

}  // namespace ScanPages
