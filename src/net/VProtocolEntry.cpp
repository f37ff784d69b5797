/*
 * Copies message text into the entry's fixed buffer, limited to kMaxTextChars.
 */
#include "net/VProtocolEntry.h"

#include "net/VFixedText.h"

void VProtocolEntry::SetText(const char* text)
{
    VFixedText::Set(MsgText, text, kMaxTextChars);
}
