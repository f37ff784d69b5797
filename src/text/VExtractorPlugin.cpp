#include "text/VExtractorPlugin.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

namespace {

constexpr char kGuard = '\xA5';

// A buffer of `size` bytes for a plug-in to fill, followed by guard bytes
// that tell afterwards whether it wrote beyond what it was lent.
class LentBuffer {
 public:
  explicit LentBuffer(size_t size) : m_size(size), m_bytes(size + VExtractorPlugin::kGuardBytes, kGuard) {
    std::fill(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(size), '\0');
  }
  char* Data() { return m_bytes.data(); }
  bool Overrun() const {
    return std::any_of(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_size), m_bytes.end(),
                       [](char c) { return c != kGuard; });
  }
  // The text in the first `count` bytes, up to the first zero byte.
  std::string Text(size_t count) const { return std::string(m_bytes.data(), strnlen(m_bytes.data(), count)); }

 private:
  size_t m_size;
  std::vector<char> m_bytes;
};

std::string Describe(const char* what, const std::string& path) {
  return std::string(what) + path;
}

}  // namespace

bool VExtractorPlugin::Load(const std::string& path, std::string& error) {
  m_getExtensions = nullptr;
  m_getLength = nullptr;
  m_getText = nullptr;
  if (!m_library.Load(path.c_str())) {
    error = m_library.LoadError().empty() ? Describe("Не удалось загрузить ", path) : m_library.LoadError();
    return false;
  }
  auto getExtensions = m_library.GetProc("GetProcessableExtensionsString");
  auto getDescription = m_library.GetProc("GetDescription");
  auto getLength = m_library.GetProc("GetLengthOfTextPortion");
  auto getText = m_library.GetProc("GetTextPortionOfDocument");
  if (!getExtensions || !getDescription || !getLength || !getText) {
    m_library.Free();
    error = "Неверный тип Dll : " + path + "\r\n : Отсутствуют необходимые функции-обработчики.";
    return false;
  }
  m_getExtensions = reinterpret_cast<GetProcessableExtensionsStringFn>(getExtensions);
  m_getLength = reinterpret_cast<GetLengthOfTextPortionFn>(getLength);
  m_getText = reinterpret_cast<GetTextPortionOfDocumentFn>(getText);
  return true;
}

bool VExtractorPlugin::GetExtensions(std::string& list, std::string& error) {
  if (m_getExtensions == nullptr) return false;
  try {
    LentBuffer first(kFirstListSize);
    int32_t needed = m_getExtensions(first.Data(), kFirstListSize);
    if (first.Overrun()) {
      error = "Модуль записал список расширений за пределы буфера.";
      return false;
    }
    if (needed <= kFirstListSize) {
      list = first.Text(kFirstListSize);
      return true;
    }
    if (needed > kMaxListSize) {
      error = "Модуль запросил буфер недопустимого размера для списка расширений.";
      return false;
    }
    LentBuffer second(static_cast<size_t>(needed));
    m_getExtensions(second.Data(), needed);
    if (second.Overrun()) {
      error = "Модуль записал список расширений за пределы буфера.";
      return false;
    }
    list = second.Text(static_cast<size_t>(needed));
    return true;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "Исключение в модуле извлечения текста.";
  }
  return false;
}

int VExtractorPlugin::ExtractText(const std::string& file, const std::string& extension, int32_t maxLength,
                                  std::string& text, std::string& error) {
  error.clear();
  if (m_getLength == nullptr || m_getText == nullptr) return 0;
  try {
    int32_t length = m_getLength(file.c_str(), extension.c_str());
    if (maxLength > 0) length = std::min(length, maxLength);
    if (length < 0 || length > kMaxTextLength) {
      error = "Модуль сообщил недопустимую длину текста.";
      return 0;
    }
    LentBuffer buffer(static_cast<size_t>(length) + 1);
    int32_t written = m_getText(file.c_str(), buffer.Data(), length, extension.c_str());
    if (buffer.Overrun() || written < 0 || written > length) {
      error = "Модуль записал текста больше, чем ему было разрешено.";
      return 0;
    }
    if (written == 0) return 0;
    text = buffer.Text(static_cast<size_t>(written));
    return 1;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "Исключение в модуле извлечения текста.";
  }
  return 0;
}
