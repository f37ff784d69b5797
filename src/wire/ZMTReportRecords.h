#pragma once
// The records of the report commands (task control, document search with
// tasks, execution and document counts): the requests a client sends and
// the rows the server sends back.
//
// Composite records (byte-buffer image: numbers 4 bytes little-endian,
// dates 16 raw bytes, texts as a 32-bit length and the characters, a key 64
// raw bytes), each with WriteTo/ReadFrom in its field order below; a field
// the image does not reach keeps its value after construction, and a
// malformed image (a text length past the end, a field cut in the middle)
// changes nothing and is refused. ZMTControlReportRequest alone travels as
// 36 raw bytes. A list of rows travels as one image: the 32-bit count, then
// each row's image (PutRows / GetRows).
//
// Every constructor empties the texts and zeroes numbers and dates. Value
// types; thread rules: none of their own.
#include <cstdint>
#include <string>
#include <vector>

#include <sqltypes.h>

#include "net/VIO.h"
#include "wire/VByteBuffer.h"
#include "wire/VURL.h"

// One row of the task-control report: seven texts in this order.
struct ZMTReport1Info {
  std::string DateAndIndex;   // the document's creation date and registration number
  std::string Correspondent;  // sender, document type, sender's date and number
  std::string Summary;        // the document's description
  std::string Decision;       // the task text
  std::string Term;           // the deadline
  std::string Progress;       // the report (and when it was taken off control)
  std::string Department;     // of the executor

  bool WriteTo(VByteBuffer& buffer) const;
  bool ReadFrom(VByteBuffer& buffer);
};

// One row of the department execution report: name, chief, total,
// notExecuted, late.
struct ZMTReportInfo2 {
  std::string Name;
  std::string Chief;
  int32_t Total = 0;
  int32_t NotExecuted = 0;  // not closed
  int32_t Late = 0;         // closed after the deadline

  bool WriteTo(VByteBuffer& buffer) const;
  bool ReadFrom(VByteBuffer& buffer);
};

// One row of the folder document count report: name, count.
struct ZMTReportInfo3 {
  std::string Name;
  int32_t Count = 0;

  bool WriteTo(VByteBuffer& buffer) const;
  bool ReadFrom(VByteBuffer& buffer);
};

// One row of the folder execution report: the department's name, then the
// three arrays of 50 numbers as 200 raw bytes each (total, notExecuted,
// late); element j belongs to report folder j.
struct ZMTReportInfo4 {
  static constexpr int kColumns = 50;
  std::string Name;
  int32_t Total[kColumns] = {};
  int32_t NotExecuted[kColumns] = {};
  int32_t Late[kColumns] = {};

  bool WriteTo(VByteBuffer& buffer) const;
  bool ReadFrom(VByteBuffer& buffer);
};

// The request of the task-control report: 36 raw bytes (kind, from, to).
#pragma pack(push, 1)
struct ZMTControlReportRequest {
  int32_t Kind = 0;  // 0 overdue, 1 due soon, 2 closed late, other: all
  TIMESTAMP_STRUCT From{};
  TIMESTAMP_STRUCT To{};

  uint32_t Put(VIO& io) const { return io.Put(this, sizeof *this); }
  uint32_t Get(VIO& io) { return io.Get(this, sizeof *this); }
};
#pragma pack(pop)
static_assert(sizeof(ZMTControlReportRequest) == 36);

// The period of the execution and count reports: from, to, selector (the
// folder list of the count report: 0 report3.ini, 1 report6.ini). A date
// that is not valid sets no bound.
struct ZMTReportPeriod {
  TIMESTAMP_STRUCT From{};
  TIMESTAMP_STRUCT To{};
  int32_t Selector = 0;

  bool WriteTo(VByteBuffer& buffer) const;
  bool ReadFrom(VByteBuffer& buffer);
  uint32_t Put(VIO& io) const { return VByteBuffer::PutRecord(io, *this, 36); }
  uint32_t Get(VIO& io) { return VByteBuffer::GetRecord(io, *this, "ZMTReportPeriod::Get()"); }
};

// The query of the document search with tasks, in image order. Patterns
// are the client's own (with * and ? as wildcards).
struct ZMTDocumentQuery {
  std::string Text;  // carried, not used
  std::string Sender;
  std::string SenderRegNum;
  TIMESTAMP_STRUCT SenderDateFrom{};
  TIMESTAMP_STRUCT SenderDateTo{};
  std::string RegNum;
  TIMESTAMP_STRUCT CreatedFrom{};
  TIMESTAMP_STRUCT CreatedTo{};
  std::string DocumentName;
  std::string Residence;
  VURL Executor;  // U<user>; "U0" or empty: any executor
  TIMESTAMP_STRUCT DeadlineFrom{};
  TIMESTAMP_STRUCT DeadlineTo{};

  // True when a card field is set: a pattern (sender, sender number,
  // registration number, name, residence) or a valid sender or creation
  // date. The executor and the deadlines do not count.
  bool HasCriteria() const;

  bool WriteTo(VByteBuffer& buffer) const;
  bool ReadFrom(VByteBuffer& buffer);
  uint32_t Put(VIO& io) const { return VByteBuffer::PutRecord(io, *this, 512); }
  uint32_t Get(VIO& io) { return VByteBuffer::GetRecord(io, *this, "ZMTDocumentQuery::Get()"); }
};

// A list of rows as one image: the count, then each row. 0 or the stream's
// error code.
template <class Row>
uint32_t PutRows(VIO& io, const std::vector<Row>& rows) {
  VByteBuffer buffer(256);
  buffer.WriteLong(static_cast<int32_t>(rows.size()));
  for (const Row& row : rows) row.WriteTo(buffer);
  return buffer.PutImage(io);
}

// Reads a list of rows sent by PutRows, replacing `rows`. A count that the
// image cannot hold (every row takes at least the image of an empty row) or
// a malformed row is refused as a stream error of `what`; `rows` then stays.
template <class Row>
uint32_t GetRows(VIO& io, std::vector<Row>& rows, const char* what) {
  VByteBuffer buffer;
  uint32_t rc = buffer.GetImage(io);
  if (rc != 0) return rc;
  VByteBuffer empty;
  Row().WriteTo(empty);
  const int32_t minImage = empty.GetLength();
  int32_t count = 0;
  if (!buffer.ReadLong(count) || count < 0 || count > buffer.GetRemaining() / minImage)
    return VByteBuffer::RefuseImage(io, what);
  std::vector<Row> read(static_cast<size_t>(count));
  for (Row& row : read)
    if (!row.ReadFrom(buffer)) return VByteBuffer::RefuseImage(io, what);
  rows = std::move(read);
  return 0;
}
