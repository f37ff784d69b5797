#pragma once
// VByteBuffer: a growable block of bytes holding the image of a composite
// record (numbers as 4 little-endian bytes, dates as their 16 raw bytes, texts
// as a 32-bit length and the characters), and the plain block of a file
// transfer. The buffer owns its block; it is neither copied nor shared.
//
// While writing, the position is the image length so far; while reading, the
// offset of the next byte. A read never goes past the size: a read that does
// not fit fails, copies nothing and leaves the position. A read that fails
// because the image ends exactly where the field would start marks a short
// image (a peer may send fewer fields; the reader keeps its values); a
// read that fails in the middle of a field, or a text length that is negative
// or runs past the end, marks the image malformed (IsMalformed), which the
// composite records' Get turns into a stream error.
//
// Thread rules: one thread at a time.
#include <cstdint>
#include <memory>
#include <string>

#include <sqltypes.h>

class VIO;
class VURL;

class VByteBuffer {
 public:
  VByteBuffer() = default;
  explicit VByteBuffer(int32_t size);
  VByteBuffer(const VByteBuffer&) = delete;
  VByteBuffer& operator=(const VByteBuffer&) = delete;

  // Resize(n), then position 0. False (nothing changed) for a negative n or
  // when the block cannot be allocated.
  bool Reset(int32_t size);
  // A block of n bytes keeping the first min(size, n) old bytes; the position
  // is kept unless it would lie past the new end. Same failures as Reset.
  bool Resize(int32_t size);
  // Room for an image of `capacity` bytes written later, set aside without
  // touching it: the size and the bytes stay. False (nothing changed) when
  // the block cannot be allocated.
  bool Reserve(int32_t capacity);

  // Appends n bytes at the position; the size grows to what is needed, the
  // block beneath it at least doubles when it must grow, so a long image
  // written piece by piece is not copied again for every piece. False for a
  // negative n or when the image would pass 2 GiB.
  bool Write(const void* bytes, int32_t n);
  // Copies the next n bytes into target; false (nothing copied, position
  // kept) when fewer than n remain.
  bool Read(void* target, int32_t n);

  bool WriteLong(int32_t value);
  bool ReadLong(int32_t& value);
  // A date travels as its 16 raw bytes.
  bool WriteDate(const TIMESTAMP_STRUCT& date);
  bool ReadDate(TIMESTAMP_STRUCT& date);
  // An object key a record writes itself travels as its 64 raw bytes; a key
  // read back without a terminator is cut at 63 characters.
  bool WriteKey(const VURL& key);
  bool ReadKey(VURL& key);
  bool WriteString(const std::string& text);
  // False, leaving text unchanged, when the length cannot be read, is
  // negative, or names more bytes than remain. NULs at the text's end are
  // cut; a text with a NUL inside is read whole and, in an image received
  // from a stream, marks that stream (VIO::MarkTextWithNul), so the command
  // refuses its request.
  bool ReadString(std::string& text);

  char* GetData() { return m_data.get(); }
  const char* GetData() const { return m_data.get(); }
  int32_t GetLength() const { return m_position; }
  int32_t GetSize() const { return m_size; }
  int32_t GetRemaining() const { return m_size - m_position; }
  bool IsMalformed() const { return m_malformed; }

  // Sends the first GetLength() bytes as a composite record: the 32-bit
  // length, then the image. Returns 0 or the stream's error code.
  uint32_t PutImage(VIO& io) const;
  // Receives a composite record's image into this buffer (exactly its
  // length, position 0). A length beyond what the stream accepts from its
  // peer fails as a stream error before anything is allocated. Returns 0 or
  // the stream's error code. The buffer then reports its texts to `io`
  // (ReadString), which must outlive the reading.
  uint32_t GetImage(VIO& io);
  // Reports, as a stream error of the record named in what, an image its
  // reader found malformed. Returns the error code (or raises, as the stream
  // is set to).
  static uint32_t RefuseImage(VIO& io, const char* what);

  // Sends a composite record (anything with WriteTo(VByteBuffer&)) built in
  // a buffer of initialSize bytes; 0 or the stream's error code.
  template <class Record>
  static uint32_t PutRecord(VIO& io, const Record& record, int32_t initialSize) {
    VByteBuffer buffer(initialSize);
    record.WriteTo(buffer);
    return buffer.PutImage(io);
  }
  // Receives a composite record (anything with a ReadFrom(VByteBuffer&)
  // that returns false, changing nothing, for a malformed image). An empty
  // image leaves the record as it is; a malformed one is refused as a
  // stream error of the operation named in what. 0 or the error code.
  template <class Record>
  static uint32_t GetRecord(VIO& io, Record& record, const char* what) {
    VByteBuffer buffer;
    uint32_t rc = buffer.GetImage(io);
    if (rc != 0 || buffer.GetSize() == 0) return rc;
    return record.ReadFrom(buffer) ? 0 : RefuseImage(io, what);
  }

 private:
  // Marks the image malformed when a failed read of n bytes did not fail
  // merely because the image had ended.
  void NoteFailedRead();

  // Moves the first m_size bytes to a block of `capacity` bytes (at least
  // m_size); the bytes past m_size are left unset.
  bool Regrow(int32_t capacity);

  int32_t m_position = 0;
  std::unique_ptr<char[]> m_data;
  int32_t m_size = 0;      // the image's bytes: what a reader may read
  int32_t m_capacity = 0;  // the block's bytes
  bool m_malformed = false;
  VIO* m_source = nullptr;  // the stream the image came from, if any
};
