#pragma once
// VTaskHandle: the signed 32-bit handle of a task, 0 meaning "no task". A plain
// 4-byte value, packed (alignment 1) so that it can sit at any offset of a
// packed wire record (the task records hold one at an odd offset).
// Thread rules: none of its own (a value type).
#include <cstdint>
#include <string>
#include <type_traits>

class VIO;

#pragma pack(push, 1)
class VTaskHandle {
 public:
  VTaskHandle() = default;

  int32_t GetValue() const { return m_value; }
  void SetValue(int32_t value) { m_value = value; }
  void Clear() { m_value = 0; }
  // Address of the 32-bit value, for binding as a signed long SQL parameter
  // or result column.
  void* GetPointer() { return this; }

  bool IsValid() const { return m_value != 0; }
  bool operator==(const VTaskHandle& other) const { return m_value == other.m_value; }
  bool operator<(const VTaskHandle& other) const { return m_value < other.m_value; }
  bool operator>(const VTaskHandle& other) const { return m_value > other.m_value; }

  // Append the decimal value to an SQL text (two names for one operation,
  // both used by the task commands).
  void AppendTo(std::string& sql) const;
  void AddTo(std::string& sql) const { AppendTo(sql); }

  // Typed-stream transfer of the 4-byte value; 0 or the stream's error code.
  uint32_t Put(VIO& io) const;
  uint32_t Get(VIO& io);

 private:
  int32_t m_value = 0;
};
#pragma pack(pop)

static_assert(sizeof(VTaskHandle) == 4);
// Made from a number only on purpose: no plain integer becomes a handle unseen.
static_assert(!std::is_convertible_v<int32_t, VTaskHandle>);
