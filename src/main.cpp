// The process entry of the Dokara server.
#include <unistd.h>

#include <cstdint>

#include "platform/VConsole.h"
#include "platform/VSignals.h"
#include "platform/VSystemThread.h"
#include "server/VDKServer.h"

int main(int argc, char** argv) {
  VSignals::Install();
  auto* server = new VDKServer;
  if (!server->ParseCommandLine(argc, argv)) server->StartDispatcher();
  uint32_t code = server->GetExitCode();
  // The process status keeps 8 bits: a failure must not wrap round to 0.
  int exitCode = code == 0 ? 0 : ((code & 0xFF) != 0 ? static_cast<int>(code & 0xFF) : 1);
  // Every worker has been asked to end. When all of them have (their threads
  // returned, not only left the registry), the program ends normally, so
  // what it holds is freed and checked like any program's.
  if (server->GetThreadsController().GetCount() > 0 || !VSystemThread::WaitForDetachedThreads(2000)) {
    // Workers still winding down are never killed: the process ends here
    // without destroying what they may still be using.
    server->Show("Сервер Dokara завершил работу");
    VConsole::RestoreTerminal();
    _exit(exitCode);
  }
  delete server;
  return exitCode;
}
