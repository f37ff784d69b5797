/*
 * Runs VNetIO's typed stream over a local pipe through VLocalPipe. The server side makes the pipe
 * listen and adopts the handle of one accepted client. The client side connects with a timeout and
 * then runs the encryption handshake. All transfers are split into pieces of at most kPieceSize
 * bytes. m_handle holds -1 when there is no connection, and m_handleMutex keeps Disconnect, Close
 * and Shutdown from working on the same handle at once.
 */
#include "net/VNetPipeIO.h"

#include <algorithm>

#include "platform/VLocalPipe.h"
#include "platform/VSocket.h"

namespace {

// The errors of a pipe that is not there (yet): no socket file, or nobody listening.
bool IsNoServer(uint32_t code) {
  return code == 2 || code == 10061;
}

}  // namespace

VNetPipeIO::VNetPipeIO() : VNetIO(kKindPipe) {}

VNetPipeIO::~VNetPipeIO() {
  // Close still goes through RaiseError when the pipe is already closed, so it runs with throw
  // mode 0 and the previous mode is put back afterwards.
  const int32_t previous = SetThrowMode(0);
  Close();
  SetThrowMode(previous);
}

uint32_t VNetPipeIO::Listen(const std::string& name) {
  ClearErrorText();
  if (uint32_t rc = VLocalPipe::Listen(name)) return RaiseError("VNetPipeIO::Listen()->CreateNamedPipe(): ", rc);
  return 0;
}

uint32_t VNetPipeIO::Create(const std::string& name) {
  ClearErrorText();
  int handle;
  if (uint32_t rc = VLocalPipe::AcceptOne(name, handle))
    return RaiseError("VNetPipeIO::Create()->ConnectNamedPipe(): ", rc);
  // The handle is adopted and marked open only after AcceptOne succeeds, so a failed wait leaves
  // the transport as it was.
  Adopt(handle);
  SetOpen(true);
  return 0;
}

uint32_t VNetPipeIO::SetDestName() {
  ClearErrorText();
  const int handle = m_handle.load();
  if (handle == -1) return RaiseError("VNetPipeIO::SetDestName(): ", VIOERR_PIPE_NOT_OPENED);
  std::string user;
  bool known = false;
  if (uint32_t rc = VLocalPipe::PeerUserName(handle, user, known)) {
    return RaiseError("VNetPipeIO::SetDestName()->GetNamedPipeHandleState(): ", rc);
  }
  // The user name is cut to at most 260 characters. When the user is unknown, the peer name is
  // left as it was.
  if (known) SetDestNameText(user.substr(0, 260));
  return 0;
}

uint32_t VNetPipeIO::CheckData(int32_t* ready) {
  ClearErrorText();
  *ready = 0;
  const int handle = m_handle.load();
  if (handle == -1) return RaiseError("VNetPipeIO::CheckData(): ", VIOERR_PIPE_NOT_OPENED);
  int32_t bytes = 0;
  // Available reports how many bytes are waiting, and any non-zero count gives *ready 1. For
  // example, 5 waiting bytes give 1 and no bytes give 0.
  if (uint32_t rc = VLocalPipe::Available(handle, bytes))
    return RaiseError("VNetPipeIO::CheckData()->PeekNamedPipe(): ", rc);
  *ready = bytes != 0 ? 1 : 0;
  return 0;
}

uint32_t VNetPipeIO::Disconnect() {
  ClearErrorText();
  // The mutex is held while the handle is read and used, so Shutdown on another thread cannot act
  // at the same time. It is released before RaiseError so that error reporting runs outside the
  // lock.
  std::unique_lock lock(m_handleMutex);
  const int handle = m_handle.load();
  if (handle == -1) {
    lock.unlock();
    return RaiseError("VNetPipeIO::Disconnect(): ", VIOERR_PIPE_NOT_OPENED);
  }
  const uint32_t rc = VLocalPipe::Disconnect(handle);
  lock.unlock();
  return rc != 0 ? RaiseError("VNetPipeIO::Disconnect()->DisconnectNamedPipe(): ", rc) : 0;
}

uint32_t VNetPipeIO::Close() {
  ClearErrorText();
  std::unique_lock lock(m_handleMutex);
  const int handle = m_handle.load();
  if (handle == -1) {
    lock.unlock();
    return RaiseError("VNetPipeIO::Close(): ", VIOERR_PIPE_NOT_OPENED);
  }
  const uint32_t rc = VLocalPipe::Close(handle);
  // m_handle becomes -1 even when closing fails, so a second Close reports not-opened and Open can
  // connect again.
  m_handle.store(-1);
  SetOpen(false);
  lock.unlock();
  return rc != 0 ? RaiseError("VNetPipeIO::Close()->CloseHandle(): ", rc) : 0;
}

