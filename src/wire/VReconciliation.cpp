/*
 * Moves a reconciliation record between a byte buffer image and a stream. One field list in wire
 * order drives both the writer and the reader.
 */
#include "wire/VReconciliation.h"

#include "net/VIO.h"
#include "wire/VByteBuffer.h"
#include "wire/VRecordFields.h"

template <class Record, class Visit>
void VReconciliation::Fields(Record& r, Visit& visit) {
  visit(r.DocumentKey);
  visit(r.RecText);
  visit(r.DT);
  visit(r.UserKey);
}

bool VReconciliation::WriteTo(VByteBuffer& buffer) const {
  VImageWriter writer(buffer);
  Fields(*this, writer);
  return true;
}

bool VReconciliation::ReadFrom(VByteBuffer& buffer) {
  // Reads into a copy, so a malformed image leaves this record unchanged.
  return ReadImageFields(buffer, *this, &Fields<VReconciliation, VImageReader>);
}

uint32_t VReconciliation::Put(VIO& io) const {
  return VByteBuffer::PutRecord(io, *this, kInitialImageSize);
}

uint32_t VReconciliation::Get(VIO& io) {
  return VByteBuffer::GetRecord(io, *this, "VReconciliation::Get()");
}
