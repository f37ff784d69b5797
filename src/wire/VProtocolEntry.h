#pragma once
// VProtocolEntry: one row of the user activity protocol (347 bytes, sent raw
// in arrays): its number, date, acting user, the object concerned, the text
// and the command code that made it (0: a connection that ended abnormally).
// A plain packed value; thread rules: none of its own.
#include <cstddef>
#include <cstdint>

#include <sqltypes.h>

#include "wire/VURL.h"

#pragma pack(push, 1)
struct VProtocolEntry {
  // The text keeps at most this many characters.
  static constexpr size_t kMaxTextChars = 254;

  int32_t EventId = 0;
  TIMESTAMP_STRUCT EventDate{};
  int32_t hUser = 0;
  ::VURL VURL;  // the object concerned
  char MsgText[255] = {};
  int32_t OperationID = 0;

  // Replaces the text by at most 254 characters of text (null: empty).
  void SetText(const char* text);
};
#pragma pack(pop)

static_assert(sizeof(VProtocolEntry) == 347);
static_assert(offsetof(VProtocolEntry, EventDate) == 4);
static_assert(offsetof(VProtocolEntry, hUser) == 20);
static_assert(offsetof(VProtocolEntry, VURL) == 24);
static_assert(offsetof(VProtocolEntry, MsgText) == 88);
static_assert(offsetof(VProtocolEntry, OperationID) == 343);
