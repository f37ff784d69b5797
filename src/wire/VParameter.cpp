#include "wire/VParameter.h"

#include "wire/VByteBuffer.h"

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

bool VParameter::WriteTo(VByteBuffer& buffer) const
{
    buffer.WriteLong(m_Kind);
    buffer.WriteString(m_Name);
    switch (m_Kind) {
    case kLong:
        return buffer.WriteLong(m_LongValue);
    case kLong2:
        return buffer.WriteLong(m_LongValue2);
    case kString:
        return buffer.WriteString(m_StringValue);
    case kDate:
        return buffer.WriteDate(m_DateValue);
    default:
        return false;
    }
}

bool VParameter::ReadFrom(VByteBuffer& buffer)
{
    buffer.ReadLong(m_Kind);
    buffer.ReadString(m_Name);
    switch (m_Kind) {
    case kLong:
        buffer.ReadLong(m_LongValue);
        return true;
    case kLong2:
        buffer.ReadLong(m_LongValue2);
        return true;
    case kString:
        buffer.ReadString(m_StringValue);
        return true;
    case kDate:
        buffer.ReadDate(m_DateValue);
        return true;
    default:
        return false;
    }
}
