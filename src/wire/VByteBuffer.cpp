/*
 * Keeps one owned block with a capacity, the size a reader may read, and a position where the next
 * write or read starts. Writes advance the position and grow the block by doubling; Resize and
 * Reset set block and size exactly, zero-filling new bytes. Failed reads keep the position and go
 * through NoteFailedRead to tell a short image from a malformed one. GetImage fills the buffer
 * from a stream and remembers that stream for ReadString.
 */
#include "wire/VByteBuffer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

#include "base/ErrorCodes.h"
#include "base/TextUtils.h"
#include "net/VIO.h"
#include "wire/VURL.h"

// Images hold numbers and dates as the machine's little-endian bytes.
static_assert(std::endian::native == std::endian::little);

VByteBuffer::VByteBuffer(int32_t size) {
  Reset(size);
}

bool VByteBuffer::Reset(int32_t size) {
  if (!Resize(size)) return false;
  m_position = 0;
  m_malformed = false;
  return true;
}

// Size 0 frees the block, leaving a null pointer; the capacity always equals the size afterwards,
// so any earlier Reserve is given up.
bool VByteBuffer::Resize(int32_t size) {
  if (size < 0) return false;
  std::unique_ptr<char[]> block;
  if (size > 0) {
    block.reset(new (std::nothrow) char[static_cast<size_t>(size)]);
    if (!block) return false;
    int32_t kept = std::min(size, m_size);
    if (kept > 0) std::memcpy(block.get(), m_data.get(), static_cast<size_t>(kept));
    if (size > kept) std::memset(block.get() + kept, 0, static_cast<size_t>(size - kept));
  }
  m_data = std::move(block);
  m_size = size;
  m_capacity = size;
  // Shrinking clamps the position: size 10 at position 8 resized to 5 leaves position 5.
  m_position = std::min(m_position, m_size);
  return true;
}

bool VByteBuffer::Regrow(int32_t capacity) {
  std::unique_ptr<char[]> block(new (std::nothrow) char[static_cast<size_t>(capacity)]);
  if (!block) return false;
  if (m_size > 0) std::memcpy(block.get(), m_data.get(), static_cast<size_t>(m_size));
  m_data = std::move(block);
  m_capacity = capacity;
  return true;
}

bool VByteBuffer::Reserve(int32_t capacity) {
  return capacity <= m_capacity || Regrow(capacity);
}

bool VByteBuffer::Write(const void* bytes, int32_t n) {
  if (n < 0 || (n > 0 && bytes == nullptr)) return false;
  if (n == 0) return true;
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  if (m_position > kMax - n) return false;
  const int32_t end = m_position + n;
  // Growth is never below end and doubles the capacity, capped at int32 max once it passes half of
  // that: capacity 100, position 90, n 20 gives end 110 and a block of 200.
  if (end > m_capacity && !Regrow(std::max(end, m_capacity > kMax / 2 ? kMax : m_capacity * 2))) return false;
  // The position never lies past the size: every byte up to `end` is
  // written here or was before.
  std::memcpy(m_data.get() + m_position, bytes, static_cast<size_t>(n));
  m_position = end;
  // After Reset(n) the position is 0 and writes overwrite the zeroed bytes; the size stays n until
  // a write passes it.
  m_size = std::max(m_size, end);
  return true;
}

void VByteBuffer::NoteFailedRead() {
  // Nothing remaining means the image ended just before the field, a short image; 2 bytes
  // remaining for a 4-byte read marks it malformed.
  if (GetRemaining() > 0) m_malformed = true;
}

bool VByteBuffer::Read(void* target, int32_t n) {
  if (n < 0) {
    m_malformed = true;
    return false;
  }
  if (n > GetRemaining()) {
    NoteFailedRead();
    return false;
  }
  if (n > 0) {
    std::memcpy(target, m_data.get() + m_position, static_cast<size_t>(n));
    m_position += n;
  }
  return true;
}

bool VByteBuffer::WriteLong(int32_t value) {
  unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  return Write(bytes, 4);
}

