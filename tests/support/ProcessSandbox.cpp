/*
 * Points the program directory and settings store at a temporary folder and hooks console output
 * into a list. The destructor removes the hook before resetting the store and directory.
 */
#include "support/ProcessSandbox.h"

#include <algorithm>

#include "platform/VConsole.h"
#include "platform/VPaths.h"
#include "platform/VRegistryStore.h"

ProcessSandbox::ProcessSandbox() : m_dir("dksrv-sandbox") {
  VPaths::OverrideProgramDirectory(m_dir.Path());
  VRegistryStore::Instance().SetPath(m_dir.File("registry.reg"));
  VConsole::SetHook([this](const std::string& line) {
    // Locked because Shown, CountShown and ClearShown use the same list.
    std::scoped_lock lock(m_mutex);
    m_shown.push_back(line);
  });
}

ProcessSandbox::~ProcessSandbox() {
  VConsole::SetHook(nullptr);
  VRegistryStore::Instance().SetPath("");
  VPaths::OverrideProgramDirectory("");
}

std::vector<std::string> ProcessSandbox::Shown() {
  std::scoped_lock lock(m_mutex);
  return m_shown;
}

size_t ProcessSandbox::CountShown(const std::string& line) {
  std::scoped_lock lock(m_mutex);
  return static_cast<size_t>(std::count(m_shown.begin(), m_shown.end(), line));
}

void ProcessSandbox::ClearShown() {
  std::scoped_lock lock(m_mutex);
  m_shown.clear();
}
