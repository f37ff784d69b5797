#pragma once
// VNetPipeIO: the typed stream over one connection of the server's local named
// pipe (a Unix domain socket in the pipe directory, see VLocalPipe).
//
// Server side: Create waits until a client connects to the pipe, SetDestName
// names the peer by the client's user name, then the owner runs
// AcceptEncryption(1); at the end it calls Disconnect and Close. Client side:
// Open connects (waiting up to 3 seconds for the server) and runs
// RequestEncryption. Transfers go in pieces of at most 65535 bytes.
//
// Threads: one thread at a time (see VNetIO); Shutdown from any thread.

#include <cstdint>
#include <string>

#include "net/VNetIO.h"

class VNetPipeIO : public VNetIO {
 public:
  static constexpr uint32_t kPieceSize = 65535;
  static constexpr uint32_t kOpenTimeoutMs = 3000;

  VNetPipeIO();
  ~VNetPipeIO() override;

  uint32_t Close() override;
  uint32_t CheckData(int32_t* ready) override;
  uint32_t RequestEncryption(int32_t want) override;
  uint32_t AcceptEncryption(int32_t allow) override;
  void Shutdown() override;
  // The pipe is a stream socket: a send to a client that reads nothing
  // fails after this long, as over TCP.
  void SetSendTimeout(uint32_t ms) override;

  // Makes the pipe `name` listen, unless this process already does; fails
  // when another live server holds it. Returns at once.
  uint32_t Listen(const std::string& name);
  // Waits, blocking, until a client connects to the pipe `name` (listening
  // first when needed).
  uint32_t Create(const std::string& name);
  // The peer name becomes the client's user name; a user the system has no
  // name for leaves it "-= UNKNOWN =-" and is served.
  uint32_t SetDestName();
  // Ends the server end's connection to its client.
  uint32_t Disconnect();
  // The client side: connects to the pipe `name`, then runs RequestEncryption(want).
  uint32_t Open(const std::string& name, int32_t want);

 protected:
  const char* ClassName() const override { return "VNetPipeIO"; }
  uint32_t NotOpenCode() const override { return VIOERR_PIPE_NOT_OPENED; }
  uint32_t SendData(const void* data, uint32_t length) override;
  uint32_t RecvData(void* buffer, uint32_t length) override;
  uint32_t WriteWhole(const void* data, uint32_t length, uint32_t& done) override;
  uint32_t ReadWhole(void* buffer, uint32_t length, uint32_t& done, uint64_t deadlineMs) override;
  const char* WriteCallName() const override { return "WriteFile"; }
  const char* ReadCallName() const override { return "ReadFile"; }
};
