#pragma once
// VLocalPipe: the local named pipe of the server as a Unix domain stream socket.
// A pipe name such as "\\.\pipe\VelkorDocArchive" becomes the socket
// "VelkorDocArchive" in the pipe directory (VPaths::PipeDirectory; created when
// missing). Only the last component of the name is used, so a name can never
// point outside that directory.
//
// The server side listens once per pipe name for the life of the process (the
// listener is shared process-wide, guarded by a mutex) and takes one client per
// AcceptOne, as each new pipe instance on the original platform takes one;
// clients that come meanwhile wait in the queue. The peer of a connection is
// known by its credentials: the user name of the client process.
//
// Every call returns 0 or an error code from VSocketError. Handles are plain
// descriptors (-1 is none) owned by the caller; reads and writes never raise
// SIGPIPE.

#include <cstdint>
#include <string>

class VLocalPipe {
 public:
  static constexpr int kInvalid = -1;

  static std::string PathForName(const std::string& name);
  // Listens on the pipe `name` unless this process already does (a socket
  // left behind by an ended process is replaced; one that a live server
  // answers on is not: EADDRINUSE). Returns at once. Starts a pipe that
  // StopListening stopped again.
  static uint32_t Listen(const std::string& name);
  // Blocks until a client connects to the pipe `name`; listens first when this
  // process does not listen on it yet (a socket left behind by an ended process
  // is replaced; one that a live server answers on is not). A pipe stopped by
  // StopListening stays stopped: EINVAL until Listen starts it again.
  static uint32_t AcceptOne(const std::string& name, int& handle);
  // Stops listening on `name`: the socket file goes, a blocked AcceptOne returns
  // and later ones fail.
  static void StopListening(const std::string& name);
  // Connects to the pipe, waiting up to `timeoutMs` for the server to listen.
  static uint32_t Connect(const std::string& name, uint32_t timeoutMs, int& handle);
  // The user name of the process at the other end; `known` is false when the
  // system has no name for its user (the call still succeeds).
  static uint32_t PeerUserName(int handle, std::string& name, bool& known);
  // Writes all bytes unless a failure comes first.
  static uint32_t Write(int handle, const void* data, uint32_t length, uint32_t& written);
  // One read of at most `length` bytes; `got` 0 means the peer closed.
  static uint32_t Read(int handle, void* buffer, uint32_t length, uint32_t& got);
  // Reads until `length` bytes arrived or the peer closed; with a deadline
  // (VClock::MonotonicMs, 0 for none) as VSocket::RecvAll.
  static uint32_t ReadAll(int handle, void* buffer, uint32_t length, uint32_t& got, uint64_t deadlineMs = 0);
  static uint32_t Available(int handle, int32_t& bytes);
  static uint32_t Disconnect(int handle);
  static uint32_t Close(int handle);
};
