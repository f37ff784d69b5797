#pragma once
// VIPConnectionDispatcher: the thread ("ip dispatcher") that listens on the
// server's TCP port and hands every admitted client to a new session thread.
// Settings, area "IP": "Enable" (0: serve nobody), "Port number" (default
// 60; 0 takes a free port), "Connection timeout" (pause in milliseconds after
// each accepted client and between attempts to listen).
//
// Thread rules: see VConnectionDispatcher. GetPort may be read from any
// thread.
#include <atomic>
#include <cstdint>
#include <string>

#include "session/VConnectionDispatcher.h"
#include "base/VRegKey.h"

class VIPConnectionDispatcher : public VConnectionDispatcher {
 public:
  static constexpr uint32_t kDefaultPort = 60;
  static constexpr int32_t kSelectSeconds = 10;

  // `keyPath`: the registry key of the area ("...\3.0\IP").
  // `host`: see VConnectionDispatcher.
  VIPConnectionDispatcher(const std::string& keyPath, VSessionHost& host);
  ~VIPConnectionDispatcher() override;

  // Reads the area's port and pause; shows "IP порт открыт.".
  void InitInstance();
  // The port the dispatcher listens on; 0 until it listens.
  uint16_t GetPort() const { return m_boundPort.load(); }

 protected:
  int Run() override;
  // Shuts the listening socket down so that a wait for clients returns.
  void WakeUp() override;

 private:
  VRegKey m_key;
  uint32_t m_port = 0;
  std::atomic<uint16_t> m_boundPort{0};
};
