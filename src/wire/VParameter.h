#pragma once
// VParameter: one named value of a parameter list. Kind says which value is
// in use: 0 none, 1 LongValue, 2 LongValue2, 3 StringValue, 4 DateValue.
// Its image (inside a parameter list's composite record): the kind, the
// name (length and characters), then the value of its kind; a kind outside 1
// to 4 carries no value.
// A value type; thread rules: none of its own.
#include <cstdint>
#include <string>

#include <sqltypes.h>

class VByteBuffer;

class VParameter {
 public:
  enum Kind : int32_t { kNone = 0, kLong = 1, kLong2 = 2, kString = 3, kDate = 4 };

  VParameter() = default;
  VParameter(int32_t value, const char* name) { SetLong(value, name); }
  VParameter(uint32_t value, const char* name) { SetLong2(static_cast<int32_t>(value), name); }
  VParameter(const char* value, const char* name) { SetString(value, name); }
  VParameter(const TIMESTAMP_STRUCT& value, const char* name) { SetDate(value, name); }

  // Each replaces the kind, the value and the name (null: empty); true.
  bool SetLong(int32_t value, const char* name);
  bool SetLong2(int32_t value, const char* name);
  bool SetString(const char* value, const char* name);
  bool SetDate(const TIMESTAMP_STRUCT& value, const char* name);

  int32_t GetKind() const { return m_kind; }
  const std::string& GetName() const { return m_name; }
  // The value when the kind matches, else 0 (null for the text).
  int32_t GetLong() const { return m_kind == kLong ? m_longValue : 0; }
  int32_t GetLong2() const { return m_kind == kLong2 ? m_longValue2 : 0; }
  const char* GetString() const { return m_kind == kString ? m_stringValue.c_str() : nullptr; }
  // DateValue, whatever the kind.
  void GetDate(TIMESTAMP_STRUCT& date) const { date = m_dateValue; }

  // Appends the image; false for a kind outside 1 to 4 (after the kind and
  // the name have been written).
  bool WriteTo(VByteBuffer& buffer) const;
  // Reads an image; false for a kind outside 1 to 4 (after the kind and the
  // name have been read). A field the image does not reach keeps its value.
  bool ReadFrom(VByteBuffer& buffer);

 private:
  // The kind, the name and the kind's value, in wire order, for both
  // directions (see VRecordFields.h); false for a kind without a value.
  template <class Record, class Visit>
  static bool Fields(Record& r, Visit& visit);

  int32_t m_longValue = 0;
  int32_t m_longValue2 = 0;
  std::string m_stringValue;
  TIMESTAMP_STRUCT m_dateValue{};
  std::string m_name;
  int32_t m_kind = kNone;
};
