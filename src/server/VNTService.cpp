#include "server/VNTService.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <sstream>
#include <vector>

#include "platform/CodePage.h"
#include "platform/FileUtils.h"
#include "platform/VPaths.h"
#include "platform/VServiceManager.h"

VNTService* g_NTService = nullptr;

VNTService::VNTService(const std::string& serviceName, const std::string& displayName)
    : VLogEventSource(serviceName), m_serviceName(serviceName), m_displayName(displayName) {
  g_NTService = this;
}

VNTService::~VNTService() {
  if (g_NTService == this) g_NTService = nullptr;
}

uint32_t VNTService::GetExitCode() {
  return m_status.exitCode;
}

void VNTService::SetStatus(uint32_t state) {
  m_status.currentState = state;
  switch (state) {
    case SERVICE_START_PENDING:
      VServiceManager::Notify("STATUS=Starting");
      break;
    case SERVICE_RUNNING:
      VServiceManager::Notify("READY=1\nSTATUS=Running");
      break;
    case SERVICE_STOP_PENDING:
      VServiceManager::Notify("STOPPING=1\nSTATUS=Stopping");
      break;
    case SERVICE_STOPPED:
      VServiceManager::Notify("STATUS=Stopped\nEXIT_STATUS=" + std::to_string(m_status.exitCode));
      break;
    default:
      break;
  }
}

bool VNTService::Initialize() {
  SetStatus(SERVICE_START_PENDING);
  errno = 0;
  bool ok = OnInit();
  // A failed start must never look like success to the service manager.
  m_status.exitCode = ok ? 0u : (errno != 0 ? static_cast<uint32_t>(errno) : 1u);
  m_status.checkPoint = 0;
  m_status.waitHint = 0;
  SetStatus(ok ? SERVICE_RUNNING : SERVICE_STOPPED);
  return ok;
}

void VNTService::ServiceMain() {
  m_status.currentState = SERVICE_START_PENDING;
  if (Initialize()) {
    m_status.exitCode = 0;
    m_status.checkPoint = 0;
    m_status.waitHint = 0;
    SetRunning(1);
    Run();
  }
  SetStatus(SERVICE_STOPPED);
}

bool VNTService::StartDispatcher() {
  if (!VServiceManager::IsUnderServiceManager()) return false;
  ServiceMain();
  return true;
}

void VNTService::ControlHandler(uint32_t control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      // The service manager learns of the stop at once; the state goes to
      // stopped only after the workers are down.
      VServiceManager::Notify("STOPPING=1\nSTATUS=Stopping");
      OnStop();
      SetRunning(0);
      break;
    case SERVICE_CONTROL_PAUSE:
      OnPause();
      break;
    case SERVICE_CONTROL_CONTINUE:
      OnContinue();
      break;
    case SERVICE_CONTROL_INTERROGATE:
      OnInterrogate();
      break;
    case SERVICE_CONTROL_SHUTDOWN:
      OnShutdown();
      break;
    default:
      break;
  }
}

bool VNTService::IsInstalled() {
  return VPaths::Exists(VServiceManager::UnitPath(m_serviceName));
}

namespace {
const char kDependencyFile[] = "dependent.ini";
const char kDependencySection[] = "Depends on";
const char kDependencyKey[] = "ServiceName";
const char kDefaultDependency[] = "MSSQLSERVER";
const size_t kDependencyBuffer = 1024;

std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool SameName(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Lines of the dependency file and where its key is (npos when missing).
struct DependencyFile {
  std::vector<std::string> lines;
  size_t sectionLine = std::string::npos;
  size_t keyLine = std::string::npos;
  std::string value;
};

DependencyFile ReadDependencyFile(const std::string& path) {
  DependencyFile f;
  std::string content;
  if (!ReadWholeFile(path.c_str(), content)) content.clear();
  std::istringstream in(content);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    f.lines.push_back(line);
    std::string t = TrimBlanks(line);
    if (!t.empty() && t.front() == '[') {
      size_t close = t.find(']');
      inSection = close != std::string::npos && SameName(TrimBlanks(t.substr(1, close - 1)), kDependencySection);
      if (inSection && f.sectionLine == std::string::npos) f.sectionLine = f.lines.size() - 1;
      continue;
    }
    size_t eq = t.find('=');
    if (inSection && f.keyLine == std::string::npos && eq != std::string::npos &&
        SameName(TrimBlanks(t.substr(0, eq)), kDependencyKey)) {
      f.keyLine = f.lines.size() - 1;
      f.value = TrimBlanks(t.substr(eq + 1));
    }
  }
  return f;
}

// A unit name as systemd accepts it; anything else (a line break above all)
// must never reach the unit file.
bool IsUnitName(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  for (char c : name) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.' && c != '@' && c != ':' &&
        c != '\\')
      return false;
  }
  return true;
}

std::string WantsLink(const std::string& serviceName) {
  return VServiceManager::UnitDirectory() + "multi-user.target.wants/" + serviceName + ".service";
}
}  // namespace

