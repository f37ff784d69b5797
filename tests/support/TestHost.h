#pragma once
// TestHost: a server for sessions and dispatchers that run inside a test
// program without the server object: its own process objects (built by the
// server's composition root, VServerObjects, and started; the database is
// not connected), default settings, the thread registry (the
// process's one instance: a test holds one TestHost at a time, and no server
// object beside it) and the real command table, with commands of the test's
// own in front of it.
#include <atomic>
#include <cstdint>
#include <vector>

#include "base/VServerInfo.h"
#include "base/VThreadsController.h"
#include "session/VCommandEntry.h"
#include "server/VServerObjects.h"
#include "session/VSessionHost.h"

class TestHost : public VSessionHost {
 public:
  // Started as the server starts its objects, with the key-lock tables in
  // the purge mode the server sets before it serves clients.
  TestHost() {
    objects.Start();
    objects.GetLockTables().SetPurgeMode();
  }

  VServerObjects& GetObjects() override { return objects; }
  VServerInfo& GetSettings() override { return settings; }
  VThreadsController& GetThreadsController() override { return threads; }
  bool IsServerRunning() override { return running.load(); }
  void AddEndedSessionTraffic(uint64_t received, uint64_t sent) override {
    endedReceived += received;
    endedSent += sent;
  }
  // `commands` first, then the command table.
  const VCommandEntry* FindCommand(int32_t code) override;

  VServerObjects objects;
  VServerInfo settings;
  VThreadsController threads;
  std::atomic<bool> running{true};
  std::atomic<uint64_t> endedReceived{0};
  std::atomic<uint64_t> endedSent{0};
  // Commands of the test's own (set before any session runs).
  std::vector<VCommandEntry> commands;
};

// The database of the TestHost that runs a test's own command (`host` is
// its context's Host()): test commands that break the archive on purpose
// reach it here; the server's handlers reach the archive through the stores.
VDB& TestDatabase(VSessionHost& host);
