#pragma once
// VNetIO: the typed stream of one network connection (TCP socket or local pipe).
// It counts the bytes moved, knows the peer's name, and runs the connection
// handshake and the encrypted data phase that both transports share:
//
//   client descriptor (76 bytes), server descriptor (76 bytes); then, only when
//   both sides can encrypt with the same library identity and value: client
//   public key (128), server public key (128), client's sealed secret key (256),
//   server's sealed secret key (256). Every later Send/Recv of n bytes moves n
//   rounded up to a multiple of 8, encrypted.
//
// The transports provide the moving of bytes (SendData/RecvData, and whole
// fixed-size writes and reads for the handshake) and their names for messages.
//
// Replies: with reply buffering on (the session turns it on), what is put is
// collected, each put encrypted on its own as it would have been sent, so the
// bytes on the wire stay the same, and it leaves in one write at Flush, before
// any read, or as soon as it would pass kReplyBufferSize (a block that large
// goes out at once by itself). The byte counter counts bytes once they left.
//
// Threads: one thread at a time uses a transport (its dispatcher, then its
// session). IsOpen and the byte counters may be read from any thread; Shutdown
// may be called from any thread to wake a blocked transfer.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "net/VEncryptionLibrary.h"
#include "net/VIO.h"

class VNetIO : public VIO {
 public:
  using VIO::Get;
  using VIO::Put;

  static constexpr const char* kUnknownPeer = "-= UNKNOWN =-";
  static constexpr int32_t kKindPipe = 0;
  static constexpr int32_t kKindSocket = 1;
  static constexpr uint32_t kReplyBufferSize = 64 * 1024;

  ~VNetIO() override;

  // Raw transfers: Send/Recv, counting the bytes and calling the activity callback.
  uint32_t Put(const void* data, uint32_t length) override;
  uint32_t Get(void* buffer, uint32_t length) override;

  // The requesting side of the handshake (a client, right after connecting) and
  // the accepting side (the server's session). Return 0 once the connection runs,
  // plain or encrypted.
  virtual uint32_t RequestEncryption(int32_t want) = 0;
  virtual uint32_t AcceptEncryption(int32_t allow) = 0;
  // The longest the handshake may take, in milliseconds (0, the default: no
  // limit): a peer that has not sent its part by then fails it with the
  // timeout code, however its bytes trickle in.
  void SetHandshakeTimeout(uint32_t ms) { m_handshakeTimeoutMs = ms; }
  // The longest a send may wait for a peer that reads nothing, in
  // milliseconds (0: no limit); the send then fails with the timeout code.
  // Transports without such a limit ignore it.
  virtual void SetSendTimeout(uint32_t ms) { (void)ms; }
  // The read budget of one command: from here on the reads together may wait
  // at most `ms` milliseconds for the peer's bytes (0: no limit, the default);
  // a read that would wait longer fails with the timeout code, however its
  // bytes trickle in. Time the server spends between reads does not count.
  // Setting it again starts a fresh budget (a long transfer does so for
  // each block).
  void SetReadBudget(uint32_t ms) { m_readBudgetMs = ms; }
  // Blocks, without any limit, until the peer has sent a byte or the
  // connection has ended (the read that follows then reports why).
  uint32_t WaitForData();
  // The same for at most `seconds` (negative: without limit); `ready` is
  // false when the time ran out first.
  uint32_t WaitForData(int32_t seconds, bool& ready);
  // Move exactly `length` bytes, encrypted while the connection is.
  virtual uint32_t Send(const void* data, uint32_t length);
  virtual uint32_t Recv(void* buffer, uint32_t length);
  // Ends both directions of the connection so that a transfer blocked in another
  // thread returns with a failure; the owner still closes the transport.
  virtual void Shutdown() = 0;

  std::string GetDestName() const { return m_destName; }
  int32_t GetKind() const { return m_kind; }
  bool IsEncrypted() const { return m_encrypted != 0; }
  uint64_t GetBytesSent() const { return m_bytesSent.load(std::memory_order_relaxed); }
  uint64_t GetBytesReceived() const { return m_bytesReceived.load(std::memory_order_relaxed); }

  // Reply buffering (see above). Turning it off sends what was collected.
  uint32_t SetReplyBuffering(bool on);
  // Sends what was collected, in one write; 0 or an error code.
  uint32_t Flush();
  // A reply starts here: DiscardReply drops what was put from here on and
  // has not left yet (the send cipher is wound back with it), and is true
  // when nothing of it had left.
  void MarkReply();
  bool DiscardReply();

  // Loads and initialises the encryption library for this connection: 1 on
  // success, 0 when encryption is not permitted or the library is missing or incomplete.
  int32_t LoadEncryption();
  // The library file this transport loads; empty (the default) means
  // VEncryptionLibrary::DefaultPath().
  void SetEncryptionLibraryPath(const std::string& path) { m_libraryPath = path; }

 protected:
  explicit VNetIO(int32_t kind);

