#pragma once
// VReconciliation: one resolution of one user on one document. A composite
// record: the document's key (64 raw bytes), the text (length and
// characters), the date (16 raw bytes) and the user's key (64 raw bytes).
// A value type; thread rules: none of its own.
#include <cstdint>
#include <string>

#include <sqltypes.h>

#include "wire/VURL.h"

class VIO;
class VByteBuffer;

class VReconciliation {
 public:
  // The buffer a sender starts with.
  static constexpr int32_t kInitialImageSize = 148;

  VURL DocumentKey;  // D<doc>
  std::string RecText;
  TIMESTAMP_STRUCT DT{};
  VURL UserKey;  // U<user>

  // Appends the image; true.
  bool WriteTo(VByteBuffer& buffer) const;
  // Takes the fields back out; a field the image does not reach keeps its
  // value. False, changing nothing, when the image is malformed.
  bool ReadFrom(VByteBuffer& buffer);

  // Sends / receives the record as a composite record; 0 or the stream's
  // error code. Get refuses a malformed image as a stream error.
  uint32_t Put(VIO& io) const;
  uint32_t Get(VIO& io);

 private:
  // The fields of the image, in wire order, for both directions (see
  // VRecordFields.h).
  template <class Record, class Visit>
  static void Fields(Record& r, Visit& visit);
};
