#include "text/VExtensionTable.h"

#include "base/TextUtils.h"
#include "text/TextFileUtils.h"
#include "text/VPluginLog.h"

namespace {

std::string Lower(std::string text) {
  LowercaseString(text);
  return text;
}

// "." and the name, built without the operator+ GCC 12 misreads in
// optimised builds.
std::string Dotted(const std::string& name) {
  std::string dotted(1, '.');
  dotted += name;
  return dotted;
}

}  // namespace

void VExtensionTable::RegisterExtension(const std::string& list, const std::string& handler, const VPluginLog& log) {
  size_t begin = 0;
  while (begin <= list.size()) {
    size_t dot = list.find('.', begin);
    if (dot == std::string::npos) dot = list.size();
    if (dot > begin) {
      const std::string extension = Dotted(Lower(list.substr(begin, dot - begin)));
      auto [it, inserted] = m_handlers.emplace(extension, handler);
      if (!inserted)
        log.Write("Найден дубликат обработчика расширения: " + extension +
                  ".\r\n Будет использован вариант: " + it->second + ".\r\n Конфликтующий обработчик: " + handler);
    }
    begin = dot + 1;
  }
}

bool VExtensionTable::ApplyExtensionOverride(const std::string& value, const std::string& key, const VPluginLog& log) {
  const std::string target = Dotted(value);
  const std::string extension = Dotted(key);
  if (m_handlers.count(target) != 0) {
    auto it = m_handlers.find(extension);
    if (it != m_handlers.end()) {
      log.Write("Произведено переопределение обработчика расширения: " + extension +
                ".\r\n Будет использован вариант: " + target + ".\r\n Старое значение: " + it->second);
      it->second = target;
    } else {
      m_handlers.emplace(extension, target);
    }
    return true;
  }
  if (target == kFilterHandler) {
    m_filterExtensions.insert(extension);
    return true;
  }
  log.Write("Не найдено обработчика для назначения расширению: " + extension + ".\r\n значения: " + target);
  return false;
}

bool VExtensionTable::IsLibraryPath(const std::string& handler) {
  const size_t slash = handler.find_last_of('/');
  const std::string name = slash == std::string::npos ? handler : handler.substr(slash + 1);
  const std::string extension = ExtensionOf(name);
  return !extension.empty() && name.size() > extension.size();
}

bool VExtensionTable::Resolve(const std::string& extension, std::string& handler,
                              std::string& resolvedExtension) const {
  handler.clear();
  resolvedExtension = extension;
  auto it = m_handlers.find(Lower(extension));
  if (it == m_handlers.end()) return false;
  const std::string& found = it->second;
  if (found.empty()) return true;
  if (found == kFilterHandler || IsLibraryPath(found)) {
    handler = found;
    return true;
  }
  auto alias = m_handlers.find(found);  // followed once: an alias of an alias stays a handler text
  if (alias == m_handlers.end()) return false;
  handler = alias->second;
  resolvedExtension = found;
  return true;
}

bool VExtensionTable::IsFilterExtension(const std::string& extension) const {
  return m_filterExtensions.count(Lower(extension)) != 0;
}
