/*
 * Fills a protocol row's fixed text field through VFixedText.
 */
#include "wire/VProtocolEntry.h"

#include "wire/VFixedText.h"

void VProtocolEntry::SetText(const char* text) {
  VFixedText::Set(MsgText, text, kMaxTextChars);
}
