// The process entry of the Dokara server.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "platform/VConsole.h"
#include "platform/VSignals.h"
#include "server/VDKServer.h"

int main(int argc, char** argv) {
  // The archive's files and folders (the database and its journals, the
  // stored documents, the logs) are the server's alone: the server enforces
  // who may read a document, so no other local user reads them on the disk.
  // What others must reach (the local pipe) is opened up where it is made.
  ::umask(077);
  // The usage, and a switch the program does not know, are answered before
  // anything (the settings file among them) is made.
  if (int answered = 0; VDKServer::AnswerWithoutServer(argc, argv, answered)) return answered;
  VSignals::Install();
  auto* server = new VDKServer;
  if (!server->ParseCommandLine(argc, argv)) server->StartDispatcher();
  uint32_t code = server->GetExitCode();
  // The process status keeps 8 bits: a failure must not wrap round to 0.
  int exitCode = code == 0 ? 0 : ((code & 0xFF) != 0 ? static_cast<int>(code & 0xFF) : 1);
  // The shutdown has waited for every worker to end. When all of them have
  // (their threads returned, not only left the registry), the program ends
  // normally, so what it holds is freed and checked like any program's. A
  // worker that did not end (the shutdown named it in the log) is never
  // killed: the process ends here at once, with a failure code, without
  // destroying anything it may still be using.
  if (!server->AllWorkersEnded()) {
    server->Show("Сервер Dokara завершил работу");
    VConsole::RestoreTerminal();
    _exit(exitCode != 0 ? exitCode : 1);
  }
  delete server;
  return exitCode;
}
