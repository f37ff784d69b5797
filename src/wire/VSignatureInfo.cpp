#include "wire/VSignatureInfo.h"

#include "net/VIO.h"

VSignatureInfo::VSignatureInfo(int32_t user, const TIMESTAMP_STRUCT& date, const char* resolution)
    : hSignUser(user), SignDate(date), SignResolution(resolution != nullptr ? resolution : "")
{
}

uint32_t VSignatureInfo::Put(VIO& io) const
{
    uint32_t rc = io.Put(hSignUser);
    if (rc == 0)
        rc = io.Put(SignDate);
    if (rc == 0)
        rc = io.PutString(SignResolution);
    return rc;
}

uint32_t VSignatureInfo::Get(VIO& io)
{
    uint32_t rc = io.Get(hSignUser);
    if (rc == 0)
        rc = io.Get(SignDate);
    if (rc == 0)
        rc = io.GetString(SignResolution);
    return rc;
}
