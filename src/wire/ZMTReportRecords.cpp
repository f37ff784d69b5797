/*
 * Converts the report records to and from byte-buffer images. Each record's field order is written
 * once as a template that either a writer or a reader visits, so both directions use the same
 * order. ZMTReportInfo4 is the exception: it writes its name and three 50-number arrays by hand.
 * HasCriteria reports whether a document query sets any pattern or date.
 */
#include "wire/ZMTReportRecords.h"

#include <cstring>

#include "base/TextUtils.h"
#include "wire/VRecordFields.h"

namespace {

// The fields of each image, in wire order, for both directions.
template <class Record, class Visit>
void Report1Fields(Record& r, Visit& visit) {
  // Reordering these calls changes the image for writing and reading alike, because both use this
  // one list.
  visit(r.DateAndIndex);
  visit(r.Correspondent);
  visit(r.Summary);
  visit(r.Decision);
  visit(r.Term);
  visit(r.Progress);
  visit(r.Department);
}

template <class Record, class Visit>
void Report2Fields(Record& r, Visit& visit) {
  visit(r.Name);
  visit(r.Chief);
  visit(r.Total);
  visit(r.NotExecuted);
  visit(r.Late);
}

template <class Record, class Visit>
void Report3Fields(Record& r, Visit& visit) {
  visit(r.Name);
  visit(r.Count);
}

template <class Record, class Visit>
void PeriodFields(Record& r, Visit& visit) {
  visit(r.From);
  visit(r.To);
  visit(r.Selector);
}

template <class Record, class Visit>
void QueryFields(Record& r, Visit& visit) {
  visit(r.Text);
  visit(r.Sender);
  visit(r.SenderRegNum);
  visit(r.SenderDateFrom);
  visit(r.SenderDateTo);
  visit(r.RegNum);
  visit(r.CreatedFrom);
  visit(r.CreatedTo);
  visit(r.DocumentName);
  visit(r.Residence);
  visit(r.Executor);
  visit(r.DeadlineFrom);
  visit(r.DeadlineTo);
}

template <class Record>
bool Write(const Record& r, VByteBuffer& buffer, void (*fields)(const Record&, VImageWriter&)) {
  VImageWriter writer(buffer);
  fields(r, writer);
  return true;
}

// One array of the folder execution row: 50 numbers as 200 raw bytes
// (little-endian, as every number of an image).
void WriteColumns(VByteBuffer& buffer, const int32_t (&values)[ZMTReportInfo4::kColumns]) {
  // Fifty WriteLong calls make 200 bytes per array; the three arrays follow Name in a fixed order.
  for (int32_t value : values) buffer.WriteLong(value);
}

bool ReadColumns(VByteBuffer& buffer, int32_t (&values)[ZMTReportInfo4::kColumns]) {
  // raw holds 200 bytes, which is sizeof the 50-number array.
  unsigned char raw[sizeof values];
  if (!buffer.Read(raw, sizeof raw)) return false;
  for (int i = 0; i < ZMTReportInfo4::kColumns; ++i) {
    uint32_t u = 0;
    // The bytes are combined little-endian, with the byte at offset 3 most significant; bytes 01
    // 00 00 00 give 1.
    for (int b = 3; b >= 0; --b) u = (u << 8) | raw[i * 4 + b];
    values[i] = static_cast<int32_t>(u);
  }
  return true;
}

}  // namespace

bool ZMTReport1Info::WriteTo(VByteBuffer& buffer) const {
  return Write(*this, buffer, &Report1Fields<const ZMTReport1Info, VImageWriter>);
}
bool ZMTReport1Info::ReadFrom(VByteBuffer& buffer) {
  return ReadImageFields(buffer, *this, &Report1Fields<ZMTReport1Info, VImageReader>);
}

bool ZMTReportInfo2::WriteTo(VByteBuffer& buffer) const {
  return Write(*this, buffer, &Report2Fields<const ZMTReportInfo2, VImageWriter>);
}
bool ZMTReportInfo2::ReadFrom(VByteBuffer& buffer) {
  return ReadImageFields(buffer, *this, &Report2Fields<ZMTReportInfo2, VImageReader>);
}

bool ZMTReportInfo3::WriteTo(VByteBuffer& buffer) const {
  return Write(*this, buffer, &Report3Fields<const ZMTReportInfo3, VImageWriter>);
}
bool ZMTReportInfo3::ReadFrom(VByteBuffer& buffer) {
  return ReadImageFields(buffer, *this, &Report3Fields<ZMTReportInfo3, VImageReader>);
}

bool ZMTReportInfo4::WriteTo(VByteBuffer& buffer) const {
  buffer.WriteString(Name);
  WriteColumns(buffer, Total);
  WriteColumns(buffer, NotExecuted);
  WriteColumns(buffer, Late);
  return true;
}

bool ZMTReportInfo4::ReadFrom(VByteBuffer& buffer) {
  // Reading into a copy leaves this record unchanged when the image is malformed. Each part is
  // read only after the one before it succeeded.
  ZMTReportInfo4 read(*this);
  if (buffer.ReadString(read.Name) && ReadColumns(buffer, read.Total) && ReadColumns(buffer, read.NotExecuted))
    ReadColumns(buffer, read.Late);
  // The buffer's malformed state decides the result, not the return values of the individual
  // reads.
  if (buffer.IsMalformed()) return false;
  *this = read;
  return true;
}

bool ZMTReportPeriod::WriteTo(VByteBuffer& buffer) const {
  return Write(*this, buffer, &PeriodFields<const ZMTReportPeriod, VImageWriter>);
}
bool ZMTReportPeriod::ReadFrom(VByteBuffer& buffer) {
  return ReadImageFields(buffer, *this, &PeriodFields<ZMTReportPeriod, VImageReader>);
}

bool ZMTDocumentQuery::WriteTo(VByteBuffer& buffer) const {
  return Write(*this, buffer, &QueryFields<const ZMTDocumentQuery, VImageWriter>);
}
bool ZMTDocumentQuery::ReadFrom(VByteBuffer& buffer) {
  return ReadImageFields(buffer, *this, &QueryFields<ZMTDocumentQuery, VImageReader>);
}

bool ZMTDocumentQuery::HasCriteria() const {
  // Only these five patterns count; Text and Executor set no criterion here.
  for (const std::string* pattern : {&Sender, &SenderRegNum, &RegNum, &DocumentName, &Residence})
    if (!pattern->empty()) return true;
  // A date counts only when IsValidTimestamp accepts it; the deadline range is not tested.
  for (const TIMESTAMP_STRUCT* date : {&SenderDateFrom, &SenderDateTo, &CreatedFrom, &CreatedTo})
    if (IsValidTimestamp(*date)) return true;
  return false;
}
