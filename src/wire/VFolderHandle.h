#pragma once
// VFolderHandle: the signed 32-bit handle of a folder. -1 means "no folder"
// (the default) and 0 is the root folder of the tree. A plain 4-byte value,
// packed (alignment 1) so that it can sit at any offset of a packed wire record.
// Thread rules: none of its own (a value type).
#include <cstdint>
#include <string>
#include <type_traits>

class VIO;

#pragma pack(push, 1)
class VFolderHandle {
 public:
  VFolderHandle() = default;
  explicit VFolderHandle(int32_t value) : m_value(value) {}

  int32_t GetValue() const { return m_value; }
  void SetValue(int32_t value) { m_value = value; }
  VFolderHandle& Assign(int32_t value) {
    m_value = value;
    return *this;
  }
  // Address of the 32-bit value, for binding as a signed long SQL parameter
  // or result column.
  void* GetPointer() { return this; }

  bool IsValid() const { return m_value != -1; }
  bool IsRoot() const { return m_value == 0; }
  bool operator==(const VFolderHandle& other) const { return m_value == other.m_value; }
  bool operator!=(const VFolderHandle& other) const { return m_value != other.m_value; }

  // Appends the decimal value to an SQL text.
  void AppendTo(std::string& sql) const;

  // Typed-stream transfer of the 4-byte value; 0 or the stream's error code.
  uint32_t Put(VIO& io) const;
  uint32_t Get(VIO& io);

 private:
  int32_t m_value = -1;
};
#pragma pack(pop)

static_assert(sizeof(VFolderHandle) == 4);
// Made from a number only on purpose: no plain integer becomes a handle unseen.
static_assert(!std::is_convertible_v<int32_t, VFolderHandle>);
