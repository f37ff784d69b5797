#include "text/VTextExtractor.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "platform/CodePage.h"
#include "platform/VPaths.h"
#include "base/TextUtils.h"
#include "text/TextFileUtils.h"
#include "text/VDocumentFilters.h"
#include "text/VExtractionBudget.h"
#include "text/VExtractorPlugin.h"
#include "text/VFileStatistics.h"
#include "text/VHtmlReader.h"
#include "text/VIndexWords.h"
#include "text/VOpenOfficeReader.h"
#include "text/VPlainTextReader.h"
#include "text/VRtfTextReader.h"
#include "text/VWordReader.h"

namespace {

// The extensions whose files go to the system's document filters first.
constexpr const char* kFilterExtensions[] = {".xls", ".pot", ".pps", ".ppa", ".dot", ".xla", ".xlb",
                                             ".xlc", ".xlt", ".xlw", ".asp", ".eml", ".nws"};

enum class ReaderKind { kNone, kPlainText, kHtml, kWord, kRtf, kOpenOffice, kPowerPoint };

ReaderKind ReaderKindOf(const std::string& extension) {
  struct Entry {
    const char* extension;
    ReaderKind kind;
  };
  static constexpr Entry kKinds[] = {
      {".txt", ReaderKind::kPlainText},  {".htm", ReaderKind::kHtml},       {".html", ReaderKind::kHtml},
      {".xml", ReaderKind::kHtml},       {".doc", ReaderKind::kWord},       {".rtf", ReaderKind::kRtf},
      {".sxw", ReaderKind::kOpenOffice}, {".sxc", ReaderKind::kOpenOffice}, {".sxi", ReaderKind::kOpenOffice},
      {".odt", ReaderKind::kOpenOffice}, {".ods", ReaderKind::kOpenOffice}, {".odp", ReaderKind::kOpenOffice},
      {".ppt", ReaderKind::kPowerPoint},
  };
  for (const Entry& e : kKinds)
    if (strcasecmp(extension.c_str(), e.extension) == 0) return e.kind;
  return ReaderKind::kNone;
}

std::string WithSlash(std::string directory) {
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory;
}

// The lines of one section of an ini file, as they stand (a UTF-8 file is
// converted to Windows-1251).
std::vector<std::string> ReadSection(const std::string& path, const char* section) {
  std::vector<std::string> lines;
  std::string content;
  if (!ReadFileBytes(path, std::numeric_limits<size_t>::max(), content)) return lines;
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
  if (HasHighBytes(content.data(), content.size()) && IsValidUtf8(content)) content = Utf8ToWin1251(content);
  bool inSection = false;
  size_t begin = 0;
  while (begin < content.size()) {
    size_t end = content.find('\n', begin);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(begin, end - begin);
    begin = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string trimmed = line;
    TrimString(trimmed);
    if (!trimmed.empty() && trimmed[0] == '[') {
      const size_t close = trimmed.find(']');
      std::string name = close == std::string::npos ? "" : trimmed.substr(1, close - 1);
      TrimString(name);
      inSection = close != std::string::npos && strcasecmp(name.c_str(), section) == 0;
      continue;
    }
    if (inSection && !trimmed.empty() && trimmed[0] != ';') lines.push_back(line);
  }
  return lines;
}

}  // namespace

VTextExtractor::VTextExtractor() : VTextExtractor(VPaths::ProgramDirectory()) {}

VTextExtractor::VTextExtractor(const std::string& programDirectory)
    : m_programDirectory(WithSlash(programDirectory)),
      m_indexDll(m_programDirectory + "IndexDll"),
      m_log(m_indexDll + "/IndexDll.log"),
      m_tables(std::make_shared<VExtensionTable>()) {
  for (int b = 1; b < 256; ++b)
    if (!VIndexWords::IsWordByte(static_cast<unsigned char>(b))) m_delimiters += static_cast<char>(b);
}

std::shared_ptr<const VExtensionTable> VTextExtractor::Tables() const {
  std::scoped_lock lock(m_tablesMutex);
  return m_tables;
}

bool VTextExtractor::LoadPlugins(bool report) {
  std::scoped_lock loading(m_loadMutex);
  static const VPluginLog silent("/dev/null");
  const VPluginLog& log = report ? m_log : silent;
  VPaths::CreateDirectory(m_indexDll);

  auto table = std::make_shared<VExtensionTable>();
  // Filter extensions that earlier overrides added stay.
  for (const std::string& extension : Tables()->FilterExtensions()) table->AddFilterExtension(extension);

  char builtIn[128];
  GetBuiltInExtensions(builtIn, sizeof builtIn);
  table->RegisterExtension(builtIn, "", log);

  std::vector<std::string> plugins;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(m_indexDll, error)) {
    std::error_code typeError;
    if (entry.path().extension() == ".so" && entry.is_regular_file(typeError)) plugins.push_back(entry.path().string());
  }
  std::sort(plugins.begin(), plugins.end());
  for (const std::string& plugin : plugins) RegisterPlugin(plugin, *table, log);

  LoadExtensionOverrides(*table, log);
  for (const char* extension : kFilterExtensions) table->AddFilterExtension(extension);

  LoadTextBound();

  std::scoped_lock publish(m_tablesMutex);
  m_tables = std::move(table);
  return true;
}

