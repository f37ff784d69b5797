/*
 * Stores one named value under a kind tag, and writes or reads it as kind, name and the kind's
 * value through one field list.
 */
#include "wire/VParameter.h"

#include "wire/VByteBuffer.h"
#include "wire/VRecordFields.h"

namespace {

// Null becomes empty, so m_name and m_stringValue always hold a valid string.
std::string TextOrEmpty(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

bool VParameter::SetLong(int32_t value, const char* name) {
  // Only the new kind's slot is written. The other slots keep their old values, which GetLong,
  // GetLong2 and GetString hide by checking the kind.
  m_kind = kLong;
  m_longValue = value;
  m_name = TextOrEmpty(name);
  return true;
}

bool VParameter::SetLong2(int32_t value, const char* name) {
  m_kind = kLong2;
  m_longValue2 = value;
  m_name = TextOrEmpty(name);
  return true;
}

bool VParameter::SetString(const char* value, const char* name) {
  m_kind = kString;
  m_stringValue = TextOrEmpty(value);
  m_name = TextOrEmpty(name);
  return true;
}

bool VParameter::SetDate(const TIMESTAMP_STRUCT& value, const char* name) {
  m_kind = kDate;
  m_dateValue = value;
  m_name = TextOrEmpty(name);
  return true;
}

template <class Record, class Visit>
bool VParameter::Fields(Record& r, Visit& visit) {
  visit(r.m_kind);
  visit(r.m_name);
  // The kind (as just read, when reading) says which value follows.
  switch (r.m_kind) {
    case kLong:
      visit(r.m_longValue);
      return true;
    case kLong2:
      visit(r.m_longValue2);
      return true;
    case kString:
      visit(r.m_stringValue);
      return true;
    case kDate:
      visit(r.m_dateValue);
      return true;
    default:
      return false;
  }
}

bool VParameter::WriteTo(VByteBuffer& buffer) const {
  VImageWriter writer(buffer);
  return Fields(*this, writer);
}

bool VParameter::ReadFrom(VByteBuffer& buffer) {
  VImageReader reader(buffer);
  return Fields(*this, reader);
}
