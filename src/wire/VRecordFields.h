#pragma once
// The field lists of the wire records. A record names its fields once, in
// wire order, in one template that both directions run:
//
//   template <class Record, class Visit>
//   static void Fields(Record& r, Visit& visit) { visit(r.hAuthor); visit(r.Text); ... }
//
// Writers call it on a const record, readers on a changeable one, so the order
// cannot drift between sending and receiving. The visitors:
//   VImageWriter / VImageReader    the fields of a composite record's image
//                                  (numbers 4 bytes, dates 16 raw bytes, keys
//                                  64 raw bytes, texts as length and
//                                  characters); a field the image does not
//                                  reach keeps its value;
//   VStreamWriter / VStreamReader  the fields as typed-stream values, one
//                                  after another until one fails.
// A visitor takes int32_t, uint32_t (as its 32-bit pattern), std::string,
// TIMESTAMP_STRUCT, VURL and the three handles. Thread rules: one thread at a
// time per visitor.
#include <cstdint>
#include <string>
#include <utility>

#include <sqltypes.h>

#include "net/VIO.h"
#include "wire/VByteBuffer.h"
#include "wire/VDocumentHandle.h"
#include "wire/VFolderHandle.h"
#include "wire/VTaskHandle.h"
#include "wire/VURL.h"

class VImageWriter {
 public:
  explicit VImageWriter(VByteBuffer& buffer) : m_buffer(buffer) {}

  void operator()(int32_t value) { m_buffer.WriteLong(value); }
  void operator()(uint32_t value) { m_buffer.WriteLong(static_cast<int32_t>(value)); }
  void operator()(const std::string& text) { m_buffer.WriteString(text); }
  void operator()(const TIMESTAMP_STRUCT& date) { m_buffer.WriteDate(date); }
  void operator()(const VURL& key) { m_buffer.WriteKey(key); }
  void operator()(const VFolderHandle& handle) { m_buffer.WriteLong(handle.GetValue()); }
  void operator()(const VDocumentHandle& handle) { m_buffer.WriteLong(handle.GetValue()); }
  void operator()(const VTaskHandle& handle) { m_buffer.WriteLong(handle.GetValue()); }

 private:
  VByteBuffer& m_buffer;
};

class VImageReader {
 public:
  explicit VImageReader(VByteBuffer& buffer) : m_buffer(buffer) {}

  void operator()(int32_t& value) { m_buffer.ReadLong(value); }
  void operator()(uint32_t& value) {
    int32_t read = 0;
    if (m_buffer.ReadLong(read)) value = static_cast<uint32_t>(read);
  }
  void operator()(std::string& text) { m_buffer.ReadString(text); }
  void operator()(TIMESTAMP_STRUCT& date) { m_buffer.ReadDate(date); }
  void operator()(VURL& key) { m_buffer.ReadKey(key); }
  template <class Handle>
  void operator()(Handle& handle) {
    int32_t read = 0;
    if (m_buffer.ReadLong(read)) handle.SetValue(read);
  }

 private:
  VByteBuffer& m_buffer;
};

// A composite record's ReadFrom: reads the fields into a copy of `record`
// and keeps it only when the image was not malformed, so a refused image
// changes nothing; false when it was refused.
template <class Record>
bool ReadImageFields(VByteBuffer& buffer, Record& record, void (*fields)(Record&, VImageReader&)) {
  Record read(record);
  VImageReader reader(buffer);
  fields(read, reader);
  if (buffer.IsMalformed()) return false;
  record = std::move(read);
  return true;
}

class VStreamWriter {
 public:
  explicit VStreamWriter(VIO& io) : m_iO(io) {}

  // 0, or the error code of the first field that failed (the rest were
  // not sent).
  uint32_t GetResult() const { return m_result; }

  void operator()(int32_t value) {
    Step([&] { return m_iO.Put(value); });
  }
  void operator()(uint32_t value) {
    Step([&] { return m_iO.Put(value); });
  }
  void operator()(const std::string& text) {
    Step([&] { return m_iO.PutString(text); });
  }
  void operator()(const TIMESTAMP_STRUCT& date) {
    Step([&] { return m_iO.Put(date); });
  }
  template <class Field>
  void operator()(const Field& field) {
    Step([&] { return field.Put(m_iO); });
  }

 private:
  template <class Transfer>
  void Step(Transfer transfer) {
    if (m_result == 0) m_result = transfer();
  }

  VIO& m_iO;
  uint32_t m_result = 0;
};

class VStreamReader {
 public:
  explicit VStreamReader(VIO& io) : m_iO(io) {}

  // 0, or the error code of the first field that failed (the rest were
  // not read).
  uint32_t GetResult() const { return m_result; }
  // How many fields were read whole.
  int32_t GetFieldsRead() const { return m_fieldsRead; }

  void operator()(int32_t& value) {
    Step([&] { return m_iO.Get(value); });
  }
  void operator()(uint32_t& value) {
    Step([&] { return m_iO.Get(value); });
  }
  void operator()(std::string& text) {
    Step([&] { return m_iO.GetString(text); });
  }
  void operator()(TIMESTAMP_STRUCT& date) {
    Step([&] { return m_iO.Get(date); });
  }
  template <class Field>
  void operator()(Field& field) {
    Step([&] { return field.Get(m_iO); });
  }

 private:
  template <class Transfer>
  void Step(Transfer transfer) {
    if (m_result != 0) return;
    m_result = transfer();
    if (m_result == 0) ++m_fieldsRead;
  }

  VIO& m_iO;
  uint32_t m_result = 0;
  int32_t m_fieldsRead = 0;
};
