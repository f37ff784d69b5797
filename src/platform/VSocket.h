#pragma once
// VSocket: the TCP socket calls of the transports (IPv4 stream sockets over
// POSIX). Each call takes or yields a plain socket handle (-1 is none) and
// returns 0 or an error code from VSocketError (Windows Sockets codes). Sends
// never raise SIGPIPE; calls interrupted by a signal are resumed. Stateless; the
// caller owns the handles and serialises use of each one.

#include <cstdint>
#include <string>

// An IPv4 peer: address and port in host byte order.
struct VSocketAddress {
  uint32_t address = 0;
  uint16_t port = 0;
};

class VSocket {
 public:
  static constexpr int kInvalid = -1;
  // The listening backlog: the most the system allows.
  static const int kMaxBacklog;

  static uint32_t Create(int& handle);
  static uint32_t SetNoDelay(int handle);
  // A send that can move no byte for `ms` milliseconds (0: no limit) fails
  // with the timeout code (10060).
  static uint32_t SetSendTimeout(int handle, uint32_t ms);
  // Binds to every local address (0.0.0.0); the address may be reused at once
  // after an earlier server ended.
  static uint32_t Bind(int handle, uint16_t port);
  static uint32_t Listen(int handle, int backlog);
  // Waits up to `seconds` for the chosen conditions; `ready` is 1 when one holds, 0 on timeout.
  static uint32_t Wait(int handle, bool readable, bool writable, bool exceptional, int32_t seconds, int32_t& ready);
  // The same in milliseconds (negative: without a limit).
  static uint32_t WaitMs(int handle, bool readable, bool writable, bool exceptional, int32_t ms, int32_t& ready);
  // A wait of `seconds` in milliseconds (negative stays negative, the
  // largest is cut to what a wait takes).
  static int32_t MsOfSeconds(int32_t seconds);
  static uint32_t Accept(int listening, int& client, VSocketAddress& peer);
  // A dotted address, or else the first IPv4 address of the host name.
  static uint32_t Resolve(const std::string& host, uint32_t& address);
  static uint32_t Connect(int handle, uint32_t address, uint16_t port);
  // Sends all bytes unless a failure comes first; `sent` says how many went out.
  static uint32_t SendAll(int handle, const void* data, uint32_t length, uint32_t& sent);
  // Receives until `length` bytes arrived or the peer closed (`received` < length, result 0).
  // With a deadline (VClock::MonotonicMs, 0 for none) bytes that have not all
  // arrived by then fail with the timeout code (10060), however they trickle in;
  // bytes already there are taken even after it.
  static uint32_t RecvAll(int handle, void* buffer, uint32_t length, uint32_t& received, uint64_t deadlineMs = 0);
  // Receives what has arrived, at most `length` bytes, waiting only while
  // nothing has: `received` is 0 only when the peer closed. The deadline as
  // for RecvAll.
  static uint32_t RecvSome(int handle, void* buffer, uint32_t length, uint32_t& received, uint64_t deadlineMs = 0);
  // Ends both directions; a blocked receive on the handle returns.
  static void Shutdown(int handle);
  static uint32_t Close(int handle);
  static uint32_t LocalPort(int handle, uint16_t& port);
  // "a.b.c.d:port".
  static std::string Format(const VSocketAddress& peer);
};
