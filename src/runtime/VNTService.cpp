/*
 * Maps the service's states onto the service manager's notify messages and its controls onto the
 * On* hooks. StartDispatcher runs ServiceMain in this same thread, and only under the service
 * manager. ServiceMain calls Initialize, which wraps OnInit, then Run. Stopped is reported once
 * Run returns or the start fails. ControlHandler turns each control into its hook, and a stop ends
 * with SetRunning(0). BuildUnitFile writes the unit that starts this program as a notify-type
 * service.
 */
#include "runtime/VNTService.h"

#include <cerrno>

#include "platform/VIconv.h"
#include "platform/VPaths.h"
#include "platform/VServiceManager.h"

// Points to the most recently constructed instance; the destructor clears it only while it is
// still that one, so destroying an older object leaves a newer one's pointer.
VNTService* g_NTService = nullptr;

VNTService::VNTService(const std::string& serviceName, const std::string& displayName)
    : VLogEventSource(serviceName), m_serviceName(serviceName), m_displayName(displayName) {
  g_NTService = this;
}

VNTService::~VNTService() {
  if (g_NTService == this) g_NTService = nullptr;
}

uint32_t VNTService::GetExitCode() { return m_status.exitCode; }

// Every state is stored, but only these four send a message; any other state is stored silently.
void VNTService::SetStatus(uint32_t state) {
  m_status.currentState = state;
  switch (state) {
    case SERVICE_START_PENDING: VServiceManager::Notify("STATUS=Starting"); break;
    case SERVICE_RUNNING: VServiceManager::Notify("READY=1\nSTATUS=Running"); break;
    case SERVICE_STOP_PENDING: VServiceManager::Notify("STOPPING=1\nSTATUS=Stopping"); break;
    case SERVICE_STOPPED:
      VServiceManager::Notify("STATUS=Stopped\nEXIT_STATUS=" + std::to_string(m_status.exitCode));
      break;
    default: break;
  }
}

bool VNTService::Initialize() {
  SetStatus(SERVICE_START_PENDING);
  // errno is cleared so that a value left by earlier calls is not reported as OnInit's: false with
  // errno 13 gives exit code 13, and false with errno still 0 gives 1.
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
  // Outside the service manager nothing runs and false tells the caller to run the program another
  // way.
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
    case SERVICE_CONTROL_PAUSE: OnPause(); break;
    case SERVICE_CONTROL_CONTINUE: OnContinue(); break;
    case SERVICE_CONTROL_INTERROGATE: OnInterrogate(); break;
    case SERVICE_CONTROL_SHUTDOWN: OnShutdown(); break;
    default: break;
  }
}

bool VNTService::IsInstalled() { return VPaths::Exists(VServiceManager::UnitPath(m_serviceName)); }

std::string VNTService::ReadDependency() { return "MSSQLSERVER"; }

std::string VNTService::BuildUnitFile(const std::string& dependency) {
  std::string program = VPaths::ProgramFile();
  // The display name is held in CP1251 and the unit file needs UTF-8.
  std::string unit = "[Unit]\nDescription=" + VIconv::Cp1251ToUtf8(m_displayName) + "\n";
  if (!dependency.empty()) {
    std::string dep = dependency;
    // A bare name becomes a service unit: "MSSQLSERVER" turns into "MSSQLSERVER.service", while
    // "x.target" stays as it is.
    if (dep.find('.') == std::string::npos) dep += ".service";
    unit += "After=" + dep + "\nWants=" + dep + "\n";
  }
  // With Type=notify the manager counts the start as done only on the READY=1 that
  // SetStatus(SERVICE_RUNNING) sends, and NotifyAccess=main takes messages from the main process
  // alone.
  unit += "\n[Service]\nType=notify\nNotifyAccess=main\n";
  // The quotes keep a path with spaces as one program name.
  unit += "ExecStart=\"" + program + "\"\n";
  unit += "WorkingDirectory=" + VPaths::DirectoryOf(program) + "\n";
  unit += "KillSignal=SIGTERM\n";
  unit += "\n[Install]\nWantedBy=multi-user.target\n";
  return unit;
}

bool VNTService::Install() { return false; }

bool VNTService::Remove() { return false; }
