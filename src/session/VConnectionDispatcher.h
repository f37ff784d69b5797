#pragma once
// VConnectionDispatcher: the base of the two threads that accept clients (TCP
// and the local pipe). For each client a dispatcher builds a transport,
// applies the connection limits and either hands the transport to a new
// session thread, which owns it from then on, or destroys it, which closes
// the connection without a word.
//
// The limits: at most "Max online users for connection" sessions from one
// client host (the peer name up to its first ':': the address for TCP, the
// user name for the pipe), and fewer registered worker threads of every kind
// than "Max online users count".
//
// Each dispatcher tells the server once, after its first attempt to listen,
// whether it serves clients (ReportListening): a server at which no
// dispatcher serves says so and stops.
//
// Thread rules: the dispatcher's own thread runs everything but construction
// and the setters, which come before Start. CanConnect reads the counts the host's
// thread registry keeps of its sessions by peer host, so an accept costs the
// same with one session as with thousands.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/VControllableThread.h"

class VIO;
class VRegKey;
class VNetIO;
class VSessionHost;
class VUserThread;

class VConnectionDispatcher : public VControllableThread {
 public:
  struct Limits {
    uint32_t maxThreads = 1000;  // "Max online users count"
    uint32_t maxPerHost = 10;    // "Max online users for connection"
  };

  // `host` (the server) gives the limits, the running flag and the registry,
  // and every session this dispatcher starts; it must outlive the dispatcher.
  explicit VConnectionDispatcher(VSessionHost& host);
  ~VConnectionDispatcher() override;

  // The dispatcher always counts as alive: the watchdog never ends it.
  bool IsAlive() override { return true; }

  void SetLimits(const Limits& limits) { m_limits = limits; }

  // 1 when the connection may be served, 0 when it is refused.
  virtual int32_t CanConnect(const VNetIO* transport);
  // The same with connections that wait for their host's turn (accepted,
  // not yet sessions) counted: `waitingOfHost` of the transport's host,
  // `waitingAll` of every host.
  int32_t CanConnect(const VNetIO* transport, size_t waitingOfHost, size_t waitingAll);
  // 1 while the host serves clients and the dispatcher has not been asked to
  // stop.
  virtual int32_t IsServerRunning();
  // Sleeps for the pause ("Connection timeout"), waking early on a stop.
  virtual void SleepTimeout();
  // Creates and starts the session thread that takes the transport over;
  // null when the system refused the thread (the transport is then closed).
  virtual VUserThread* RunUserThread(std::unique_ptr<VNetIO> transport);

 protected:
  // Reads the area's "Enable" (default 1); when it is 0 shows `disabledText`
  // and returns false.
  bool ReadEnable(VRegKey& key, const char* disabledText);
  // Tells the server whether this dispatcher serves clients; only the first
  // call of a dispatcher counts.
  void ReportListening(bool serving);

  VSessionHost& m_host;
  std::unique_ptr<VIO> m_listening;  // the TCP dispatcher's listening socket
  uint32_t m_pause = 100;            // milliseconds

 private:
  Limits m_limits;  // from the host's settings
  bool m_reported = false;
};
