#include "platform/VIconv.h"

#include <iconv.h>

#include <cerrno>

std::string VIconv::Convert(const std::string& text, const char* from, const char* to) {
  if (text.empty()) return text;
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;

  std::string out;
  out.reserve(text.size() * 2);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buf[1024];
  while (inLeft > 0) {
    char* outPtr = buf;
    size_t outLeft = sizeof buf;
    size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buf, outPtr - buf);
    if (rc != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // Unknown or unmappable input: write a replacement and skip one source
    // character (for UTF-8 sources the whole sequence, continuation bytes too).
    // The replacement itself goes through the converter so it is valid in `to`.
    char q = '?';
    char* qPtr = &q;
    size_t qLeft = 1;
    outPtr = buf;
    outLeft = sizeof buf;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    iconv_t qcd = iconv_open(to, "ASCII");
    if (qcd != reinterpret_cast<iconv_t>(-1)) {
      iconv(qcd, &qPtr, &qLeft, &outPtr, &outLeft);
      iconv_close(qcd);
      out.append(buf, outPtr - buf);
    }
    size_t skip = 1;
    if (std::string(from) == "UTF-8") {
      while (skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) ++skip;
    }
    in += skip;
    inLeft -= skip;
  }
  iconv_close(cd);
  return out;
}
