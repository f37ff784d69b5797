/*
 * Sends and receives a user message as typed-stream values, with Fields as the one order both Put
 * and Get follow. A date whose year is 0 becomes the local time, to the second.
 */
#include "wire/VOnlineMessage.h"

#include "net/VIO.h"
#include "platform/VClock.h"
#include "wire/VRecordFields.h"

// Keep the date third: Get's kDateRead depends on that position.
template <class Record, class Visit>
void VOnlineMessage::Fields(Record& r, Visit& visit) {
  visit(r.hAuthor);
  visit(r.hAddressee);
  visit(r.SendDate);
  visit(r.MessageText);
  visit(r.Priority);
  visit(r.Vurl);
}

VOnlineMessage::VOnlineMessage() {
  SetSendDateNow();
  SendDate.fraction = 0;
}

void VOnlineMessage::SetText(const char* text) {
  if (text != nullptr) MessageText = text;
}

void VOnlineMessage::SetSendDateNow() {
  VLocalTime now = VClock::LocalNow();
  SendDate.year = static_cast<SQLSMALLINT>(now.year);
  SendDate.month = static_cast<SQLUSMALLINT>(now.month);
  SendDate.day = static_cast<SQLUSMALLINT>(now.day);
  SendDate.hour = static_cast<SQLUSMALLINT>(now.hour);
  SendDate.minute = static_cast<SQLUSMALLINT>(now.minute);
  SendDate.second = static_cast<SQLUSMALLINT>(now.second);
}

uint32_t VOnlineMessage::Put(VIO& io) {
  if (SendDate.year == 0) SetSendDateNow();
  VStreamWriter writer(io);
  Fields(*this, writer);
  return writer.GetResult();
}

uint32_t VOnlineMessage::Get(VIO& io) {
  VStreamReader reader(io);
  Fields(*this, reader);
  // A date that arrived as zero is "now" (also when a later field failed).
  constexpr int32_t kDateRead = 3;
  // Example: a failure at the text leaves 3 fields read, so a zero date is stamped. A failure at
  // the date itself leaves 2, so nothing is stamped.
  if (reader.GetFieldsRead() >= kDateRead && SendDate.year == 0) SetSendDateNow();
  return reader.GetResult();
}
