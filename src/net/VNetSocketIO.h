#pragma once
// VNetSocketIO: the typed stream over one TCP connection, or the listening
// socket of the server.
//
// Server side: a listening transport is made with Create and waits with Select
// and Accept; each accepted connection goes into a new transport with SetTarget,
// whose owner then runs AcceptEncryption(1). Client side: Open connects and runs
// RequestEncryption. Every connection runs with TCP no-delay.
//
// Threads: one thread at a time (see VNetIO); Shutdown from any thread.

#include <cstdint>
#include <string>

#include "net/VNetIO.h"
#include "platform/VSocket.h"

class VNetSocketIO : public VNetIO {
 public:
  // Flag bits of Select.
  static constexpr int32_t kSelectRead = 1;
  static constexpr int32_t kSelectWrite = 2;
  static constexpr int32_t kSelectExcept = 4;

  VNetSocketIO();
  ~VNetSocketIO() override;

  uint32_t Close() override;
  uint32_t CheckData(int32_t* ready) override;
  uint32_t RequestEncryption(int32_t want) override;
  uint32_t AcceptEncryption(int32_t allow) override;
  void Shutdown() override;
  void SetSendTimeout(uint32_t ms) override;

  // Listens on every local address and `port` (0: a free port, see GetLocalPort).
  uint32_t Create(uint16_t port);
  // Waits up to `seconds` on this socket; *count is 1 when it is ready, 0 on timeout.
  uint32_t Select(int32_t flags, int32_t seconds, int32_t* count);
  // The same in milliseconds.
  uint32_t SelectMs(int32_t flags, int32_t ms, int32_t* count);
  // Takes the next client of a listening transport (blocking).
  uint32_t Accept(int* socket, VSocketAddress* peer);
  // Makes this new transport the server side of an accepted connection.
  uint32_t SetTarget(const VNetSocketIO& listening, int socket, const VSocketAddress& peer);
  // The peer name becomes "a.b.c.d:port".
  uint32_t SetDestName(const VSocketAddress& peer);
  // The client side: connects to a dotted address or host name, then runs RequestEncryption(want).
  uint32_t Open(const std::string& host, uint16_t port, int32_t want);
  // The port a listening transport is bound to (0 when it is not).
  uint16_t GetLocalPort() const;

 protected:
  const char* ClassName() const override { return "VNetSocketIO"; }
  uint32_t NotOpenCode() const override { return VIOERR_SOCKET_NOT_OPENED; }
  uint32_t SendData(const void* data, uint32_t length) override;
  uint32_t RecvData(void* buffer, uint32_t length) override;
  uint32_t RecvSome(void* buffer, uint32_t length, uint32_t& received) override;
  uint32_t WriteWhole(const void* data, uint32_t length, uint32_t& done) override;
  uint32_t ReadWhole(void* buffer, uint32_t length, uint32_t& done, uint64_t deadlineMs) override;
  const char* WriteCallName() const override { return "send"; }
  const char* ReadCallName() const override { return "recv"; }

 private:
  void Discard();
};
