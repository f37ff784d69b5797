// VTextExtractor: the text-extraction service. It turns a stored file (most
// often a temporary copy of it) into plain Windows-1251 text for the
// full-text index, the keywords, the annotation, the file statistics and the
// hit snippets of search, choosing the reader by the extension it is given:
// its own readers (Word 97-2003, RTF, HTML and XML, plain text, OpenOffice),
// an extractor plug-in from the folder "IndexDll", or the document filters
// (VDocumentFilters: Excel, PowerPoint, mail and news, Word templates, .asp
// pages, and for extensions routed to them Office Open XML and PDF); when no
// filter gives text, the own readers or plug-ins are used.
//
// The server holds one instance. Until LoadPlugins has run (the indexing
// thread does it when indexing is enabled) nothing resolves and every
// extraction fails. LoadPlugins builds new tables and swaps them in whole, so
// any number of threads may extract, resolve and analyse while it runs; the
// tables they see are complete, old or new. Plug-ins are loaded for each
// registration and extraction, only from IndexDll; they run in-process and
// must be trusted (ExtractorPluginApi.h). Problems with plug-ins and
// overrides go to the plug-in log "IndexDll/IndexDll.log".
//
// Usage by the indexing thread and the search commands:
//   VTextExtractor extractor;            // once, for the process
//   extractor.LoadPlugins();             // indexing thread start
//   std::string text;
//   if (extractor.GetDocumentText(copyPath, 0, text, ".doc")) { ... }
//   extractor.GetKeywords(text, 200, keywords);
//   extractor.GetHitSnippet(text, hitPosition, snippet, 640, 8);
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "text/VExtensionTable.h"
#include "text/VPluginLog.h"
#include "text/VTextAnalysis.h"

struct VDocumentFileInfo;

class VTextExtractor {
 public:
  // `programDirectory` holds extensions.ini and the folder IndexDll; by
  // default the folder of the server program.
  VTextExtractor();
  explicit VTextExtractor(const std::string& programDirectory);
  VTextExtractor(const VTextExtractor&) = delete;
  VTextExtractor& operator=(const VTextExtractor&) = delete;

  // Builds the tables: the built-in list, every plug-in "*.so" in IndexDll
  // (created when missing) in name order, the section "Extensions override"
  // of extensions.ini, the fixed filter extensions. Always true. Problems
  // with plug-ins and overrides go to the plug-in log unless `report` is
  // false (each extraction helper builds the tables anew; one reports).
  bool LoadPlugins(bool report = true);

  // Extracts the text of the file at `path`, read as a file of `extension`
  // (with its dot; the path may be a temporary copy with another name). A
  // positive maxLength limits the text (0: no limit but MaxTextSize, which
  // bounds every text). Non-zero when text was
  // extracted; `text` is left unchanged otherwise. Hyphenated line breaks
  // are joined. `encodingKnown`, when given, tells whether the reader knew
  // the encoding of the text (Word, RTF, OpenOffice, a declared or certain
  // one of HTML, XML or plain text) or kept 8-bit bytes of unknown encoding
  // as they are (a plug-in's text too), which only then may be guessed.
  // The readers spend from the calling thread's extraction budget
  // (VExtractionBudget); once it is spent the file gives no text (0).
  int GetDocumentText(const std::string& path, int32_t maxLength, std::string& text, const std::string& extension,
                      bool* encodingKnown = nullptr) const;

  bool IsIFilterExtension(const std::string& extension) const;
  bool ResolveHandler(const std::string& extension, std::string& handler, std::string& resolvedExtension) const;
  // True when the service's own readers read files of this extension: they
  // only read the file, so it may be read in place instead of from a copy.
  bool ReadsInPlace(const std::string& extension) const;
  // True when some route reads files of this extension.
  bool CanProcess(const std::string& extension) const;
  // The own reader for the kind of `resolvedExtension`.
  int ExtractBuiltIn(const std::string& path, int32_t maxLength, std::string& text,
                     const std::string& resolvedExtension, bool allowFilterFallback,
                     bool* encodingKnown = nullptr) const;
  // The document filters (VDocumentFilters), chosen by the path's extension
  // or the file's first bytes: the length of the text, with `textSeen` set
  // when a filter delivered text (`text` is then replaced); 0 and `textSeen`
  // false otherwise, so the caller's fallbacks run. The maximum length is not
  // applied, only MaxTextSize. `encodingKnown`, when given and text came,
  // tells whether the filter decoded it.
  int ExtractWithIFilter(const std::string& path, int32_t maxLength, std::string& text, bool& textSeen,
                         bool* encodingKnown = nullptr) const;

  // Every byte from 1 to 255 that is neither a letter nor a digit in
  // Windows-1251, ascending: what ends a word in a hit snippet.
  const std::string& GetDelimiters() const { return m_delimiters; }

  // Keywords, annotations, snippets and statistics (VTextAnalysis,
  // VFileStatistics); they may run on any thread at once.
  bool GetKeywords(const std::string& text, int count, std::string& keywords) const;
  bool GetAnnotation(const std::string& text, int length, std::string& annotation) const;
  bool GetHitSnippet(const std::string& text, int position, std::string& snippet, int characters, int lines) const;
  // The same snippet from the window of a text around its hit.
  bool GetHitSnippet(const VTextAnalysis::TextWindow& window, std::string& snippet, int characters, int lines) const;
  bool GetFileStatistics(const std::string& text, const std::string& path, VDocumentFileInfo& record,
                         const std::string& extension) const;
  bool GetSimilarity(const std::string& a, const std::string& b, double threshold) const;

  // The service's own extensions in the form a plug-in gives its list:
  // copies at most size-1 characters and a terminator, returns the list's
  // length + 1.
  static int32_t GetBuiltInExtensions(char* buffer, int32_t size);

  static constexpr const char* kBuiltInExtensions = "doc.txt.htm.html.xml.rtf.ppt.sxw.sxc.sxi.odt.ods.odp";
  static constexpr const char* kOverrideSection = "Extensions override";
  // The setting of extensions.ini that bounds the text taken from one file,
  // in bytes, whatever the reader or the caller's maximum: section "Text",
  // key "MaxTextSize"; read by LoadPlugins, kDefaultMaxTextSize without it.
  static constexpr const char* kTextSection = "Text";
  static constexpr int32_t kDefaultMaxTextSize = 32 * 1024 * 1024;
  int32_t MaxTextSize() const { return m_maxTextSize.load(); }
  // Reads that bound alone (LoadPlugins reads it too): the server, whose
  // helpers extract, takes no longer text from them.
  void LoadTextBound();

 private:
  std::shared_ptr<const VExtensionTable> Tables() const;
  bool RegisterPlugin(const std::string& path, VExtensionTable& table, const VPluginLog& log) const;
  bool LoadExtensionOverrides(VExtensionTable& table, const VPluginLog& log) const;
  int ExtractWithPlugin(const std::string& handler, const std::string& path, int32_t maxLength, std::string& text,
                        const std::string& resolvedExtension) const;

  std::string m_programDirectory;  // ends in '/'
  std::string m_indexDll;          // m_programDirectory + "IndexDll"
  std::string m_delimiters;
  VPluginLog m_log;

  std::atomic<int32_t> m_maxTextSize{kDefaultMaxTextSize};
  std::mutex m_loadMutex;  // one LoadPlugins at a time
  mutable std::mutex m_tablesMutex;
  std::shared_ptr<const VExtensionTable> m_tables;  // guarded by m_tablesMutex; never changed once published
};
