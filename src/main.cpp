// The process entry of the Dokara server.
#include <unistd.h>

#include <cstdint>

#include "platform/VConsole.h"
#include "platform/VSignals.h"
#include "runtime/VDKServer.h"
#include "runtime/VProcessObjects.h"

VDKServer* g_Server = nullptr;

int main(int argc, char** argv) {
  VSignals::Install();
  VProcessObjects::Start();
  g_Server = new VDKServer;
  if (!g_Server->ParseCommandLine(argc, argv)) g_Server->StartDispatcher();
  uint32_t code = g_Server->GetExitCode();
  // The process status keeps 8 bits: a failure must not wrap round to 0.
  int exitCode = code == 0 ? 0 : ((code & 0xFF) != 0 ? static_cast<int>(code & 0xFF) : 1);
  if (g_Server->GetThreadsController().GetCount() > 0) {
    // Workers asked to end are still winding down. They are never killed, so
    // the process ends here without destroying what they may still be using.
    g_Server->Show("Сервер Dokara завершил работу");
    VConsole::RestoreTerminal();
    _exit(exitCode);
  }
  delete g_Server;
  g_Server = nullptr;
  VProcessObjects::Stop();
  return exitCode;
}
