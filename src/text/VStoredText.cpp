#include "text/VStoredText.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

#include "base/VTempFileCopy.h"
#include "platform/CodePage.h"
#include "text/VTextExtractor.h"

namespace {

// Files whose readers deliver Windows-1251 already.
bool KeepsItsCodePage(const std::string& extension) {
  return strcasecmp(extension.c_str(), ".doc") == 0 || strcasecmp(extension.c_str(), ".xls") == 0 ||
         strcasecmp(extension.c_str(), ".rtf") == 0;
}

void Recode(std::string& text, const VStoredText::CodePage& codePage) {
  int source = -1;  // detected
  if (!codePage.name.empty()) {
    source = FindCodePage(codePage.name.c_str());
  } else if (codePage.dosText) {
    source = 1;  // IBM866
  }
  ConvertCodePage(text, 0, source);
}

}  // namespace

bool VStoredText::Extract(const VTextExtractor& extractor, const std::string& path, const std::string& extension,
                          const CodePage& codePage, std::string& text, std::string& why) {
  // The own readers only read the stored file; plug-ins get a private copy.
  std::optional<VTempFileCopy> copy;
  if (extractor.ReadsInPlace(extension)) {
    if (access(path.c_str(), R_OK) != 0) {
      why = "Файл документа не прочитан: " + path;
      return false;
    }
  } else {
    copy.emplace(path.c_str(), nullptr);
    if (copy->GetCopyPath().empty()) {
      why = "Файл документа не прочитан: " + path;
      return false;
    }
  }
  std::string extracted;
  if (extractor.GetDocumentText(copy ? copy->GetCopyPath() : path, 0, extracted, extension) == 0) {
    why = "Текст не извлечен из файла: " + path;
    return false;
  }
  // The companion ends at the first NUL; so does the text offsets refer to.
  const size_t nul = extracted.find('\0');
  if (nul != std::string::npos) extracted.resize(nul);
  if (!KeepsItsCodePage(extension)) Recode(extracted, codePage);
  WriteCompanion(CompanionPath(path), extracted);
  text = std::move(extracted);
  return true;
}

bool VStoredText::ReadCompanion(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\0') break;
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    out += raw[i];
  }
  text = std::move(out);
  return true;
}

bool VStoredText::WriteCompanion(const std::string& path, const std::string& text) {
  std::string raw;
  raw.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') raw += '\r';
    raw += c;
  }
  static std::atomic<unsigned long> serial{0};
  const std::string temporary = path + ".tmp" + std::to_string(getpid()) + "." + std::to_string(++serial);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(raw.data(), static_cast<std::streamsize>(raw.size()));
    if (!out.flush()) {
      out.close();
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}