void VTextExtractor::LoadTextBound() {
  int32_t maxTextSize = kDefaultMaxTextSize;
  for (const std::string& line : ReadSection(m_programDirectory + "extensions.ini", kTextSection)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    TrimString(key);
    TrimString(value);
    char* end = nullptr;
    const long long number = std::strtoll(value.c_str(), &end, 10);
    if (strcasecmp(key.c_str(), "MaxTextSize") == 0 && end != value.c_str() && *end == '\0' && number > 0)
      maxTextSize = static_cast<int32_t>(std::min<long long>(number, INT32_MAX));
  }
  m_maxTextSize = maxTextSize;
}

bool VTextExtractor::RegisterPlugin(const std::string& path, VExtensionTable& table, const VPluginLog& log) const {
  VExtractorPlugin plugin;
  std::string error, list;
  if (!plugin.Load(path, error) || !plugin.GetExtensions(list, error)) {
    log.Write(error);
    return false;
  }
  table.RegisterExtension(list, path, log);
  return true;
}

bool VTextExtractor::LoadExtensionOverrides(VExtensionTable& table, const VPluginLog& log) const {
  const std::vector<std::string> lines = ReadSection(m_programDirectory + "extensions.ini", kOverrideSection);
  if (lines.empty()) return false;
  for (const std::string& line : lines) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    LowercaseString(key);
    LowercaseString(value);
    table.ApplyExtensionOverride(value, key, log);
  }
  return true;
}

int32_t VTextExtractor::GetBuiltInExtensions(char* buffer, int32_t size) {
  const int32_t needed = static_cast<int32_t>(std::strlen(kBuiltInExtensions)) + 1;
  if (buffer != nullptr && size > 0) SafeStrCopy(buffer, kBuiltInExtensions, static_cast<size_t>(size));
  return needed;
}

bool VTextExtractor::IsIFilterExtension(const std::string& extension) const {
  return Tables()->IsFilterExtension(extension);
}

bool VTextExtractor::ResolveHandler(const std::string& extension, std::string& handler,
                                    std::string& resolvedExtension) const {
  return Tables()->Resolve(extension, handler, resolvedExtension);
}

bool VTextExtractor::ReadsInPlace(const std::string& extension) const {
  auto tables = Tables();
  std::string handler, resolved;
  return !tables->IsFilterExtension(extension) && tables->Resolve(extension, handler, resolved) && handler.empty() &&
         ReaderKindOf(resolved) != ReaderKind::kNone;
}

bool VTextExtractor::CanProcess(const std::string& extension) const {
  auto tables = Tables();
  if (tables->IsFilterExtension(extension)) return true;
  std::string handler, resolved;
  if (!tables->Resolve(extension, handler, resolved)) return false;
  return !handler.empty() || ReaderKindOf(resolved) != ReaderKind::kNone;
}

int VTextExtractor::GetDocumentText(const std::string& path, int32_t maxLength, std::string& text,
                                    const std::string& extension, bool* encodingKnown) const {
  if (encodingKnown != nullptr) *encodingKnown = false;
  // An extraction whose budget is spent reads nothing more, and a reader
  // that ran out of it gives no text (not the part it read), nor do the
  // fallbacks after it.
  VExtractionBudget& budget = VExtractionBudget::Current();
  if (!budget.InTime()) return 0;
  // No file gives more text than the bound, whatever the caller allows: the
  // own readers stop there, a plug-in's text is cut to it.
  const int32_t bound = m_maxTextSize.load();
  const int32_t ownMaximum = maxLength <= 0 || maxLength > bound ? bound : maxLength;
  auto tables = Tables();
  if (tables->IsFilterExtension(extension)) {
    bool textSeen = false;
    std::string filtered;
    int result = ExtractWithIFilter(path, maxLength, filtered, textSeen, encodingKnown);
    if (budget.Exhausted()) return 0;
    if (textSeen) {
      JoinHyphenatedLineBreaks(filtered);
      text = std::move(filtered);
      return result;
    }
  }
  std::string handler, resolved;
  if (!tables->Resolve(extension, handler, resolved)) return 0;
  std::string extracted;
  int result = handler.empty() ? ExtractBuiltIn(path, ownMaximum, extracted, resolved, false, encodingKnown)
                               : ExtractWithPlugin(handler, path, maxLength, extracted, resolved);
  if (result == 0 || budget.Exhausted()) return 0;
  JoinHyphenatedLineBreaks(extracted);
  if (extracted.size() > static_cast<size_t>(bound)) extracted.resize(static_cast<size_t>(bound));  // a plug-in's too
  text = std::move(extracted);
  return result;
}

