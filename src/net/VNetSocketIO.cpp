/*
 * Runs VNetIO's typed stream over TCP through VSocket. A listening transport is bound and made to
 * listen, then waits with SelectMs and Accept, which hand out a client handle and its address.
 * SetTarget moves these into a fresh transport and copies the listening transport's encryption
 * state. The client side creates a socket, sets no-delay, resolves the host, connects and then
 * runs the handshake. Any step that fails before the connection works goes through Discard, so
 * m_handle returns to -1. m_handleMutex guards Close, Shutdown and Discard.
 */
#include "net/VNetSocketIO.h"

VNetSocketIO::VNetSocketIO() : VNetIO(kKindSocket) {}

VNetSocketIO::~VNetSocketIO() {
  // Closing a closed transport only records its code; here that is silent.
  const int32_t previous = SetThrowMode(0);
  Close();
  SetThrowMode(previous);
}

// Closes a socket that never became a working transport.
void VNetSocketIO::Discard() {
  std::scoped_lock lock(m_handleMutex);
  // exchange takes the handle and clears it in one step, so a repeated Discard or a later Close
  // finds -1.
  const int handle = m_handle.exchange(-1);
  if (handle != -1) VSocket::Close(handle);
}

uint32_t VNetSocketIO::Create(uint16_t port) {
  ClearErrorText();
  if (m_handle.load() != -1) return RaiseError("VNetSocketIO::Create(): ", VIOERR_SOCKET_ALREADY_OPENED);
  int handle;
  if (uint32_t rc = VSocket::Create(handle)) return RaiseError("VNetSocketIO::Create()->socket(): ", rc);
  // The handle is adopted before bind so that Discard can find it and close it if bind or listen
  // fails.
  Adopt(handle);
  if (uint32_t rc = VSocket::Bind(handle, port)) {
    Discard();  // a later Create starts afresh
    return RaiseError("VNetSocketIO::Create()->bind(): ", rc);
  }
  // The system's largest queue: a burst of clients waits for the dispatcher's
  // pause instead of being reset by the kernel.
  if (uint32_t rc = VSocket::Listen(handle, VSocket::kMaxBacklog)) {
    Discard();
    return RaiseError("VNetSocketIO::Create()->listen(): ", rc);
  }
  SetOpen(true);
  return 0;
}

uint16_t VNetSocketIO::GetLocalPort() const {
  uint16_t port = 0;
  const int handle = m_handle.load();
  // Returns 0 both when there is no socket and when the port lookup fails.
  if (handle == -1 || VSocket::LocalPort(handle, port) != 0) return 0;
  return port;
}

uint32_t VNetSocketIO::Select(int32_t flags, int32_t seconds, int32_t* count) {
  return SelectMs(flags, VSocket::MsOfSeconds(seconds), count);
}

uint32_t VNetSocketIO::SelectMs(int32_t flags, int32_t ms, int32_t* count) {
  ClearErrorText();
  *count = 0;
  const int handle = m_handle.load();
  if (handle == -1) return RaiseError("VNetSocketIO::Select(): ", VIOERR_SOCKET_NOT_OPENED);
  int32_t ready = 0;
  // Each flag bit turns into one wait condition. For example, flags 3 waits until the socket can
  // be read or written.
  if (uint32_t rc = VSocket::WaitMs(handle, (flags & kSelectRead) != 0, (flags & kSelectWrite) != 0,
                                    (flags & kSelectExcept) != 0, ms, ready)) {
    return RaiseError("VNetSocketIO::Select()->select(): ", rc);
  }
  *count = ready;
  return 0;
}

uint32_t VNetSocketIO::CheckData(int32_t* ready) {
  ClearErrorText();
  *ready = 0;
  if (m_handle.load() == -1) return RaiseError("VNetSocketIO::CheckData(): ", VIOERR_SOCKET_NOT_OPENED);
  int32_t count = 0;
  // A zero-second Select polls without blocking. On failure, the CheckData prefix is added in
  // front of Select's error text and Select's code is passed on.
  if (uint32_t rc = Select(kSelectRead, 0, &count)) {
    PrependErrorText("VNetSocketIO::CheckData()->");
    return rc;
  }
  *ready = count > 0 ? 1 : 0;
  return 0;
}

uint32_t VNetSocketIO::Accept(int* socket, VSocketAddress* peer) {
  ClearErrorText();
  const int handle = m_handle.load();
  if (handle == -1) return RaiseError("VNetSocketIO::Accept(): ", VIOERR_SOCKET_NOT_OPENED);
  *peer = VSocketAddress{};
  int client;
  if (uint32_t rc = VSocket::Accept(handle, client, *peer)) return RaiseError("VNetSocketIO::Accept()->accept(): ", rc);
  if (uint32_t rc = VSocket::SetNoDelay(client)) {
    // When no-delay cannot be set, the client socket is closed here and *socket is left unchanged.
    VSocket::Close(client);
    return RaiseError("VNetSocketIO::Accept()->setsockopt(): ", rc);
  }
  *socket = client;
  return 0;
}

uint32_t VNetSocketIO::SetTarget(const VNetSocketIO& listening, int socket, const VSocketAddress& peer) {
  Adopt(socket);
  // The encryption state comes from the listening transport. SetOpen runs even if SetDestName
  // fails, and SetDestName can only fail when the adopted handle is -1.
  CopyEncryptionState(listening);
  const uint32_t rc = SetDestName(peer);
  SetOpen(true);
  return rc;
}

