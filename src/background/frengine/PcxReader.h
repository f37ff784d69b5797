#pragma once
// A bounded reader of PCX images (the scanner format Leptonica does not
// read): one plane of 1 or 8 bits (with its 256-colour palette) or three
// planes of 8 bits. The header is checked against the limits before any
// pixel is decoded; a short or broken file gives null and a reason.
#include <cstdint>
#include <string>

struct Pix;

Pix* ReadPcx(const std::string& path, int maxSide, int64_t maxPixels, std::string& error);
