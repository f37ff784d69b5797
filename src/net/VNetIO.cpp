#include "net/VNetIO.h"

#include <algorithm>
#include <cstring>
#include <string.h>

#include "net/VConnectionDescriptor.h"
#include "platform/VClock.h"
#include "platform/VSocket.h"

namespace {

// Encrypted data goes out in pieces of this size, so a large transfer needs no
// staging buffer of its own size, and in few calls: a piece of a file
// transfer's size is one send. The data-phase cipher is a stream over the
// connection's bytes, so how the whole blocks are split does not change them.
constexpr uint32_t kSecurePiece = 256 * 1024;

// Encrypted data is deciphered as it arrives: what one read brings (at most
// this much) is deciphered at once, while it is still in the processor's
// cache from its copy out of the socket and while the next bytes arrive, so
// a large read ends with little left to decipher and never waits for a
// fixed piece to fill before deciphering. The data-phase cipher is a stream
// over the connection's bytes, so how the arrivals split the bytes does not
// change them.
constexpr uint32_t kSecureReceivePiece = 256 * 1024;

}  // namespace

VNetIO::VNetIO(int32_t kind) : m_kind(kind) {
  ZeroKeys();
}

VNetIO::~VNetIO() {
  ZeroKeys();
}

void VNetIO::ZeroKeys() {
  explicit_bzero(m_ownEncryptedKey, sizeof m_ownEncryptedKey);
  explicit_bzero(m_peerEncryptedKey, sizeof m_peerEncryptedKey);
  explicit_bzero(m_ownSecretKey, sizeof m_ownSecretKey);
  explicit_bzero(m_peerSecretKey, sizeof m_peerSecretKey);
  explicit_bzero(m_keyPair, sizeof m_keyPair);
  explicit_bzero(m_peerPublicKey, sizeof m_peerPublicKey);
  explicit_bzero(&m_sendStream, sizeof m_sendStream);
  explicit_bzero(&m_receiveStream, sizeof m_receiveStream);
  explicit_bzero(&m_markStream, sizeof m_markStream);
}

std::string VNetIO::Message(const char* operation, const char* call) const {
  std::string text = ClassName();
  text += "::";
  text += operation;
  text += "()";
  if (call != nullptr) {
    text += "->";
    text += call;
    text += "(): ";
  } else {
    text += ": ";
  }
  return text;
}

uint32_t VNetIO::Put(const void* data, uint32_t length) {
  ClearErrorText();
  NotifyActivity(3);
  uint32_t rc;
  if (m_buffering) {
    rc = Collect(data, length);
  } else {
    rc = Send(data, length);
    // Only bytes that went out are counted.
    if (rc == 0) m_bytesSent.fetch_add(length, std::memory_order_relaxed);
  }
  NotifyActivity(4);
  if (rc != 0) PrependErrorText("VNetIO::Put()->");
  return rc;
}

