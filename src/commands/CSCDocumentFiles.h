#pragma once
// CSCDocumentFiles: a document version's file over the wire: the upload of a
// new file (command 212), as a new current version or in place of the
// current version's file, and the download of a version's file (command
// 203), both in the block exchange: the receiving side confirms every block
// with a status (upload) or a long (download), so a transfer never runs
// ahead of its reader.
//
// An upload never changes what is stored until the whole file is on the
// disk: the bytes go to a temporary file beside the reserved name, are
// flushed with their CRC-32 taken on the way, then the file is moved over
// the reserved name and the rows change in one transaction. A connection
// that drops, a disk that fills or a server killed mid-way leaves the rows
// and the earlier versions as they were; what remains on the disk is at
// most files no row names (orphans). A download whose file no longer
// matches its stored length and CRC is delivered, reported (log, error
// reply, a notice to the version's creator) and the stored values stay.
//
// Handlers run on the session's thread under the document's key lock. An
// upload holds it while it waits for the client's blocks, so the whole
// upload must be done within "Upload timeout" (VServerInfo): past it the
// session ends and the partial file goes.
#include <cstddef>
#include <cstdint>

#include "base/ErrorCodes.h"
#include "store/VPendingFile.h"

class VCommandContext;

class CSCDocumentFiles {
 public:
  // An upload writes "<stored name><kPendingSuffix>" and moves it to its
  // name once whole; the start-up removes what a killed server left so.
  static constexpr const char* kPendingSuffix = VPendingFile::kSuffix;

  // The upload request: 610 bytes.
  static constexpr uint32_t kRequestSize = 610;
  static constexpr size_t kMaxFileName = 230;
  // Upload modes.
  static constexpr int32_t MODE_REPLACE = 1;
  static constexpr int32_t MODE_COPY = 2;
  // Uploads to such a document replace the current version's file.
  static constexpr int32_t DOCUMENT_TYPE_SINGLE_VERSION = 0x20000;

  // Command 212.
  static void ChangeDocumentFile(VCommandContext& ctx);
  // Command 203.
  static void GetDocumentFile(VCommandContext& ctx);
};
