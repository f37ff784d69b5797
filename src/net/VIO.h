#pragma once
// VIO: the typed byte stream between one client and the server's command
// handlers. It turns values into bytes and reports failures; its transports
// (VNetIO and the classes derived from it) move the bytes.
//
// Encodings (little-endian, no framing: both sides know from the command which
// values follow):
//   32-bit integer       4 bytes (use int32_t / uint32_t: a wire "long" is 32 bits)
//   bool                 1 byte, 0 or 1
//   fixed-size record    its packed in-memory image, exactly sizeof(T) bytes
//   string               32-bit length, then that many Windows-1251 bytes, no NUL
//   array of records     32-bit count, then the raw elements
//   composite record     32-bit length, then the record's byte-buffer image
//
// Failures: every operation returns 0 or an error code. While the throw-on-error
// flag is set (the default) a failure raises VIOException instead, carrying the
// innermost step's message; with the flag clear each level prepends its own
// prefix on the way out, so the text reads from the outermost operation inwards.
//
// Texts: a string's length gives its extent, so a NUL in it is a byte of
// the text. NULs at its end are a C string's terminator sent along and are
// cut where the string is read. A NUL with more text after it would make
// two texts one wherever the text is read as a C string: the string is read
// whole (the request stays in step) and the stream is marked
// (TakeTextWithNul); the command that reads the request refuses it before
// it stores or looks up anything. Composite-record images received from the
// stream report their texts the same way (VByteBuffer::GetImage).
//
// Everything a peer announces (string lengths, array counts, image lengths) is
// checked against the stream's maximum length before anything is allocated; an
// oversized or negative value fails with VIOERR_BUFFER_TOO_SMALL. What passes
// is received into a buffer that grows as the bytes arrive (GetGrowing), so a
// peer that announces much and sends little makes the server hold little.
//
// Threads: a stream belongs to one connection and is used by one thread at a
// time. IsOpen may be read from another thread (server statistics).

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "base/Crc32.h"
#include "net/VIOErrors.h"

// Whether a T travels as its raw bytes: a fixed-size value that owns
// nothing. Object keys qualify although their copies are made through their
// text (they have a fixed layout and no resources of their own).
template <class T>
inline constexpr bool kTravelsRaw = std::is_trivially_copyable_v<T> ||
                                    (std::is_standard_layout_v<T> && std::is_trivially_destructible_v<T>);

class VIO {
 public:
  // Called with 1 before and 2 after each receive, 3 before and 4 after each send.
  using ActivityCallback = void (*)(uint32_t);

  // Largest string, array or record image a stream accepts from its peer unless
  // told otherwise: the size of the largest test block the server serves (64 MiB).
  static constexpr uint32_t kDefaultMaxLength = 0x4000000;

  VIO();
  virtual ~VIO();
  VIO(const VIO&) = delete;
  VIO& operator=(const VIO&) = delete;

  // Raw transfers: exactly `length` bytes. Return 0 or an error code.
  virtual uint32_t Put(const void* data, uint32_t length) = 0;
  virtual uint32_t Get(void* buffer, uint32_t length) = 0;
  virtual uint32_t Close() = 0;
  // Sets *ready to 1 when bytes can be read without waiting, else 0.
  virtual uint32_t CheckData(int32_t* ready) = 0;

  // One value of a fixed-size type as one raw transfer of sizeof(T) bytes.
  template <class T>
  uint32_t Put(const T& value);
  template <class T>
  uint32_t Get(T& value);

  uint32_t PutString(const std::string& text);  // the whole string, NULs included
  uint32_t PutString(const char* text);         // up to the first NUL
  // The text without its trailing NULs; one with a NUL inside marks the
  // stream with ERR_INVALID_TEXT (see above).
  uint32_t GetString(std::string& text);
  // Fails with VIOERR_BUFFER_TOO_SMALL, leaving the characters unread, when the
  // announced length does not fit size - 1; else stores the text and a NUL,
  // and marks the stream as above for a NUL inside the text.
  uint32_t GetString(char* buffer, uint32_t size);

  // The mark of a text with a NUL inside: `code` is what the command
  // answers for it (ERR_INVALID_TEXT: the command's own code for an invalid
  // text). The first mark stays until taken. Take returns it (0: none) and
  // clears it; the command dispatch clears it before each command.
  void MarkTextWithNul(int32_t code);
  bool HasTextWithNul() const { return m_textWithNul != 0; }
  int32_t TakeTextWithNul();

  // Arrays of fixed-size elements: 32-bit count, then the raw elements in one transfer.
  template <class T>
  uint32_t PutArray(const T* items, uint32_t count);
  template <class T>
  uint32_t GetArray(std::vector<T>& items);

  // Composite-record images: 32-bit length, then the bytes in one transfer.
  uint32_t PutImage(const void* data, uint32_t length);
  uint32_t GetImage(std::vector<unsigned char>& image);

  // Read an array count or an image length announced by the peer and check it
  // against the maximum length (count * elementSize bytes) before the caller
  // allocates. Use these when filling storage of your own.
  uint32_t GetCount(uint32_t& count, uint32_t elementSize);
  uint32_t GetImageLength(uint32_t& length);

  // Receives `count` elements into `items` (resized to exactly that), in
  // pieces that at most double what has arrived so far: the memory held
  // follows the bytes received, not the count announced.
  template <class Buffer>
  uint32_t GetGrowing(Buffer& items, size_t count);
  // The first piece GetGrowing receives, in bytes.
  static constexpr size_t kFirstGrowingPiece = 64 * 1024;

