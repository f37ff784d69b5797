/*
 * Writes a reconciliation record to a VByteBuffer image in a fixed field order and reads it back
 * in the same order. Put and Get carry the image over a VIO, and Get refuses an image that does
 * not parse.
 */
#include "net/VReconciliation.h"

#include "net/VByteBuffer.h"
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
    // Fields are read into a copy, and the copy is moved into *this only when the buffer is well
    // formed, so a malformed image leaves the object unchanged.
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
    VByteBuffer buffer(kInitialImageSize);
    WriteTo(buffer);
    return buffer.PutImage(io);
}

uint32_t VReconciliation::Get(VIO& io)
{
    VByteBuffer buffer;
    uint32_t rc = buffer.GetImage(io);
    if (rc != 0)
        return rc;
    if (!ReadFrom(buffer))
        return VByteBuffer::RefuseImage(io, "VReconciliation::Get()");
    return 0;
}
