#pragma once
// TestHost: a server for sessions and dispatchers that run inside a test
// program without the server object: default settings, the thread registry
// (the process's one instance: a test holds one TestHost at a time, and no
// server object beside it) and the real command table.
#include <atomic>
#include <cstdint>

#include "base/VServerInfo.h"
#include "base/VThreadsController.h"
#include "session/VSessionHost.h"

class TestHost : public VSessionHost {
 public:
  VServerInfo& GetSettings() override { return settings; }
  VThreadsController& GetThreadsController() override { return threads; }
  bool IsServerRunning() override { return running.load(); }
  void AddEndedSessionTraffic(uint64_t received, uint64_t sent) override {
    endedReceived += received;
    endedSent += sent;
  }
  const VCommandEntry* FindCommand(int32_t code) override;

  VServerInfo settings;
  VThreadsController threads;
  std::atomic<bool> running{true};
  std::atomic<uint64_t> endedReceived{0};
  std::atomic<uint64_t> endedSent{0};
};
