#include "wire/VReconciliation.h"

#include "wire/VByteBuffer.h"
#include "net/VIO.h"

bool VReconciliation::WriteTo(VByteBuffer& buffer) const
{
    buffer.WriteKey(DocumentKey);
    buffer.WriteString(RecText);
    buffer.WriteDate(DT);
    buffer.WriteKey(UserKey);
    return true;
}

bool VReconciliation::ReadFrom(VByteBuffer& buffer)
{
    VReconciliation read(*this);
    buffer.ReadKey(read.DocumentKey);
    buffer.ReadString(read.RecText);
    buffer.ReadDate(read.DT);
    buffer.ReadKey(read.UserKey);
    if (buffer.IsMalformed())
        return false;
    *this = std::move(read);
    return true;
}

uint32_t VReconciliation::Put(VIO& io) const
{
    return VByteBuffer::PutRecord(io, *this, kInitialImageSize);
}

uint32_t VReconciliation::Get(VIO& io)
{
    return VByteBuffer::GetRecord(io, *this, "VReconciliation::Get()");
}
