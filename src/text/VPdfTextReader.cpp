#include "text/VPdfTextReader.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/CodePage.h"

namespace {
// What Poppler says about a damaged file would only clutter the console.
void Quiet(const std::string&, void*) {}
}  // namespace

int VPdfTextReader::Extract(const std::string& path, size_t limit, std::string& text) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { poppler::set_debug_error_function(Quiet, nullptr); });
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path));
  if (!document || document->is_locked()) return 0;
  const int pages = std::min(document->pages(), kMaxPages);
  std::string extracted;
  for (int i = 0; i < pages && extracted.size() < limit; ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) continue;
    const std::vector<char> utf8 = page->text().to_utf8();
    extracted += Utf8ToWin1251(std::string(utf8.begin(), utf8.end()));
    extracted += '\n';
  }
  if (extracted.size() > limit) extracted.resize(limit);
  if (extracted.find_first_not_of(" \t\r\n\f") == std::string::npos) return 0;
  text = std::move(extracted);
  return 1;
}
