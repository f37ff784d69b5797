#pragma once
// The service shell: runs the server under the service manager (systemd) or
// hands over to the console mode, reports the service state, and receives the
// stop request. It knows nothing of the server; the server object fills its
// pure operations.
//
// Under systemd the states are reported as notifications: start pending as a
// STATUS line, running as READY=1, a stop request as STOPPING=1. The stop
// control is SIGTERM (and SIGINT), which the main loop turns into
// ControlHandler(SERVICE_CONTROL_STOP).
//
// Thread rules: the running flag is atomic; it is written by the main loop,
// the control handler and the shutdown, and read by the dispatchers.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/VLogEventSource.h"

enum VServiceState : uint32_t {
  SERVICE_STOPPED = 1,
  SERVICE_START_PENDING = 2,
  SERVICE_STOP_PENDING = 3,
  SERVICE_RUNNING = 4,
};

enum VServiceControl : uint32_t {
  SERVICE_CONTROL_STOP = 1,
  SERVICE_CONTROL_PAUSE = 2,
  SERVICE_CONTROL_CONTINUE = 3,
  SERVICE_CONTROL_INTERROGATE = 4,
  SERVICE_CONTROL_SHUTDOWN = 5,
};

// The service status record, as the service manager is told it.
struct VServiceStatus {
  uint32_t serviceType = 0x110;  // own process, interactive
  uint32_t currentState = SERVICE_STOPPED;
  uint32_t controlsAccepted = 7;  // stop, pause and continue, shutdown
  uint32_t exitCode = 0;
  uint32_t serviceSpecificExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
};

// Who runs the service and what it may touch, as its unit states it.
struct VServiceLayout {
  std::string user;                   // the account it runs as (User=)
  std::vector<std::string> writable;  // the folders it may write (ReadWritePaths=), the server folder first
  std::vector<std::string> mounts;    // the folders whose file systems it needs (RequiresMountsFor=)
};

class VNTService : public VLogEventSource {
 public:
  VNTService(const std::string& serviceName, const std::string& displayName);
  ~VNTService() override;

  // True when the command line was handled and the process is to end; false
  // when it is to run as a service.
  virtual bool ParseCommandLine(int argc, char** argv) = 0;
  virtual uint32_t GetExitCode();
  virtual void Run() = 0;
  virtual bool OnInit() = 0;
  virtual void OnStop() = 0;
  virtual void OnPause() = 0;
  virtual void OnContinue() = 0;
  virtual void OnInterrogate() = 0;
  virtual void OnShutdown() = 0;
  virtual void OnInstalled() = 0;

  // The unit file of the service exists.
  bool IsInstalled();
  // The service this one depends on, from "dependent.ini" next to the program.
  // A file without one, or naming the Windows default "MSSQLSERVER" (which no
  // unit here has), takes DefaultDependency(), written back to the file.
  std::string ReadDependency();
  // The database's own service, which must be up before this one starts.
  virtual std::string DefaultDependency();
  // Makes the account the service runs as ready and says what the unit
  // names (the server fills it); false, said on the console with errno
  // set, when the service cannot be installed so.
  virtual bool PrepareService(VServiceLayout& layout) = 0;
  // Writes the unit file (and enables it); false on failure, errno says why.
  bool Install();
  // Removes the unit file; false when it was not there or could not go.
  bool Remove();
  // Runs the service when systemd started the process; returns when it has
  // stopped. Outside systemd returns false at once.
  bool StartDispatcher();
  void SetStatus(uint32_t state);
  // Start pending, OnInit, then running or stopped; OnInit's result.
  bool Initialize();
  // What the service manager's control requests do.
  void ControlHandler(uint32_t control);

  int32_t IsRunning() const { return m_running.load(); }
  void SetRunning(int32_t running) { m_running.store(running); }
  const std::string& GetServiceName() const { return m_serviceName; }
  // The text of the unit file that Install writes for the program file
  // `program`: the service runs as the layout's user, binds its port with
  // the one capability that needs, and writes nothing but the layout's
  // folders. Every path must pass VServiceManager::CanWritePath.
  std::string BuildUnitFile(const std::string& program, const std::string& dependency,
                            const VServiceLayout& layout);

 protected:
  void SetExitCode(uint32_t code) { m_status.exitCode = code; }

 private:
  // Runs on the main thread in place of the system's service thread.
  void ServiceMain();

  VServiceStatus m_status;
  std::string m_serviceName;
  std::string m_displayName;
  std::atomic<int32_t> m_running{0};
};

// The one service object (set by its constructor).
extern VNTService* g_NTService;