bool VByteBuffer::ReadLong(int32_t& value) {
  unsigned char bytes[4];
  if (!Read(bytes, 4)) return false;
  // Bytes are widened to uint32 before shifting, so no shift touches a signed value.
  value = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                               static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
  return true;
}

bool VByteBuffer::WriteString(const std::string& text) {
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  int32_t length = static_cast<int32_t>(text.size());
  return WriteLong(length) && Write(text.data(), length);
}

bool VByteBuffer::ReadString(std::string& text) {
  // Saved so a bad length can be undone, putting the position back before the length word.
  int32_t start = m_position;
  int32_t length = 0;
  if (!ReadLong(length)) return false;
  if (length < 0 || length > GetRemaining()) {
    // The length itself was read: the image is damaged, not merely short.
    m_malformed = true;
    m_position = start;
    return false;
  }
  if (length > 0)
    text.assign(m_data.get() + m_position, static_cast<size_t>(length));
  else
    text.clear();
  m_position += length;
  // The stream is told only when CutTrailingNuls returns true and the image came from GetImage; a
  // buffer built locally reports nothing.
  if (CutTrailingNuls(text) && m_source != nullptr) m_source->MarkTextWithNul(ERR_INVALID_TEXT);
  return true;
}

bool VByteBuffer::WriteDate(const TIMESTAMP_STRUCT& date) {
  return Write(&date, sizeof date);
}

bool VByteBuffer::ReadDate(TIMESTAMP_STRUCT& date) {
  TIMESTAMP_STRUCT read{};
  if (!Read(&read, sizeof read)) return false;
  date = read;
  return true;
}

uint32_t VByteBuffer::PutImage(VIO& io) const {
  // The length is the position, not the size: zeros left in a larger initial block are not sent,
  // and an empty image sends only the length word.
  int32_t length = GetLength();
  uint32_t rc = io.Put(length);
  if (rc == 0 && length > 0) rc = io.Put(static_cast<const void*>(m_data.get()), static_cast<uint32_t>(length));
  return rc;
}

uint32_t VByteBuffer::GetImage(VIO& io) {
  uint32_t length = 0;
  uint32_t rc = io.GetImageLength(length);
  if (rc != 0) return rc;
  // The block grows as the bytes arrive, at most doubling each time: the
  // memory follows what the peer sent, not the length it announced.
  if (!Reset(0)) return io.RaiseError("VByteBuffer::GetImage(): ", VIOERR_BUFFER_TOO_SMALL);
  // Reset(0) first drops the old block and the malformed mark. Each piece is
  // VIO::kFirstGrowingPiece or the bytes already received, whichever is larger, so with first
  // piece K the block grows K, 2K, 4K until the last piece takes the rest.
  for (uint32_t done = 0; done < length;) {
    const uint32_t piece = std::min(length - done, std::max(static_cast<uint32_t>(VIO::kFirstGrowingPiece), done));
    if (!Resize(static_cast<int32_t>(done + piece)))
      return io.RaiseError("VByteBuffer::GetImage(): ", VIOERR_BUFFER_TOO_SMALL);
    rc = io.Get(static_cast<void*>(m_data.get() + done), piece);
    if (rc != 0) return rc;
    done += piece;
  }
  m_position = 0;
  // Set only once the whole image arrived; an error return leaves the earlier stream.
  m_source = &io;
  return 0;
}

uint32_t VByteBuffer::RefuseImage(VIO& io, const char* what) {
  std::string prefix = std::string(what) + ": malformed record image: ";
  return io.RaiseError(prefix.c_str(), VIOERR_CANT_RECEIVE_DATA_BLOCK);
}

bool VByteBuffer::WriteKey(const VURL& key) {
  return Write(key.RawBytes(), VURL::kSize);
}

bool VByteBuffer::ReadKey(VURL& key) {
  char raw[VURL::kSize];
  if (!Read(raw, VURL::kSize)) return false;
  std::memcpy(key.RawBytes(), raw, VURL::kSize);
  key.GetText();  // stores the terminator a key without one lacks
  return true;
}
