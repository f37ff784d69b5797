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
// Handlers run on the session's thread under the document's key lock.
#include <cstddef>
#include <cstdint>

class VCommandContext;
class VDBConnection;
class VDocumentHandle;

class CSCDocumentFiles {
 public:
  // An upload writes "<stored name><kPendingSuffix>" and moves it to its
  // name once whole; the start-up removes what a killed server left so.
  static constexpr const char* kPendingSuffix = ".part";
  static constexpr int32_t ERR_FILE_DELETE = 18;
  static constexpr int32_t ERR_FILE_IO = 101;
  static constexpr int32_t ERR_BAD_FILE_PATH = 104;
  static constexpr int32_t ERR_NAME_TOO_LONG = 107;
  static constexpr int32_t ERR_COPY_FILE = 108;
  static constexpr int32_t ERR_BLOCK_SIZE = 109;
  static constexpr int32_t ERR_CHECKED_OUT_BY_OTHER = 400;
  static constexpr int32_t ERR_NOT_CHECKED_OUT = 411;
  static constexpr int32_t ERR_DOCUMENT_FROZEN = 418;
  static constexpr int32_t ERR_INVALID_DOCUMENT_NAME = 419;
  static constexpr int32_t ERR_BAD_DOCUMENT_URL = 420;
  static constexpr int32_t ERR_NEW_VERSION_NUMBER = 506;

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

  // The document's next subversion number (its highest plus 1, or 1).
  static int32_t GetNextSubVersionHandle(VDBConnection* connection, const VDocumentHandle& document);
  // The document's highest Edition, 0 when it has no version.
  static int32_t GetMaxEdition(VDBConnection* connection, const VDocumentHandle& document);
};
