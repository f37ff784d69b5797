// BenchHost: what the dispatchers and their sessions get of a server in the
// benchmark programs: process objects, default settings, the thread registry
// and the command table. One per program; it lives until the process ends.
#pragma once

#include "base/VServerInfo.h"
#include "base/VThreadsController.h"
#include "commands/VCommandTable.h"
#include "server/VServerObjects.h"
#include "session/VSessionHost.h"

struct BenchHost : VSessionHost {
  VServerObjects& GetObjects() override { return objects; }
  VServerInfo& GetSettings() override { return settings; }
  VThreadsController& GetThreadsController() override { return registry; }
  bool IsServerRunning() override { return true; }
  void AddEndedSessionTraffic(uint64_t, uint64_t) override {}
  const VCommandEntry* FindCommand(int32_t code) override { return VCommandTable::Find(code); }

  VServerObjects objects;
  VServerInfo settings;
  VThreadsController registry;
};
