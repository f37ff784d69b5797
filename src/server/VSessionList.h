#pragma once
// VSessionList: what the console's session listing shows, one line per
// registered session thread, in the registry's order. The server's start-up
// hands ConsoleLines to the console commands.
//
// Thread rules: any thread; the walk holds the thread registry's lock, so no
// session ends while its line is built.
#include <vector>

#include "server/VConsoleCommands.h"

class VThreadsController;

class VSessionList {
 public:
  static std::vector<VConsoleCommands::SessionLine> ConsoleLines(VThreadsController& registry);
};