void VNetPipeIO::Shutdown() {
  std::scoped_lock lock(m_handleMutex);
  const int handle = m_handle.load();
  // Shutdown only disconnects. It leaves m_handle set and the transport marked open, so the owning
  // thread still has to call Close.
  if (handle != -1) VLocalPipe::Disconnect(handle);
}

uint32_t VNetPipeIO::Open(const std::string& name, int32_t want) {
  ClearErrorText();
  if (m_handle.load() != -1) return RaiseError("VNetPipeIO::Open(): ", VIOERR_PIPE_ALREADY_OPENED);
  int handle;
  if (uint32_t rc = VLocalPipe::Connect(name, kOpenTimeoutMs, handle)) {
    // The error text depends on the code. The IsNoServer codes are reported against the wait for
    // the server, and all other codes against opening the pipe.
    return RaiseError(IsNoServer(rc) ? "VNetPipeIO::Open()->WaitNamedPipe(): " : "VNetPipeIO::Open()->CreateFile(): ",
                      rc);
  }
  Adopt(handle);
  // The caller gets the handshake result, but the transport counts as open either way, so Close is
  // still needed after a failed handshake.
  const uint32_t rc = RequestEncryption(want);
  SetOpen(true);
  return rc;
}

uint32_t VNetPipeIO::RequestEncryption(int32_t want) {
  return Handshake(true, want);
}

uint32_t VNetPipeIO::AcceptEncryption(int32_t allow) {
  return Handshake(false, allow);
}

void VNetPipeIO::SetSendTimeout(uint32_t ms) {
  VSocket::SetSendTimeout(m_handle.load(), ms);
}

uint32_t VNetPipeIO::SendData(const void* data, uint32_t length) {
  const char* bytes = static_cast<const char*>(data);
  for (uint32_t offset = 0; offset < length;) {
    // For example, length 150000 is sent as pieces of 65535, 65535 and 18930 bytes.
    const uint32_t piece = std::min(kPieceSize, length - offset);
    uint32_t written = 0;
    if (uint32_t rc = VLocalPipe::Write(m_handle.load(), bytes + offset, piece, written)) {
      return RaiseError("VNetPipeIO::SendData()->WriteFile(): ", rc);
    }
    // A write that takes fewer bytes than the piece is reported as a closed connection.
    if (written != piece) return RaiseError("VNetPipeIO::SendData(): ", VIOERR_CONNECTION_CLOSED);
    offset += piece;
  }
  return 0;
}

uint32_t VNetPipeIO::RecvData(void* buffer, uint32_t length) {
  char* bytes = static_cast<char*>(buffer);
  for (uint32_t offset = 0; offset < length;) {
    uint32_t got = 0;
    const uint32_t piece = std::min(kPieceSize, length - offset);
    // A zero deadline selects a plain Read, which may return fewer bytes than asked. Otherwise
    // ReadAll reads until the deadline. offset advances by the bytes actually read, so short reads
    // loop, and a read of 0 bytes means the peer has closed.
    const uint64_t deadline = RecvDeadline();
    const uint32_t rc = deadline == 0 ? VLocalPipe::Read(m_handle.load(), bytes + offset, piece, got)
                                      : VLocalPipe::ReadAll(m_handle.load(), bytes + offset, piece, got, deadline);
    if (rc != 0) {
      return RaiseError("VNetPipeIO::RecvData()->ReadFile(): ", rc);
    }
    if (got == 0) return RaiseError("VNetPipeIO::RecvData(): ", VIOERR_CONNECTION_CLOSED);
    offset += got;
  }
  return 0;
}

// WriteWhole and ReadWhole return the library code as it is, without RaiseError and without error
// text.
uint32_t VNetPipeIO::WriteWhole(const void* data, uint32_t length, uint32_t& done) {
  return VLocalPipe::Write(m_handle.load(), data, length, done);
}

uint32_t VNetPipeIO::ReadWhole(void* buffer, uint32_t length, uint32_t& done, uint64_t deadlineMs) {
  return VLocalPipe::ReadAll(m_handle.load(), buffer, length, done, deadlineMs);
}
