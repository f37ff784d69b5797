#pragma once
// Test helpers for the transports: a connected client/server pair over loopback
// TCP or the local pipe, with the server's handshake run on a thread of its own,
// and the paths of the encryption library and its test variants.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "net/VIOException.h"
#include "net/VNetIO.h"
#include "net/VNetPipeIO.h"
#include "net/VNetSocketIO.h"

namespace nettest {

enum class Kind { Socket, Pipe };

inline const char* KindName(Kind kind) {
  return kind == Kind::Socket ? "socket" : "pipe";
}

// The library the server ships with, the test variants, and a path with no library.
std::string RealLibrary();
std::string VariantLibrary(const char* variant);  // "other_identity", "other_value", "failing_keygen", "incomplete"
std::string MissingLibrary();

// A pipe name no other test of this process uses (the pipe directory is a
// temporary folder of this process).
std::string UniquePipeName();

// Gives socket transports a public face for their plain byte moves, so a test
// can see what travels on the wire.
class RawSocketIO : public VNetSocketIO {
 public:
  using VNetSocketIO::RecvData;
  using VNetSocketIO::SendData;
  int Handle() const { return m_handle.load(); }
};
class RawPipeIO : public VNetPipeIO {
 public:
  using VNetPipeIO::RecvData;
  using VNetPipeIO::SendData;
};

// Runs `body` on a thread; Join rethrows what it threw.
class Background {
 public:
  explicit Background(std::function<void()> body);
  ~Background();
  void Join();

 private:
  std::exception_ptr m_error;
  std::thread m_thread;
};

// Stops listening on a test pipe when it goes; moves hand the duty over.
struct PipeGuard {
  std::string name;
  PipeGuard() = default;
  PipeGuard(PipeGuard&& other) noexcept : name(std::exchange(other.name, std::string())) {}
  PipeGuard& operator=(PipeGuard&& other) noexcept {
    std::swap(name, other.name);
    return *this;
  }
  ~PipeGuard();
};

struct PairOptions {
  std::string clientLibrary = RealLibrary();
  std::string serverLibrary = RealLibrary();
  int32_t clientWant = 1;
  int32_t serverAllow = 1;
};

// A connected pair; the server side accepted the connection and answered the
// client's handshake. Both are raw-capable transports.
struct Pair {
  std::unique_ptr<VNetIO> client;
  std::unique_ptr<VNetIO> server;
  PipeGuard pipe;  // for a pipe pair
};

// Throws the client's VIOException, else the server's, when the handshake fails.
Pair Connect(Kind kind, const PairOptions& options = PairOptions());

// Both ends' handshake failures, if any; a failed end is closed at once so the
// other is not left waiting.
struct Outcome {
  Pair pair;
  std::optional<VIOException> clientError;
  std::optional<VIOException> serverError;
};
Outcome TryConnect(Kind kind, const PairOptions& options = PairOptions());

// The server end of a connection whose client the test plays by hand over raw
// bytes: `serve` runs on a thread with the accepted server transport (not yet
// handshaken); the returned peer is a plain transport whose handshake is skipped.
struct ManualPeer {
  std::unique_ptr<VNetIO> server;
  std::unique_ptr<VNetIO> raw;  // the client end, moving plain bytes with Put/Get
  PipeGuard pipe;
};
ManualPeer ConnectManually(Kind kind, const std::string& serverLibrary = RealLibrary());

// Accepts one client on `listening` into a new raw-capable server transport
// (not yet handshaken) that loads `library`.
std::unique_ptr<VNetIO> AcceptInto(VNetSocketIO& listening, const std::string& library);

// Plain byte moves on a transport made by the helpers above, whatever its mode.
uint32_t RawSend(VNetIO& io, const void* data, uint32_t length);
uint32_t RawRecv(VNetIO& io, void* buffer, uint32_t length);

// Runs `call` (throw-on-error set) and returns the VIOException it raised.
VIOException Raised(const std::function<void()>& call);

}  // namespace nettest
