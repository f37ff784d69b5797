#pragma once
// VOnlineMessage: one message between users: sender, receiver, date,
// priority, the object the message refers to and the text. It travels as a
// sequence of typed-stream values (author, addressee, date, text, priority,
// key), not as a composite record; a zero date is sent and received as "now".
// A value type; thread rules: none of its own.
#include <cstdint>
#include <string>

#include <sqltypes.h>

#include "wire/VURL.h"

class VIO;

class VOnlineMessage {
 public:
  int32_t hAuthor = 0;
  int32_t hAddressee = 0;
  TIMESTAMP_STRUCT SendDate{};
  int32_t Priority = 0;
  VURL Vurl;
  std::string MessageText;

  // SendDate is the current local time (fraction 0).
  VOnlineMessage();

  const std::string& GetText() const { return MessageText; }
  // Replaces the text; null changes nothing.
  void SetText(const char* text);
  // SendDate = the current local time to the second; the fraction keeps its value.
  void SetSendDateNow();

  // Put stamps a message whose date has year 0 with the current time first,
  // Get does the same for a received one. 0, or the stream's error code
  // when it is set not to raise.
  uint32_t Put(VIO& io);
  uint32_t Get(VIO& io);

 private:
  // The values in wire order, for both directions (see VRecordFields.h).
  template <class Record, class Visit>
  static void Fields(Record& r, Visit& visit);
};
