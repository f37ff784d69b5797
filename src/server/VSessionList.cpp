#include "server/VSessionList.h"

#include "base/VThreadsController.h"
#include "session/VUserThread.h"

std::vector<VConsoleCommands::SessionLine> VSessionList::ConsoleLines(VThreadsController& registry) {
  std::vector<VConsoleCommands::SessionLine> lines;
  registry.ForEach([&](VControllableThread& thread) {
    auto* session = dynamic_cast<VUserThread*>(&thread);
    if (session == nullptr) return;
    VConsoleCommands::SessionLine line;
    line.Login = session->GetLoginName();
    line.Computer = session->GetPeerName();
    line.FullName = session->GetFullName();
    line.Command = session->GetCurrentCommand();
    line.Checkpoint = 0;  // nothing records checkpoints
    line.CheckpointLine = session->GetCheckpointLine();
    line.CheckpointFile = session->GetCheckpointFile();
    lines.push_back(std::move(line));
  });
  return lines;
}
