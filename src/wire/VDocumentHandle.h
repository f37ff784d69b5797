#pragma once
// VDocumentHandle: the signed 32-bit handle of a document, 0 meaning "no
// document". A plain value: 4 bytes, no virtual operations, copied freely.
// It is packed (alignment 1) so that it can sit at any offset of a packed wire
// record; GetPointer therefore returns an untyped address for ODBC binding.
// Thread rules: none of its own (a value type).
#include <cstdint>
#include <string>
#include <type_traits>

class VIO;

#pragma pack(push, 1)
class VDocumentHandle {
 public:
  VDocumentHandle() = default;
  explicit VDocumentHandle(int32_t value) : m_value(value) {}

  int32_t GetValue() const { return m_value; }
  void SetValue(int32_t value) { m_value = value; }
  // Address of the 32-bit value, for binding as a signed long SQL parameter
  // or result column.
  void* GetPointer() { return this; }

  bool IsValid() const { return m_value != 0; }
  bool operator==(const VDocumentHandle& other) const { return m_value == other.m_value; }

  // Appends the decimal value to an SQL text.
  void AppendTo(std::string& sql) const;

  // Sends the 4-byte value; 0 or the stream's error code.
  uint32_t Put(VIO& io) const;

 private:
  int32_t m_value = 0;
};
#pragma pack(pop)

static_assert(sizeof(VDocumentHandle) == 4);
// Made from a number only on purpose: no plain integer becomes a handle unseen.
static_assert(!std::is_convertible_v<int32_t, VDocumentHandle>);