  // The largest string, array or image this stream accepts from its peer.
  void SetMaxLength(uint32_t maxLength) { m_maxLength = maxLength; }
  uint32_t GetMaxLength() const { return m_maxLength; }

  bool IsOpen() const { return m_open.load(std::memory_order_relaxed) != 0; }
  // Returns the previous mode.
  int32_t SetThrowMode(int32_t mode);
  // 0 English, 1 Russian; selects the column of the built-in error texts.
  void SetLanguage(int32_t language) { m_language = language; }
  int32_t GetLanguage() const { return m_language; }
  // Returns the previous callback.
  ActivityCallback SetActivityCallback(ActivityCallback callback);
  bool IsEncryptionPermitted() const { return m_encryptionPermitted != 0; }

  uint32_t GetErrorCode() const { return m_lastError; }
  std::string GetErrorText() const { return m_errorText; }
  std::string GetErrorCodeText() const { return LookupErrorText(m_lastError); }

  // Records a failure: the code becomes the last error, the prefix and the code's
  // text are appended to the error text; raises VIOException when the throw-on-
  // error flag is set, else returns the code.
  uint32_t RaiseError(const char* prefix, uint32_t code);
  // The text of a code in the stream's language; never empty.
  std::string LookupErrorText(uint32_t code) const;
  // The text of a code in one table in the stream's language, or "".
  std::string FindErrorText(const VIOErrorRow* table, uint32_t code) const;

 protected:
  void SetOpen(bool open) { m_open.store(open ? 1 : 0, std::memory_order_relaxed); }
  void ClearErrorText() { m_errorText.clear(); }
  void PrependErrorText(const char* prefix) { m_errorText.insert(0, prefix); }
  void NotifyActivity(uint32_t what) const {
    if (m_activity != nullptr) m_activity(what);
  }

 private:
  template <class T>
  static constexpr void CheckWireType() {
    static_assert(kTravelsRaw<T>, "only fixed-size values travel raw");
    static_assert(!std::is_pointer_v<T>, "a pointer does not travel");
    static_assert(!std::is_same_v<T, long> && !std::is_same_v<T, unsigned long>,
                  "a wire long is 32 bits: use int32_t or uint32_t");
  }
  uint32_t ReadBoundedLength(uint32_t& value, uint64_t elementSize, const std::string& operation);

  std::atomic<int32_t> m_open{0};
  int32_t m_throwOnError = 1;
  int32_t m_encryptionPermitted = 1;
  uint32_t m_lastError = 0;
  std::string m_errorText;
  int32_t m_language = 0;
  ActivityCallback m_activity = nullptr;
  uint32_t m_maxLength = kDefaultMaxLength;
  int32_t m_textWithNul = 0;
};

template <class T>
uint32_t VIO::Put(const T& value) {
  CheckWireType<T>();
  uint32_t rc;
  if constexpr (std::is_same_v<T, bool>) {
    const unsigned char byte = value ? 1 : 0;
    rc = Put(static_cast<const void*>(&byte), 1);
  } else {
    rc = Put(static_cast<const void*>(&value), static_cast<uint32_t>(sizeof(T)));
  }
  if (rc != 0) PrependErrorText("VIO::Put( TClass )->");
  return rc;
}

template <class T>
uint32_t VIO::Get(T& value) {
  CheckWireType<T>();
  uint32_t rc;
  if constexpr (std::is_same_v<T, bool>) {
    // Any non-zero byte reads as true; a raw copy could make an invalid bool.
    unsigned char byte = 0;
    rc = Get(static_cast<void*>(&byte), 1);
    if (rc == 0) value = byte != 0;
  } else {
    rc = Get(static_cast<void*>(&value), static_cast<uint32_t>(sizeof(T)));
  }
  if (rc != 0) PrependErrorText("VIO::Get( TClass )->");
  return rc;
}

template <class T>
uint32_t VIO::PutArray(const T* items, uint32_t count) {
  CheckWireType<T>();
  uint32_t rc = Put(static_cast<uint32_t>(count));
  if (rc == 0 && count > 0) {
    const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(T);
    if (bytes > UINT32_MAX) return RaiseError("VIO::PutArray(): ", VIOERR_BUFFER_TOO_SMALL);
    rc = Put(static_cast<const void*>(items), static_cast<uint32_t>(bytes));
  }
  if (rc != 0) PrependErrorText("VIO::PutArray()->");
  return rc;
}

template <class T>
uint32_t VIO::GetArray(std::vector<T>& items) {
  CheckWireType<T>();
  static_assert(!std::is_same_v<T, bool>, "bool arrays do not travel raw");
  uint32_t count = 0;
  uint32_t rc = GetCount(count, static_cast<uint32_t>(sizeof(T)));
  if (rc == 0) {
    std::vector<T> received;
    rc = GetGrowing(received, count);
    if (rc == 0) items.swap(received);
  }
  if (rc != 0) PrependErrorText("VIO::GetArray()->");
  return rc;
}

template <class Buffer>
uint32_t VIO::GetGrowing(Buffer& items, size_t count) {
  using Item = typename Buffer::value_type;
  CheckWireType<Item>();
  const size_t firstPiece = std::max<size_t>(1, kFirstGrowingPiece / sizeof(Item));
  items.clear();
  for (size_t done = 0; done < count;) {
    const size_t piece = std::min(count - done, std::max(firstPiece, done));
    items.resize(done + piece);
    const uint32_t rc = Get(static_cast<void*>(items.data() + done), static_cast<uint32_t>(piece * sizeof(Item)));
    if (rc != 0) return rc;
    done += piece;
  }
  return 0;
}
