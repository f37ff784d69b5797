// VExtensionTable: the two tables that decide how a file is read. The
// handler map takes a lower-case extension with its dot (".doc") to a
// handler: "" for the service's own reader, the path of a plug-in in
// IndexDll, another extension (an alias: read as a file of that extension),
// or ".filter". The filter set lists the extensions that go to the system's
// document filters first.
//
// The service builds a table whole (built-in list, plug-ins, extensions.ini
// overrides) and then only reads it, from any number of threads at once; a
// rebuild makes a new table and swaps it in, so no reader sees a half-built
// one. Building is one thread's work.
#pragma once

#include <map>
#include <set>
#include <string>

class VPluginLog;

class VExtensionTable {
 public:
  // Adds each extension of a "."-separated list ("doc.txt"; empty items
  // skipped), lower-cased and with a dot, with `handler`. An extension
  // already mapped keeps its handler and the duplicate is logged.
  void RegisterExtension(const std::string& list, const std::string& handler, const VPluginLog& log);
  // One line "key=value" of the section "Extensions override": when ".value"
  // is mapped, ".key" becomes its alias (logged when it replaces a handler);
  // when value is "filter", ".key" joins the filter set; otherwise the line
  // is logged and ignored (false).
  bool ApplyExtensionOverride(const std::string& value, const std::string& key, const VPluginLog& log);
  void AddFilterExtension(const std::string& extension) { m_filterExtensions.insert(extension); }

  // The handler of an extension (letter case ignored), following an alias
  // once: `handler` is "" for an own reader, a plug-in path or ".filter";
  // `resolvedExtension` is the alias target, or the extension as given.
  // False when the extension (or its alias target) is not mapped.
  bool Resolve(const std::string& extension, std::string& handler, std::string& resolvedExtension) const;
  bool IsFilterExtension(const std::string& extension) const;

  const std::map<std::string, std::string>& Handlers() const { return m_handlers; }
  const std::set<std::string>& FilterExtensions() const { return m_filterExtensions; }

  // A handler naming a library: a file-name part and an extension part.
  static bool IsLibraryPath(const std::string& handler);
  static constexpr const char* kFilterHandler = ".filter";

 private:
  std::map<std::string, std::string> m_handlers;
  std::set<std::string> m_filterExtensions;
};
