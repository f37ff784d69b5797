#include "wire/VOnlineMessage.h"

#include "net/VIO.h"
#include "platform/VClock.h"

VOnlineMessage::VOnlineMessage()
{
    SetSendDateNow();
    SendDate.fraction = 0;
}

void VOnlineMessage::SetText(const char* text)
{
    if (text != nullptr)
        MessageText = text;
}

void VOnlineMessage::SetSendDateNow()
{
    VLocalTime now = VClock::LocalNow();
    SendDate.year = static_cast<SQLSMALLINT>(now.year);
    SendDate.month = static_cast<SQLUSMALLINT>(now.month);
    SendDate.day = static_cast<SQLUSMALLINT>(now.day);
    SendDate.hour = static_cast<SQLUSMALLINT>(now.hour);
    SendDate.minute = static_cast<SQLUSMALLINT>(now.minute);
    SendDate.second = static_cast<SQLUSMALLINT>(now.second);
}

uint32_t VOnlineMessage::Put(VIO& io)
{
    if (SendDate.year == 0)
        SetSendDateNow();
    uint32_t rc = io.Put(hAuthor);
    if (rc == 0)
        rc = io.Put(hAddressee);
    if (rc == 0)
        rc = io.Put(SendDate);
    if (rc == 0)
        rc = io.PutString(MessageText);
    if (rc == 0)
        rc = io.Put(Priority);
    if (rc == 0)
        rc = Vurl.Put(io);
    return rc;
}

uint32_t VOnlineMessage::Get(VIO& io)
{
    uint32_t rc = io.Get(hAuthor);
    if (rc == 0)
        rc = io.Get(hAddressee);
    if (rc == 0)
        rc = io.Get(SendDate);
    if (rc != 0)
        return rc;
    if (SendDate.year == 0)
        SetSendDateNow();
    rc = io.GetString(MessageText);
    if (rc == 0)
        rc = io.Get(Priority);
    if (rc == 0)
        rc = Vurl.Get(io);
    return rc;
}
