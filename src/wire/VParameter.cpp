#include "wire/VParameter.h"

#include "wire/VByteBuffer.h"
#include "wire/VRecordFields.h"

namespace {

std::string TextOrEmpty(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

bool VParameter::SetLong(int32_t value, const char* name)
{
    m_Kind = kLong;
    m_LongValue = value;
    m_Name = TextOrEmpty(name);
    return true;
}

bool VParameter::SetLong2(int32_t value, const char* name)
{
    m_Kind = kLong2;
    m_LongValue2 = value;
    m_Name = TextOrEmpty(name);
    return true;
}

bool VParameter::SetString(const char* value, const char* name)
{
    m_Kind = kString;
    m_StringValue = TextOrEmpty(value);
    m_Name = TextOrEmpty(name);
    return true;
}

bool VParameter::SetDate(const TIMESTAMP_STRUCT& value, const char* name)
{
    m_Kind = kDate;
    m_DateValue = value;
    m_Name = TextOrEmpty(name);
    return true;
}

template <class Record, class Visit>
bool VParameter::Fields(Record& r, Visit& visit)
{
    visit(r.m_Kind);
    visit(r.m_Name);
    // The kind (as just read, when reading) says which value follows.
    switch (r.m_Kind) {
    case kLong:
        visit(r.m_LongValue);
        return true;
    case kLong2:
        visit(r.m_LongValue2);
        return true;
    case kString:
        visit(r.m_StringValue);
        return true;
    case kDate:
        visit(r.m_DateValue);
        return true;
    default:
        return false;
    }
}

bool VParameter::WriteTo(VByteBuffer& buffer) const
{
    VImageWriter writer(buffer);
    return Fields(*this, writer);
}

bool VParameter::ReadFrom(VByteBuffer& buffer)
{
    VImageReader reader(buffer);
    return Fields(*this, reader);
}
