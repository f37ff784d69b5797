#pragma once
// VSignatureInfo: the signature of a document: the signing user, the date
// and the resolution text. It travels as three typed-stream values (4 bytes,
// 16 raw bytes, a string), not as a composite record.
// A value type; thread rules: none of its own.
#include <cstdint>
#include <string>

#include <sqltypes.h>

class VIO;

class VSignatureInfo {
 public:
  int32_t hSignUser = 0;
  TIMESTAMP_STRUCT SignDate{};
  std::string SignResolution;

  VSignatureInfo() = default;
  VSignatureInfo(int32_t user, const TIMESTAMP_STRUCT& date, const char* resolution);

  // The three values in order; 0 (a failing stream raises by itself), or
  // the stream's error code when it is set not to raise.
  uint32_t Put(VIO& io) const;
  uint32_t Get(VIO& io);

 private:
  // The three values in order, for both directions (see VRecordFields.h).
  template <class Record, class Visit>
  static void Fields(Record& r, Visit& visit);
};
