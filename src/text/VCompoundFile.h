// VCompoundFile: an OLE compound file (structured storage: Word, Excel and
// PowerPoint 97-2003 files) opened for reading, with bounded reads of its
// top-level streams (named in any letter case) and its document summary
// property set.
//
// Every range a caller takes from the file (an offset and a length read from a
// header) is checked against the stream before anything is allocated, and no
// stream is believed larger than the file itself, so a damaged or hostile file
// fails the read instead of reading out of bounds or allocating without limit.
// One object serves one thread at a time; objects on different threads share
// nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "text/VPropertySet.h"

class VCompoundFile {
 public:
  VCompoundFile();
  ~VCompoundFile();
  VCompoundFile(const VCompoundFile&) = delete;
  VCompoundFile& operator=(const VCompoundFile&) = delete;

  // False when the file cannot be opened or is not a compound file.
  bool Open(const std::string& path);

  // The size of the named top-level stream; false when it is absent.
  bool StreamSize(const char* name, uint64_t& size) const;
  // Reads `length` bytes from `offset` of the named stream into `out`. False,
  // with `out` unchanged, when the stream is absent, the range leaves the
  // stream or the read fails.
  bool ReadStream(const char* name, uint64_t offset, uint64_t length, std::string& out) const;

  // The "\005DocumentSummaryInformation" property set; false when the file
  // has none or it cannot be read.
  bool ReadDocumentSummary(VDocumentSummary& summary) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};
