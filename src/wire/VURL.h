#pragma once
// VURL: the object key that names any stored object in one short text, e.g.
// "P7-D12-V3" (document 12, version 3, in folder 7). A fixed 64-byte field
// holding a NUL-terminated Windows-1251 text of at most 63 characters; on the
// wire and inside fixed-size records it is those 64 raw bytes.
//
// Every key the server builds or copies has all bytes after the terminator
// set to 0 (a received key is copied into place, so it is cleared too). A
// key received from a peer without a terminator is cut at 63 characters: Get
// does so at once, and a key that arrived inside a raw record is never read
// past its field (GetText/operator const char* and the parsers all see its
// first 63 characters).
//
// Letters: D document, V version (absent: the current one), P parent folder,
// F folder, U user or group, G group (before U), T task; S is recognised by
// GetObjectKind only. Thread rules: a value type, one thread at a time per
// object; GetText may store the cut into a key that arrived unterminated
// inside a raw record, so such a key is not read from two threads at once.
#include <cstdint>
#include <cstring>

#include "wire/VDocumentHandle.h"
#include "wire/VFolderHandle.h"
#include "wire/VTaskHandle.h"

class VIO;
class VByteBuffer;

#pragma pack(push, 1)
class VURL {
 public:
  static constexpr int kSize = 64;
  static constexpr int kMaxChars = kSize - 1;

  VURL() { std::memset(m_key, 0, sizeof m_key); }
  explicit VURL(const char* text) : VURL() { Set(text); }
  // A copy is the other key's text followed by zero bytes: whatever a peer
  // sent after the terminator stays with the key it arrived in and never
  // travels on to another client. Keys and the records holding them still
  // travel as their raw bytes (kTravelsRaw).
  VURL(const VURL& other) : VURL() { Set(other.GetText()); }
  VURL& operator=(const VURL& other) {
    if (this != &other) Set(other.GetText());
    return *this;
  }
  VURL& operator=(const char* text) {
    Set(text);
    return *this;
  }

  // Null makes the key empty; a longer text keeps its first 63 characters.
  void Set(const char* text);

  // The characters of the key; always NUL-terminated within the field.
  const char* GetText() const;
  operator const char*() const { return GetText(); }  // NOLINT: the key reads as its text

  // The 64 raw bytes, as they travel.
  const char* RawBytes() const { return m_key; }
  char* RawBytes() { return m_key; }

  bool IsValid() const { return GetText()[0] != '\0'; }
  bool operator==(const char* text) const;
  bool operator==(const VURL& other) const { return *this == other.GetText(); }
  bool Contains(char letter) const;
  // The whole key read as a decimal number; a key starting with a letter gives 0.
  int32_t AsLong() const;

  // Builders: each clears the field, formats the key and returns it.
  VURL& SetDocument(VDocumentHandle document, int32_t version);
  VURL& SetFolderDocument(VFolderHandle folder, VDocumentHandle document, int32_t version);
  VURL& SetSubfolder(VFolderHandle parent, VFolderHandle folder);
  VURL& SetFolder(VFolderHandle folder);
  VURL& SetUser(int32_t user);  // user 0 gives the empty key
  VURL& SetGroupUser(int32_t group, int32_t user);
  VURL& SetTask(VTaskHandle task);

  // Parsers: the number after the first occurrence of the letter anywhere in
  // the key. Absence: GetFolder/GetParentFolder/GetDocument return false and
  // keep the value; GetVersion gives 0 and true (the current version);
  // GetUser/GetGroup give 0 and false; GetTask gives 0 and false.
  bool GetFolder(VFolderHandle& folder) const;
  bool GetParentFolder(VFolderHandle& folder) const;
  bool GetDocument(VDocumentHandle& document) const;
  bool GetVersion(int32_t& version) const;
  bool GetUser(int32_t& user) const;
  bool GetGroup(int32_t& group) const;
  bool GetTask(VTaskHandle& task) const;

  // Typed-stream transfer of the 64 raw bytes; 0 or the stream's error code.
  uint32_t Put(VIO& io) const;
  uint32_t Get(VIO& io);

  // A key has no byte-buffer image: these add and take nothing and return
  // false. Records that carry keys in their images write the 64 raw bytes.
  bool WriteTo(VByteBuffer& buffer) const;
  bool ReadFrom(VByteBuffer& buffer);

 private:
  // Finds the number after the first occurrence of letter; false when absent.
  bool FindNumber(char letter, int32_t& value) const;
  void Format(const char* format, char l1, int32_t v1);
  void Format(const char* format, char l1, int32_t v1, char l2, int32_t v2);
  void Format(const char* format, char l1, int32_t v1, char l2, int32_t v2, char l3, int32_t v3);

  // Byte 63 is 0 in every key built or received through this class. A key
  // that reached the field as raw bytes inside a larger record may lack any
  // terminator; GetText then stores one at byte 63 (the same cut a received
  // key gets), which is why the field is mutable. Every other reading
  // operation stops at 63 characters by itself.
  mutable char m_key[kSize];
};
#pragma pack(pop)

static_assert(sizeof(VURL) == 64);

// The kind letter of a key: the first of D, F, U, T, S, V, P that occurs
// anywhere in it, tested in that order; 0 when none does.
char GetObjectKind(const char* key);