uint32_t VNetIO::Collect(const void* data, uint32_t length) {
  if (m_handle.load(std::memory_order_relaxed) == -1) return RaiseError(Message("Send").c_str(), NotOpenCode());
  if (length == 0) return 0;
  if (m_pending.size() + length > kReplyBufferSize) {
    if (uint32_t rc = Flush()) return rc;
    if (length >= kReplyBufferSize) {
      m_sentSinceMark = true;
      const uint32_t rc = Send(data, length);
      if (rc == 0) m_bytesSent.fetch_add(length, std::memory_order_relaxed);
      return rc;
    }
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (m_encrypted != 0)
    AppendEncrypted(m_pending, bytes, length);
  else
    m_pending.insert(m_pending.end(), bytes, bytes + length);
  m_pendingBytes += length;
  return 0;
}

uint32_t VNetIO::SetReplyBuffering(bool on) {
  const uint32_t rc = on ? 0 : Flush();
  m_buffering = on;
  return rc;
}

uint32_t VNetIO::Flush() {
  if (m_pending.empty()) return 0;
  m_sentSinceMark = true;
  // Taken out first: a failure that throws leaves nothing collected behind.
  std::vector<unsigned char> out;
  out.swap(m_pending);
  const uint64_t bytes = m_pendingBytes;
  m_pendingBytes = 0;
  const uint32_t rc = SendData(out.data(), static_cast<uint32_t>(out.size()));
  if (rc != 0) {
    PrependErrorText((std::string(ClassName()) + "::Flush()->").c_str());
    return rc;
  }
  m_bytesSent.fetch_add(bytes, std::memory_order_relaxed);
  out.clear();
  m_pending.swap(out);  // keeps the buffer's room for the next reply
  return 0;
}

void VNetIO::MarkReply() {
  m_markSize = m_pending.size();
  m_markBytes = m_pendingBytes;
  m_markStream = m_sendStream;
  m_sentSinceMark = false;
}

bool VNetIO::DiscardReply() {
  if (m_sentSinceMark) return false;
  m_pending.resize(m_markSize);
  m_pendingBytes = m_markBytes;
  m_sendStream = m_markStream;
  return true;
}

uint32_t VNetIO::Get(void* buffer, uint32_t length) {
  ClearErrorText();
  NotifyActivity(1);
  // A client reads the reply before it sends more: what was collected goes first.
  if (uint32_t rc = Flush()) {
    NotifyActivity(2);
    PrependErrorText("VNetIO::Get()->");
    return rc;
  }
  uint64_t started = 0;
  if (m_readBudgetMs != 0) {
    started = VClock::MonotonicMs();
    m_recvDeadlineMs = started + m_readBudgetMs;
  }
  const uint32_t rc = Recv(buffer, length);
  if (m_readBudgetMs != 0) {
    // What this read waited leaves the budget; at least a millisecond
    // stays, so that 0 keeps meaning "no limit".
    const uint64_t waited = VClock::MonotonicMs() - started;
    m_readBudgetMs = waited >= m_readBudgetMs ? 1 : m_readBudgetMs - static_cast<uint32_t>(waited);
    m_recvDeadlineMs = 0;
  }
  if (rc == 0) m_bytesReceived.fetch_add(length, std::memory_order_relaxed);
  NotifyActivity(2);
  if (rc != 0) PrependErrorText("VNetIO::Get()->");
  return rc;
}

uint32_t VNetIO::WaitForData() {
  bool ready = false;
  return WaitForData(-1, ready);
}

uint32_t VNetIO::WaitForData(int32_t seconds, bool& ready) {
  ready = false;
  ClearErrorText();
  if (uint32_t rc = Flush()) {
    PrependErrorText("VNetIO::WaitForData()->");
    return rc;
  }
  const int handle = m_handle.load(std::memory_order_relaxed);
  if (handle == -1) return RaiseError(Message("WaitForData").c_str(), NotOpenCode());
  int32_t readable = 0;
  if (uint32_t rc = VSocket::Wait(handle, true, false, false, seconds, readable)) {
    return RaiseError(Message("WaitForData", "poll").c_str(), rc);
  }
  ready = readable != 0;
  return 0;
}

uint32_t VNetIO::Send(const void* data, uint32_t length) {
  ClearErrorText();
  if (m_handle.load(std::memory_order_relaxed) == -1) return RaiseError(Message("Send").c_str(), NotOpenCode());
  if (length == 0) return 0;
  const uint32_t rc = m_encrypted != 0 ? SecureSendData(data, length) : SendData(data, length);
  if (rc != 0) PrependErrorText((std::string(ClassName()) + "::Send()->").c_str());
  return rc;
}

uint32_t VNetIO::Recv(void* buffer, uint32_t length) {
  ClearErrorText();
  if (m_handle.load(std::memory_order_relaxed) == -1) return RaiseError(Message("Recv").c_str(), NotOpenCode());
  if (length == 0) return 0;
  const uint32_t rc = m_encrypted != 0 ? SecureRecvData(buffer, length) : RecvData(buffer, length);
  if (rc != 0) PrependErrorText((std::string(ClassName()) + "::Recv()->").c_str());
  return rc;
}

int32_t VNetIO::LoadEncryption() {
  ClearErrorText();
  if (!IsEncryptionPermitted()) return 0;
  if (!m_library.Load(m_libraryPath.empty() ? VEncryptionLibrary::DefaultPath() : m_libraryPath)) return 0;
  char identity[DKSCRAM_IDENTITY_CHARS + 1] = {};
  uint32_t value = 0;
  m_library.EncryptionInit(identity, &value);
  identity[DKSCRAM_IDENTITY_CHARS] = '\0';
  m_libraryIdentity = identity;
  m_libraryValue = value;
  return 1;
}

void VNetIO::CopyEncryptionState(const VNetIO& other) {
  m_encrypted = other.m_encrypted;
  m_libraryIdentity = other.m_libraryIdentity;
  m_libraryValue = other.m_libraryValue;
}

uint32_t VNetIO::HandshakeWrite(const char* operation, const void* data, uint32_t length, uint32_t shortCode) {
  uint32_t done = 0;
  if (uint32_t rc = WriteWhole(data, length, done)) return RaiseError(Message(operation, WriteCallName()).c_str(), rc);
  if (done != length) return RaiseError(Message(operation).c_str(), shortCode);
  return 0;
}

uint32_t VNetIO::HandshakeRead(const char* operation, void* buffer, uint32_t length, uint32_t shortCode) {
  uint32_t done = 0;
  if (uint32_t rc = ReadWhole(buffer, length, done, m_handshakeDeadlineMs))
    return RaiseError(Message(operation, ReadCallName()).c_str(), rc);
  if (done != length) return RaiseError(Message(operation).c_str(), shortCode);
  return 0;
}

uint32_t VNetIO::Handshake(bool requester, int32_t want) {
  const char* operation = requester ? "RequestEncryption" : "AcceptEncryption";
  ClearErrorText();
  // Each connection decides its mode afresh: a transport opened again after an
  // encrypted connection keeps neither that mode nor its keys.
  m_encrypted = 0;
  ZeroKeys();
  m_handshakeDeadlineMs = m_handshakeTimeoutMs == 0 ? 0 : VClock::MonotonicMs() + m_handshakeTimeoutMs;
  const bool capable = want == 1 && LoadEncryption() == 1;
  ClearErrorText();
  const VConnectionDescriptor own = VConnectionDescriptor::Make(capable, m_libraryIdentity, m_libraryValue);
  VConnectionDescriptor peer;
  constexpr uint32_t kSize = sizeof(VConnectionDescriptor);
  uint32_t rc;

  // The requester speaks first; the acceptor checks the requester's signature
  // before it says anything.
  if (requester) {
    if ((rc = HandshakeWrite(operation, &own, kSize, VIOERR_CANT_SEND_DESCRIPTOR)) != 0) return rc;
    if ((rc = HandshakeRead(operation, &peer, kSize, VIOERR_CANT_RECEIVE_DESCRIPTOR)) != 0) return rc;
    if (peer.signature != VConnectionDescriptor::kSignature) {
      return RaiseError(Message(operation).c_str(), VIOERR_BAD_HANDSHAKE_SIGNATURE);
    }
  } else {
    if ((rc = HandshakeRead(operation, &peer, kSize, VIOERR_CANT_RECEIVE_DESCRIPTOR)) != 0) return rc;
    if (peer.signature != VConnectionDescriptor::kSignature) {
      return RaiseError(Message(operation).c_str(), VIOERR_BAD_HANDSHAKE_SIGNATURE);
    }
    if ((rc = HandshakeWrite(operation, &own, kSize, VIOERR_CANT_SEND_DESCRIPTOR)) != 0) return rc;
  }

  const bool agreed =
      capable && peer.capable == 1 && std::strncmp(own.identity, peer.identity, 4) == 0 && m_libraryValue == peer.value;
  if (!agreed) return 0;
  m_encrypted = 1;

  if (m_library.GeneratePKCkeys(m_keyPair) == 0)
    return RaiseError(Message(operation).c_str(), VIOERR_CANT_READ_KEYFILE);
  if (requester) {
    if ((rc = HandshakeWrite(operation, m_keyPair, DKSCRAM_PUBLIC_KEY_SIZE, VIOERR_CANT_SEND_PUBLIC_KEY)) != 0)
      return rc;
    if ((rc = HandshakeRead(operation, m_peerPublicKey, DKSCRAM_PUBLIC_KEY_SIZE, VIOERR_CANT_RECEIVE_PUBLIC_KEY)) !=
        0) {
      return rc;
    }
  } else {
    if ((rc = HandshakeRead(operation, m_peerPublicKey, DKSCRAM_PUBLIC_KEY_SIZE, VIOERR_CANT_RECEIVE_PUBLIC_KEY)) !=
        0) {
      return rc;
    }
    if ((rc = HandshakeWrite(operation, m_keyPair, DKSCRAM_PUBLIC_KEY_SIZE, VIOERR_CANT_SEND_PUBLIC_KEY)) != 0)
      return rc;
  }

  m_library.GenerateSKCkey(m_ownSecretKey);
  m_library.EncryptSKCkey(m_ownSecretKey, m_ownEncryptedKey, m_peerPublicKey);
  if (requester) {
    if ((rc = HandshakeWrite(operation, m_ownEncryptedKey, DKSCRAM_ENCRYPTED_KEY_SIZE, VIOERR_CANT_SEND_SECRET_KEY)) !=
        0) {
      return rc;
    }
    if ((rc = HandshakeRead(operation, m_peerEncryptedKey, DKSCRAM_ENCRYPTED_KEY_SIZE,
                            VIOERR_CANT_RECEIVE_SECRET_KEY)) != 0) {
      return rc;
    }
  } else {
    if ((rc = HandshakeRead(operation, m_peerEncryptedKey, DKSCRAM_ENCRYPTED_KEY_SIZE,
                            VIOERR_CANT_RECEIVE_SECRET_KEY)) != 0) {
      return rc;
    }
    if ((rc = HandshakeWrite(operation, m_ownEncryptedKey, DKSCRAM_ENCRYPTED_KEY_SIZE, VIOERR_CANT_SEND_SECRET_KEY)) !=
        0) {
      return rc;
    }
  }

  // A sealed key that does not open (damaged or forged on the way) would give a
  // connection that only garbles: it fails the handshake instead.
  if (m_library.DecryptSKCkey(m_peerEncryptedKey, m_peerSecretKey, m_keyPair + DKSCRAM_PUBLIC_KEY_SIZE) == 0) {
    return RaiseError(Message(operation).c_str(), VIOERR_CANT_RECEIVE_SECRET_KEY);
  }
  std::memcpy(m_sendStream.key, m_ownSecretKey, sizeof m_sendStream.key);
  m_sendStream.position = 0;
  std::memcpy(m_receiveStream.key, m_peerSecretKey, sizeof m_receiveStream.key);
  m_receiveStream.position = 0;
  return 0;
}

void VNetIO::AppendEncrypted(std::vector<unsigned char>& out, const unsigned char* data, uint32_t length) {
  const size_t start = out.size();
  out.resize(start + ((static_cast<size_t>(length) + 7) & ~size_t{7}));
  EncryptInto(out.data() + start, data, length);
}

uint32_t VNetIO::EncryptInto(unsigned char* out, const unsigned char* data, uint32_t length) {
  const uint32_t whole = length & ~7u;
  const uint32_t tail = length - whole;
  m_library.SetEncryptSKCkey(&m_sendStream);
  if (whole > 0) m_library.EncryptBlock(data, out, whole);
  if (tail == 0) return whole;
  // The last 1 to 7 bytes go in a block of their own; the rest of it is padding.
  unsigned char block[8] = {};
  std::memcpy(block, data + whole, tail);
  m_library.EncryptBlock(block, out + whole, 8);
  return whole + 8;
}

uint32_t VNetIO::SecureSendData(const void* data, uint32_t length) {
  const unsigned char* source = static_cast<const unsigned char*>(data);
  const size_t room = std::min(kSecurePiece, length) + 8;
  if (m_staging.size() < room) m_staging.resize(room);
  // The pieces are whole blocks of 8 but the last, so only the last pads.
  uint32_t offset = 0;
  do {
    const uint32_t piece = std::min(kSecurePiece, length - offset);
    const uint32_t size = EncryptInto(m_staging.data(), source + offset, piece);
    offset += piece;
    if (uint32_t rc = SendData(m_staging.data(), size)) {
      PrependErrorText((std::string(ClassName()) + "::SecureSendData()->").c_str());
      return rc;
    }
  } while (offset < length);
  return 0;
}

uint32_t VNetIO::RecvSome(void* buffer, uint32_t length, uint32_t& received) {
  received = 0;
  if (uint32_t rc = RecvData(buffer, length)) return rc;
  received = length;
  return 0;
}

uint32_t VNetIO::SecureRecvData(void* buffer, uint32_t length) {
  unsigned char* target = static_cast<unsigned char*>(buffer);
  const uint32_t whole = length & ~7u;
  const uint32_t tail = length - whole;
  for (uint32_t offset = 0; offset < whole;) {
    uint32_t piece = 0;
    if (uint32_t rc = RecvSome(target + offset, std::min(kSecureReceivePiece, whole - offset), piece)) {
      PrependErrorText((std::string(ClassName()) + "::SecureRecvData()->").c_str());
      return rc;
    }
    m_library.SetDecryptSKCkey(&m_receiveStream);
    m_library.DecryptBlock(target + offset, target + offset, piece);
    offset += piece;
  }
  if (tail > 0) {
    unsigned char block[8];
    if (uint32_t rc = RecvData(block, 8)) {
      PrependErrorText((std::string(ClassName()) + "::SecureRecvData()->").c_str());
      return rc;
    }
    m_library.SetDecryptSKCkey(&m_receiveStream);
    m_library.DecryptBlock(block, block, 8);
    std::memcpy(target + whole, block, tail);
  }
  return 0;
}