int VTextExtractor::ExtractWithPlugin(const std::string& handler, const std::string& path, int32_t maxLength,
                                      std::string& text, const std::string& resolvedExtension) const {
  // Only plug-ins that LoadPlugins found in IndexDll run; anything else the
  // map may hold (".filter", an alias of an alias) is not a library to load.
  const std::string folder = m_indexDll + "/";
  if (handler.compare(0, folder.size(), folder) != 0 || handler.find('/', folder.size()) != std::string::npos) {
    m_log.Write("Обработчик не является модулем из папки IndexDll: " + handler);
    return 0;
  }
  VExtractorPlugin plugin;
  std::string error;
  if (!plugin.Load(handler, error)) {
    m_log.Write(error);
    return 0;
  }
  int result = plugin.ExtractText(path, resolvedExtension, maxLength, text, error);
  if (!error.empty()) m_log.Write(error + " (" + handler + ")");
  return result;
}

int VTextExtractor::ExtractBuiltIn(const std::string& path, int32_t maxLength, std::string& text,
                                   const std::string& resolvedExtension, bool allowFilterFallback,
                                   bool* encodingKnown) const {
  bool textSeen = false;
  const ReaderKind kind = ReaderKindOf(resolvedExtension);
  // Word, RTF and OpenOffice files say how their text is coded.
  if (encodingKnown != nullptr)
    *encodingKnown = kind == ReaderKind::kWord || kind == ReaderKind::kRtf || kind == ReaderKind::kOpenOffice;
  switch (kind) {
    case ReaderKind::kNone:
      return allowFilterFallback ? ExtractWithIFilter(path, maxLength, text, textSeen) : 0;
    case ReaderKind::kPowerPoint:
      return ExtractWithIFilter(path, maxLength, text, textSeen);
    case ReaderKind::kHtml:
    case ReaderKind::kWord: {
      // A file that carries its own extension goes to the system filter first.
      if (ExtensionOf(path) == resolvedExtension) {
        int result = ExtractWithIFilter(path, maxLength, text, textSeen);
        if (textSeen) return result;
      }
      if (kind == ReaderKind::kWord) return VWordReader::Extract(path, maxLength, text);
      return VHtmlReader::Extract(path, maxLength, text, encodingKnown,
                                  strcasecmp(resolvedExtension.c_str(), ".xml") == 0 ? VHtmlReader::Markup::kXml
                                                                                     : VHtmlReader::Markup::kHtml);
    }
    case ReaderKind::kRtf:
      return VRtfTextReader::ExtractRtf(path, maxLength, text);
    case ReaderKind::kPlainText:
      return VPlainTextReader::Extract(path, maxLength, text, encodingKnown);
    case ReaderKind::kOpenOffice:
      return VOpenOfficeReader::Extract(path, maxLength, text);
  }
  return 0;
}

int VTextExtractor::ExtractWithIFilter(const std::string& path, int32_t, std::string& text, bool& textSeen,
                                       bool* encodingKnown) const {
  // The filters take no maximum from the caller, only the bound every text
  // has. A document attached to a message is read like any stored file.
  const VDocumentFilters::AttachmentReader attachments = [this](const std::string& attachment,
                                                                const std::string& extension, std::string& out) {
    return GetDocumentText(attachment, 0, out, extension) != 0;
  };
  const VDocumentFilters::Result result =
      VDocumentFilters::Extract(path, static_cast<size_t>(m_maxTextSize.load()), attachments, text);
  textSeen = result.textSeen;
  if (textSeen && encodingKnown != nullptr) *encodingKnown = result.encodingKnown;
  return result.length;
}

bool VTextExtractor::GetKeywords(const std::string& text, int count, std::string& keywords) const {
  VTextAnalysis::GetKeywords(text, count, keywords);
  return true;
}

bool VTextExtractor::GetAnnotation(const std::string& text, int length, std::string& annotation) const {
  VTextAnalysis::GetAnnotation(text, length, annotation);
  return true;
}

bool VTextExtractor::GetHitSnippet(const std::string& text, int position, std::string& snippet, int characters,
                                   int lines) const {
  VTextAnalysis::GetHitSnippet(text, position, snippet, characters, lines, m_delimiters);
  return true;
}

bool VTextExtractor::GetHitSnippet(const VTextAnalysis::TextWindow& window, std::string& snippet, int characters,
                                   int lines) const {
  VTextAnalysis::GetHitSnippet(window, snippet, characters, lines, m_delimiters);
  return true;
}

bool VTextExtractor::GetFileStatistics(const std::string& text, const std::string& path, VDocumentFileInfo& record,
                                       const std::string& extension) const {
  return VFileStatistics::GetFileStatistics(text, path, record, extension);
}

bool VTextExtractor::GetSimilarity(const std::string& a, const std::string& b, double threshold) const {
  return VTextAnalysis::GetSimilarity(a, b, threshold);
}