uint32_t VNetSocketIO::SetDestName(const VSocketAddress& peer) {
  ClearErrorText();
  if (m_handle.load() == -1) return RaiseError("VNetSocketIO::SetDestName(): ", VIOERR_SOCKET_NOT_OPENED);
  SetDestNameText(VSocket::Format(peer));
  return 0;
}

uint32_t VNetSocketIO::Open(const std::string& host, uint16_t port, int32_t want) {
  ClearErrorText();
  if (m_handle.load() != -1) return RaiseError("VNetSocketIO::Open(): ", VIOERR_SOCKET_ALREADY_OPENED);
  int handle;
  if (uint32_t rc = VSocket::Create(handle)) return RaiseError("VNetSocketIO::Open()->socket(): ", rc);
  Adopt(handle);
  // A connection that did not come about leaves the transport closed, ready for another Open.
  if (uint32_t rc = VSocket::SetNoDelay(handle)) {
    Discard();
    return RaiseError("VNetSocketIO::Open()->setsockopt(): ", rc);
  }
  uint32_t address = 0;
  // Name resolution runs only after the socket exists and no-delay is set, and a failure here also
  // discards the socket.
  if (uint32_t rc = VSocket::Resolve(host, address)) {
    Discard();
    return RaiseError("VNetSocketIO::Open()->gethostbyname(): ", rc);
  }
  if (uint32_t rc = VSocket::Connect(handle, address, port)) {
    Discard();
    return RaiseError("VNetSocketIO::Open()->connect(): ", rc);
  }
  // As with the pipe, the transport counts as open even when the handshake fails, and the
  // handshake code is returned.
  const uint32_t rc = RequestEncryption(want);
  SetOpen(true);
  return rc;
}

uint32_t VNetSocketIO::Close() {
  ClearErrorText();
  std::unique_lock lock(m_handleMutex);
  const int handle = m_handle.load();
  if (handle == -1) {
    lock.unlock();
    // Close reports VIOERR_SOCKET_CLOSE_NOT_OPENED, not the code that NotOpenCode gives.
    return RaiseError("VNetSocketIO::Close(): ", VIOERR_SOCKET_CLOSE_NOT_OPENED);
  }
  // The socket is shut down before it is closed. m_handle becomes -1 even if closing fails.
  VSocket::Shutdown(handle);
  const uint32_t rc = VSocket::Close(handle);
  m_handle.store(-1);
  SetOpen(false);
  lock.unlock();
  return rc != 0 ? RaiseError("VNetSocketIO::Close()->closesocket(): ", rc) : 0;
}

void VNetSocketIO::Shutdown() {
  std::scoped_lock lock(m_handleMutex);
  const int handle = m_handle.load();
  // Shutdown leaves the handle and the open flag in place, so the owner still calls Close.
  if (handle != -1) VSocket::Shutdown(handle);
}

uint32_t VNetSocketIO::RequestEncryption(int32_t want) {
  return Handshake(true, want);
}

uint32_t VNetSocketIO::AcceptEncryption(int32_t allow) {
  return Handshake(false, allow);
}

uint32_t VNetSocketIO::SendData(const void* data, uint32_t length) {
  uint32_t sent = 0;
  if (uint32_t rc = VSocket::SendAll(m_handle.load(), data, length, sent)) {
    return RaiseError("VNetSocketIO::SendData()->send(): ", rc);
  }
  // When SendAll returns success but sent fewer bytes than asked, the block counts as not sent.
  if (sent != length) return RaiseError("VNetSocketIO::SendData(): ", VIOERR_CANT_SEND_DATA_BLOCK);
  return 0;
}

uint32_t VNetSocketIO::RecvData(void* buffer, uint32_t length) {
  uint32_t received = 0;
  if (uint32_t rc = VSocket::RecvAll(m_handle.load(), buffer, length, received, RecvDeadline())) {
    return RaiseError("VNetSocketIO::RecvData()->recv(): ", rc);
  }
  // RecvAll waits for the full length up to RecvDeadline. Fewer bytes than asked means the peer
  // closed.
  if (received != length) return RaiseError("VNetSocketIO::RecvData(): ", VIOERR_CONNECTION_CLOSED);
  return 0;
}

uint32_t VNetSocketIO::RecvSome(void* buffer, uint32_t length, uint32_t& received) {
  if (uint32_t rc = VSocket::RecvSome(m_handle.load(), buffer, length, received, RecvDeadline())) {
    return RaiseError("VNetSocketIO::RecvData()->recv(): ", rc);
  }
  // RecvSome accepts any positive count, and only 0 bytes is taken as a closed connection.
  if (received == 0) return RaiseError("VNetSocketIO::RecvData(): ", VIOERR_CONNECTION_CLOSED);
  return 0;
}

void VNetSocketIO::SetSendTimeout(uint32_t ms) {
  VSocket::SetSendTimeout(m_handle.load(), ms);
}

uint32_t VNetSocketIO::WriteWhole(const void* data, uint32_t length, uint32_t& done) {
  return VSocket::SendAll(m_handle.load(), data, length, done);
}

uint32_t VNetSocketIO::ReadWhole(void* buffer, uint32_t length, uint32_t& done, uint64_t deadlineMs) {
  return VSocket::RecvAll(m_handle.load(), buffer, length, done, deadlineMs);
}
