/*
 * Sends and receives a signature as three typed-stream values through one shared field list. The
 * transfer stops at the first value that fails.
 */
#include "wire/VSignatureInfo.h"

#include "net/VIO.h"
#include "wire/VRecordFields.h"

template <class Record, class Visit>
void VSignatureInfo::Fields(Record& r, Visit& visit) {
  visit(r.hSignUser);
  visit(r.SignDate);
  visit(r.SignResolution);
}

VSignatureInfo::VSignatureInfo(int32_t user, const TIMESTAMP_STRUCT& date, const char* resolution)
    : hSignUser(user), SignDate(date), SignResolution(resolution != nullptr ? resolution : "") {}

uint32_t VSignatureInfo::Put(VIO& io) const {
  VStreamWriter writer(io);
  Fields(*this, writer);
  return writer.GetResult();
}

uint32_t VSignatureInfo::Get(VIO& io) {
  VStreamReader reader(io);
  Fields(*this, reader);
  return reader.GetResult();
}