std::string VNTService::DefaultDependency() {
  return kDefaultDependency;
}

std::string VNTService::ReadDependency() {
  std::string path = VPaths::ProgramDirectory() + kDependencyFile;
  DependencyFile f = ReadDependencyFile(path);
  const std::string fallback = DefaultDependency();
  std::string result =
      f.keyLine == std::string::npos || SameName(f.value, kDefaultDependency) ? fallback : f.value;
  if (result.size() > kDependencyBuffer - 1) result.resize(kDependencyBuffer - 1);
  if (!SameName(result, fallback)) return result;

  // The default is written back, so the file shows what the server uses.
  std::string entry = std::string(kDependencyKey) + "=" + result;
  if (f.keyLine != std::string::npos) {
    if (TrimBlanks(f.lines[f.keyLine]) == entry) return result;
    f.lines[f.keyLine] = entry;
  } else if (f.sectionLine != std::string::npos) {
    f.lines.insert(f.lines.begin() + static_cast<long>(f.sectionLine) + 1, entry);
  } else {
    f.lines.push_back(std::string("[") + kDependencySection + "]");
    f.lines.push_back(entry);
  }
  std::string content;
  for (const std::string& line : f.lines) content += line + "\n";
  WriteWholeFile(path.c_str(), content);
  return result;
}

std::string VNTService::BuildUnitFile(const std::string& program, const std::string& dependency,
                                      const VServiceLayout& layout) {
  std::string unit = "[Unit]\nDescription=" + Win1251ToUtf8(m_displayName) + "\n";
  if (!dependency.empty()) {
    std::string dep = dependency;
    if (dep.find('.') == std::string::npos) dep += ".service";
    unit += "After=" + dep + "\nWants=" + dep + "\n";
  }
  // At boot the storage folders' file systems are mounted first: an empty
  // mount point would be refused at start.
  if (!layout.mounts.empty()) {
    unit += "RequiresMountsFor=";
    for (size_t i = 0; i < layout.mounts.size(); ++i)
      unit += (i ? " " : "") + VServiceManager::QuotedPath(layout.mounts[i]);
    unit += "\n";
  }
  // A start that fails (the database not up yet at boot) is tried again,
  // every few seconds, for as long as it fails.
  unit += "\n[Service]\nType=notify\nRestart=on-failure\nRestartSec=5\n";
  unit += "ExecStart=" + VServiceManager::QuotedPath(program) + "\n";
  std::string folder = VPaths::DirectoryOf(program);
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  unit += "WorkingDirectory=" + VServiceManager::LiteralPath(folder) + "\n";
  // The server reads what every client sends and every uploaded file: it
  // runs with the rights of an account of its own, keeps only the right
  // to listen on a port below 1024, and writes nothing outside its folders.
  unit += "User=" + layout.user + "\n";
  unit += "AmbientCapabilities=CAP_NET_BIND_SERVICE\nCapabilityBoundingSet=CAP_NET_BIND_SERVICE\n";
  unit += "NoNewPrivileges=yes\nProtectSystem=strict\n";
  if (!layout.writable.empty()) {
    // The server folder must be there; a storage or index folder missing
    // at the start (an unmounted volume) is for the server to judge.
    unit += "ReadWritePaths=";
    for (size_t i = 0; i < layout.writable.size(); ++i)
      unit += (i ? " " : "") + VServiceManager::QuotedPath(layout.writable[i], i ? "-" : "");
    unit += "\n";
  }
  unit += "PrivateTmp=yes\nProtectHome=yes\nUMask=0077\n";
  unit += "\n[Install]\nWantedBy=multi-user.target\n";
  return unit;
}

bool VNTService::Install() {
  if (!InstallEventSource(VPaths::ProgramFile())) return false;
  std::string dependency = ReadDependency();
  if (!IsUnitName(dependency) || !VServiceManager::UnitExists(dependency)) dependency.clear();
  // After the dependency file is written: the account is given the folder
  // with everything in it.
  VServiceLayout layout;
  if (!PrepareService(layout)) return false;
  if (!VServiceManager::WriteUnit(m_serviceName, BuildUnitFile(VPaths::ProgramFile(), dependency, layout)))
    return false;
  // Started automatically: the unit is wanted by the multi-user target.
  std::string link = WantsLink(m_serviceName);
  VPaths::CreateDirectory(VPaths::DirectoryOf(link));
  RemoveFile(link.c_str());
  if (!CreateSymlink(("../" + m_serviceName + ".service").c_str(), link.c_str())) {
    int saved = errno;
    VServiceManager::RemoveUnit(m_serviceName);
    errno = saved;
    return false;
  }
  VServiceManager::ReloadUnits();
  OnInstalled();
  return true;
}

bool VNTService::Remove() {
  RemoveFile(WantsLink(m_serviceName).c_str());
  if (!VServiceManager::RemoveUnit(m_serviceName)) return false;
  VServiceManager::ReloadUnits();
  return true;
}