  // "VNetSocketIO" or "VNetPipeIO": the start of every message of the transport.
  virtual const char* ClassName() const = 0;
  virtual uint32_t NotOpenCode() const = 0;
  // The plain data phase: all bytes or a failure.
  virtual uint32_t SendData(const void* data, uint32_t length) = 0;
  virtual uint32_t RecvData(void* buffer, uint32_t length) = 0;
  // What has arrived, at least 1 and at most `length` bytes (`received`
  // says how many), or a failure; waits only while nothing has. Transports
  // that cannot tell receive all `length` bytes (the default).
  virtual uint32_t RecvSome(void* buffer, uint32_t length, uint32_t& received);
  // Whole fixed-size transfers for the handshake: `done` falls short of `length`
  // only when the peer closed. They return 0 or a system error code; a read
  // not complete by `deadlineMs` (VClock::MonotonicMs, 0 for none) fails with
  // the timeout code.
  virtual uint32_t WriteWhole(const void* data, uint32_t length, uint32_t& done) = 0;
  virtual uint32_t ReadWhole(void* buffer, uint32_t length, uint32_t& done, uint64_t deadlineMs) = 0;
  // The names of the system calls in handshake messages ("send"/"recv" or "WriteFile"/"ReadFile").
  virtual const char* WriteCallName() const = 0;
  virtual const char* ReadCallName() const = 0;

  // The handshake as requester or acceptor (`want`: 1 when this side wants or allows encryption).
  uint32_t Handshake(bool requester, int32_t want);
  uint32_t SecureSendData(const void* data, uint32_t length);
  // Appends the encrypted image of one put to `out`: its whole blocks of 8,
  // then its last 1 to 7 bytes in a padded block of their own.
  void AppendEncrypted(std::vector<unsigned char>& out, const unsigned char* data, uint32_t length);
  // Writes the same image to `out`, which has room for `length` rounded up to
  // a whole block of 8; returns its size.
  uint32_t EncryptInto(unsigned char* out, const unsigned char* data, uint32_t length);
  uint32_t SecureRecvData(void* buffer, uint32_t length);
  // The monotonic time (VClock::MonotonicMs) by which the receive under way
  // must be complete, 0 for none: the transports' RecvData honour it.
  uint64_t RecvDeadline() const { return m_recvDeadlineMs; }

  // Copies the encryption state of another transport (a listening socket hands
  // its own, still off, to the connections it accepts).
  void CopyEncryptionState(const VNetIO& other);
  void SetDestNameText(const std::string& name) { m_destName = name; }
  // Takes `handle` as the connection (tests attach raw ends this way too).
  void Adopt(int handle) {
    std::scoped_lock lock(m_handleMutex);
    m_handle.store(handle);
  }
  std::string Message(const char* operation, const char* call = nullptr) const;

  // The connection handle, -1 while closed. Written by the owning thread under
  // m_handleMutex (so that Shutdown from another thread never meets a reused
  // number); read by the owning thread without it.
  std::atomic<int> m_handle{-1};
  std::mutex m_handleMutex;

 private:
  // A put while reply buffering is on.
  uint32_t Collect(const void* data, uint32_t length);
  uint32_t HandshakeWrite(const char* operation, const void* data, uint32_t length, uint32_t shortCode);
  uint32_t HandshakeRead(const char* operation, void* buffer, uint32_t length, uint32_t shortCode);
  uint32_t m_handshakeTimeoutMs = 0;
  uint64_t m_handshakeDeadlineMs = 0;  // during Handshake only
  uint32_t m_readBudgetMs = 0;         // left of the command's read budget
  uint64_t m_recvDeadlineMs = 0;       // during a budgeted Get only
  void ZeroKeys();

  std::atomic<uint64_t> m_bytesSent{0};
  std::atomic<uint64_t> m_bytesReceived{0};
  std::string m_destName = kUnknownPeer;
  int32_t m_kind;
  int32_t m_encrypted = 0;
  unsigned char m_ownEncryptedKey[DKSCRAM_ENCRYPTED_KEY_SIZE];
  unsigned char m_peerEncryptedKey[DKSCRAM_ENCRYPTED_KEY_SIZE];
  unsigned char m_ownSecretKey[DKSCRAM_SECRET_KEY_SIZE];
  unsigned char m_peerSecretKey[DKSCRAM_SECRET_KEY_SIZE];
  unsigned char m_keyPair[DKSCRAM_KEY_PAIR_SIZE];  // public key, then private key
  unsigned char m_peerPublicKey[DKSCRAM_PUBLIC_KEY_SIZE];
  DkScramStream m_sendStream;     // this side's direction, keyed with the own secret key
  DkScramStream m_receiveStream;  // the peer's direction, keyed with the peer's secret key
  VEncryptionLibrary m_library;
  std::string m_libraryPath;
  std::string m_libraryIdentity;
  uint32_t m_libraryValue = 0;
  // Encrypted outgoing pieces: sized once for the largest and written over,
  // never cleared and filled again.
  std::vector<unsigned char> m_staging;
  bool m_buffering = false;
  std::vector<unsigned char> m_pending;  // collected wire bytes, not sent yet
  uint64_t m_pendingBytes = 0;           // the puts' own bytes among them
  size_t m_markSize = 0;                 // m_pending's size at MarkReply
  uint64_t m_markBytes = 0;
  DkScramStream m_markStream;  // the send cipher at MarkReply
  bool m_sentSinceMark = false;
};
