#pragma once
// VIPConnectionDispatcher: the thread ("ip dispatcher") that listens on the
// server's TCP port and hands every admitted client to a new session thread.
// Settings, area "IP": "Enable" (0: serve nobody), "Port number" (default
// 60; 0 takes a free port), "Connection timeout" (pause in milliseconds
// after each served client of a host before the next one of that host, and
// between attempts to listen).
//
// Every pending connection is accepted at once. One of a host over its
// limit (its sessions and its connections waiting their turn counted) is
// closed at once; one of a host within its pause waits its turn
// (VAcceptPacer): a host that floods the port with connections that never
// speak delays only itself.
//
// A port that cannot be bound (in use, or below 1024 without the right to
// bind it) is tried again after every pause; each new reason is shown with
// its socket error and logged, once, and "IP порт открыт." comes only when
// the port listens.
//
// Thread rules: see VConnectionDispatcher. GetPort may be read from any
// thread.
#include <atomic>
#include <cstdint>
#include <string>

#include "session/VConnectionDispatcher.h"
#include "base/VRegKey.h"

class VAcceptPacer;
class VNetSocketIO;

class VIPConnectionDispatcher : public VConnectionDispatcher {
 public:
  static constexpr uint32_t kDefaultPort = 60;
  static constexpr int32_t kSelectSeconds = 10;

  // `keyPath`: the registry key of the area ("...\3.0\IP").
  // `host`: see VConnectionDispatcher.
  VIPConnectionDispatcher(const std::string& keyPath, VSessionHost& host);
  ~VIPConnectionDispatcher() override;

  // Reads the area's port and pause.
  void InitInstance();
  // The port the dispatcher listens on; 0 until it listens.
  uint16_t GetPort() const { return m_boundPort.load(); }

 protected:
  int Run() override;
  // Binds the port, trying again after every pause while the server runs;
  // false when the server stopped first.
  bool Listen(VNetSocketIO& listening);
  // Shuts the listening socket down so that a wait for clients returns.
  void WakeUp() override;
  // Serves the waiting connections whose host's pause is over.
  void ServeDue(VAcceptPacer& pacer);

 private:
  VRegKey m_key;
  uint32_t m_port = 0;
  std::atomic<uint16_t> m_boundPort{0};
  bool m_opened = false;  // the port listened at some time
};
