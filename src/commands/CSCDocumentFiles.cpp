#include "commands/CSCDocumentFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/Crc32.h"
#include "base/ErrorCodes.h"
#include "base/FileCrc.h"
#include "base/TextUtils.h"
#include "base/VLogRecord.h"
#include "base/VServerInfo.h"
#include "cache/VCacheDocumentInfo.h"
#include "cache/VCacheFolderInfo.h"
#include "cache/VKeyLock.h"
#include "cache/VLockTables.h"
#include "store/VPendingFile.h"
#include "base/CalendarDates.h"
#include "net/VIO.h"
#include "platform/FileUtils.h"
#include "platform/VFileStream.h"
#include "session/VCommandContext.h"
#include "store/VCacheUserInfo.h"
#include "store/VDocumentCache.h"
#include "store/VDocumentFiles.h"
#include "store/VDocumentPlacement.h"
#include "store/VDocumentRecords.h"
#include "store/VDocumentVersions.h"
#include "store/VFileAllocator.h"
#include "store/VFolderCaller.h"
#include "store/VFolderDB.h"
#include "store/VFolderRecords.h"
#include "store/VMessageManager.h"
#include "store/VUsersDB.h"
#include "wire/VChangeFileRequest.h"
#include "wire/VFixedText.h"
#include "wire/VOnlineMessage.h"
#include "wire/VURL.h"

namespace {

constexpr int32_t kModify = 12;    // view + modify
constexpr int32_t kOpen = 24;      // view + open
constexpr int32_t kVersions = 64;  // older versions
// Bytes move between the connection and the disk through a buffer of at
// most this size, whatever the block size: memory stays flat.
constexpr uint32_t kChunk = 1u << 18;

// What has been queued leaves now; the rest of the command is a new reply,
// so an error after this point still reaches the client in place of the
// next status it expects.
void Flush(VCommandContext& ctx) {
  ctx.Session().EndReply();
  ctx.Session().BeginReply();
}

// Logs a type-3 record of `code` with its own text and the detail, and
// throws the error with `prefix` before the code's text in the reply.
[[noreturn]] void Fail(VCommandContext& ctx, int32_t code, const std::string& prefix, const std::string& detail) {
  ctx.Log(VLogRecord(LOG_ERROR, prefix.c_str(), static_cast<uint32_t>(code), detail.c_str()));
  throw VCommandError(code, prefix);
}

// Throws the code the store's last report set (`fallback` when it set none).
[[noreturn]] void FailReported(const VFolderCaller& caller, int32_t fallback = 600) {
  throw VCommandError(caller.Code() != 0 ? caller.Code() : fallback);
}

std::string SystemError(int error) {
  return VPendingFile::DescribeError(error);
}

// A date the client gave, or now when it is not a real date.
TIMESTAMP_STRUCT CheckedDate(const TIMESTAMP_STRUCT& date) {
  if (IsValidTimestamp(date) && date.year > 0 && date.hour < 24 && date.minute < 60 && date.second < 60) {
    TIMESTAMP_STRUCT ts = date;
    ts.fraction = 0;
    return ts;
  }
  TIMESTAMP_STRUCT now{};
  SystemTimeToTimestamp(GetUtcSystemTime(), now);
  return now;
}

struct UploadRequest {
  VURL key;
  std::string fileName;
  int32_t attributes = 0;
  std::string comment;
  TIMESTAMP_STRUCT modified{};
  uint32_t size = 0;
  uint32_t blockSize = 0;
  int32_t mode = 0;
};

UploadRequest ReadUploadRequest(VCommandContext& ctx) {
  VChangeFileRequest raw;
  static_assert(sizeof raw == CSCDocumentFiles::kRequestSize);
  ctx.IO().Get(&raw, sizeof raw);
  UploadRequest r;
  r.key.Set(VFixedText::Get(raw.Key.RawBytes(), VURL::kSize).c_str());
  r.fileName = VFixedText::Get(raw.RealFileName);
  r.attributes = raw.RealFileAttr;
  r.comment = VFixedText::Get(raw.UserComment);
  TIMESTAMP_STRUCT modified = raw.Modified;
  modified.fraction = 0;  // the date is kept to the second
  r.modified = CheckedDate(modified);
  r.size = static_cast<uint32_t>(raw.SubVersionFileSize);
  r.blockSize = static_cast<uint32_t>(raw.BlockSize);
  r.mode = raw.Mode;
  return r;
}

// Copies the current file into the new one (copy mode), folding it into the CRC.
void CopyInto(VCommandContext& ctx, const std::string& from, VFileStream& out, uint32_t& crc, uint64_t& length) {
  std::string why;
  if (!VPendingFile::CopyInto(from, out, crc, length, why))
    Fail(ctx, ERR_COPY_FILE, "Не удалось скопировать текущий файл документа: " + why, from);
}

// Receives `size` bytes in blocks of `blockSize`, each confirmed with status
// 1, into `out`, continuing `crc`. A write that fails does not stop the
// reading of its block, so the stream stays in step, and the error goes
// back in place of that block's status.
void ReceiveBlocks(VCommandContext& ctx, VFileStream& out, uint32_t size, uint32_t blockSize, uint32_t& crc) {
  std::vector<unsigned char> buffer(std::min(std::max(blockSize, 1u), kChunk));
  bool failed = false;
  for (uint32_t left = size; left > 0;) {
    const uint32_t block = std::min(left, blockSize);
    for (uint32_t done = 0; done < block;) {
      const uint32_t n = std::min(block - done, static_cast<uint32_t>(buffer.size()));
      ctx.IO().Get(buffer.data(), n);
      if (!failed) failed = !out.Write(buffer.data(), n);
      crc = Crc32Update(buffer.data(), static_cast<int32_t>(n), crc);
      done += n;
      ctx.Session().KeepAlive();  // a large block on a slow line is no stalled command
    }
    left -= block;
    ctx.Session().KeepAlive();
    // The disk writes while the next blocks arrive: the flush at the end
    // then waits for the last of them only.
    if (!failed) out.StartWriteback();
    if (failed) {
      Fail(ctx, ERR_FILE_IO, "Файл не записан: " + SystemError(out.Error()), out.Path());
    }
    ctx.ReplyOk();
    Flush(ctx);
  }
}

// The stored file read for a download in pieces of at most `chunk` bytes,
// one piece ahead when asked (Prefetch), so the disk read of the next block
// overlaps the client's receipt of the last. A file that cannot be read (or
// shrank) to the announced length is made up with zeros, so the stream
// stays in step; Failed then says so.
class ReadAhead {
 public:
  ReadAhead(VFileStream& in, uint32_t chunk) : m_in(in), m_current(chunk), m_next(chunk) {}

  // The next `n` bytes (at most the chunk) of the file; valid until the next Take.
  const unsigned char* Take(uint32_t n) {
    if (m_nextSize != n) {
      Fill(m_next, n);  // not read ahead
    }
    m_current.swap(m_next);
    m_nextSize = 0;
    return m_current.data();
  }
  // Reads now the `n` bytes the next Take(n) gives.
  void Prefetch(uint32_t n) {
    Fill(m_next, n);
    m_nextSize = n;
  }
  bool Failed() const { return m_failed; }

 private:
  void Fill(std::vector<unsigned char>& buffer, uint32_t n) {
    uint32_t got = 0;
    while (!m_failed && got < n) {
      const long r = m_in.Read(buffer.data() + got, n - got);
      if (r <= 0) {
        m_failed = true;
        break;
      }
      got += static_cast<uint32_t>(r);
    }
    std::fill(buffer.begin() + got, buffer.begin() + n, 0);
  }

  VFileStream& m_in;
  std::vector<unsigned char> m_current;
  std::vector<unsigned char> m_next;
  uint32_t m_nextSize = 0;  // bytes read ahead into m_next, 0 for none
  bool m_failed = false;
};

VCacheDocumentInfo LoadChecked(VCommandContext& ctx, const VDocumentHandle& document, int32_t version, int32_t rights) {
  VCacheDocumentInfo record;
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  if (!ctx.Documents().Load(document, version, true, caller, record)) FailReported(caller);
  if (!ctx.Documents().CheckRights(record, ctx.GetUser(), rights, true, caller)) FailReported(caller);
  return record;
}

// The first file of a document filed in a dated folder moves the document
// into the folder of the file's date; nothing here fails the upload.
void FileIntoDatedFolder(VCommandContext& ctx, const VCacheDocumentInfo& record, const TIMESTAMP_STRUCT& date) {
  VFolderCaller quiet(ctx.GetUser());
  VCacheFolderInfo folder;
  if (!ctx.FolderRecords().Load(record.hParentFolder, ctx.GetUser(), kOpen, false, quiet, folder)) return;
  if (!folder.IsDated()) return;
  VFolderHandle dated;
  if (!ctx.Folders().GetDatedSubFolder(folder, date, dated, quiet) || !dated.IsValid()) return;
  if (dated.GetValue() == record.hParentFolder.GetValue()) return;
  (void)ctx.DocumentPlacement().MoveDocument(record.hDocument, record.hParentFolder, dated, quiet);
}

// The name a client's file is stored under, made once before it reaches
// the disk: its folder parts dropped and the blanks at its ends removed,
// since a stored path is read back without them. (A name the database
// could not keep as it is, IsStorableName, is refused.)
std::string StoredFileName(const std::string& clientName) {
  std::string base;
  std::string extension;
  VFileAllocator::SplitName(clientName, base, extension);
  std::string name = base + extension;
  TrimString(name);
  return name;
}

std::string DocumentKey(const VDocumentHandle& document) {
  return "D" + std::to_string(document.GetValue());
}

}  // namespace

void CSCDocumentFiles::ChangeDocumentFile(VCommandContext& ctx) {
  const UploadRequest request = ReadUploadRequest(ctx);
  // The document stays locked until the rows name the new file, so the
  // whole upload is bounded: a client that trickles its blocks cannot keep
  // other sessions from the document for longer than this.
  ctx.Session().SetCommandDeadline(ctx.Settings().GetUploadTimeout() * 1000u);
  VDocumentHandle document;
  if (!request.key.GetDocument(document) || document.GetValue() <= 0) ctx.Refuse(ERR_BAD_DOCUMENT_URL);
  const int32_t user = ctx.GetUser();

  VKeyLock<VDocumentHandle> lock(document, 1, ctx.Locks());
  const VCacheDocumentInfo record = LoadChecked(ctx, document, 0, kModify);
  const int32_t cur = record.hCurrentSubVersion;
  if (cur != 0) {
    if (!record.IsCheckedOut()) ctx.Refuse(ERR_NOT_CHECKED_OUT);
    if (record.hKeeper != user) ctx.Refuse(ERR_CHECKED_OUT_BY_OTHER);
  }
  if ((record.Type & VCacheDocumentInfo::TYPE_FROZEN) != 0 || record.hSignUser != 0) ctx.Refuse(ERR_DOCUMENT_FROZEN);

  const std::string name = StoredFileName(request.fileName);
  if (name.size() > kMaxFileName) ctx.Refuse(ERR_NAME_TOO_LONG, name.c_str());
  if (!IsStorableName(name)) ctx.Refuse(ERR_INVALID_DOCUMENT_NAME, name.c_str());
  const VServerInfo& settings = ctx.Settings();
  if (request.blockSize == 0 || request.blockSize > settings.GetMaxFileBlockSize()) {
    const std::string detail =
        std::to_string(request.blockSize) + " (наибольший " + std::to_string(settings.GetMaxFileBlockSize()) + ")";
    ctx.Refuse(ERR_BLOCK_SIZE, detail.c_str());
  }

  const bool copyMode = request.mode == MODE_COPY && cur != 0 && record.HasFile();
  uint64_t copyLength = 0;
  if (copyMode && !GetFileSize(record.SubVersionFile.c_str(), copyLength))
    Fail(ctx, ERR_COPY_FILE, "Текущий файл документа не найден", record.SubVersionFile);
  const uint64_t length = copyLength + request.size;
  if (length > settings.GetMaxFileSize()) {
    Fail(ctx, ERR_FILE_IO,
         "Файл слишком велик: " + std::to_string(length) + " байт, допустимо не более " +
             std::to_string(settings.GetMaxFileSize()),
         name);
  }

  const bool replace = cur != 0 &&
                       ((request.mode & MODE_REPLACE) != 0 || (record.Type & DOCUMENT_TYPE_SINGLE_VERSION) != 0) &&
                       ((record.Type & DOCUMENT_TYPE_SINGLE_VERSION) != 0 || record.hCreator == user);
  int32_t version = cur;
  if (!replace) {
    if (cur == 0) FileIntoDatedFolder(ctx, record, request.modified);
    ctx.Require(ctx.DocumentVersions().NextVersionHandle(document, version));
  }

  // The room for the whole file is found before a byte is written: a file
  // its volume cannot hold is refused here.
  // Only the temporary file is created; the final name is checked free
  // and taken by the move at the end.
  VFileAllocator::Placement placement;
  std::string why;
  VPendingFile pending(ctx.FileAllocator());
  VFileStream out;
  const auto create = [&out](const std::string& path) { return out.CreateNew(path) ? 0 : out.Error(); };
  if (!pending.Place(name, version, length, create, placement, why)) {
    ctx.Log(VLogRecord(LOG_ERROR, why.c_str(), ERR_INTERNAL, name.c_str()));
    throw VCommandError(ERR_INTERNAL, why);
  }

  // The copy of copy mode is made before the go-ahead: once the client
  // sends blocks, the only error it can take is one in place of a status.
  uint32_t crc = 0;
  uint64_t copied = 0;
  if (copyMode) CopyInto(ctx, record.SubVersionFile, out, crc, copied);
  ctx.ReplyOk();
  Flush(ctx);
  ReceiveBlocks(ctx, out, request.size, request.blockSize, crc);
  if (!out.Sync() || !out.Close())
    Fail(ctx, ERR_FILE_IO, "Файл не записан: " + SystemError(out.Error()), pending.Temp());
  const uint64_t stored = copied + request.size;

  // The same contents again as a new version: nothing is added.
  if (!replace && cur != 0 && !copyMode && record.HasFile()) {
    bool equal = false;
    if (!CompareFiles(record.SubVersionFile.c_str(), pending.Temp().c_str(), equal)) {
      const std::string detail = "Ошибка при сравнении файлов: " + record.SubVersionFile + " и " + placement.fullPath;
      ctx.Log(VLogRecord(LOG_INFORMATION, nullptr, ERR_INTERNAL, detail.c_str()));
    } else if (equal) {
      ctx.ReplyOk();
      ctx.Log(VLogRecord(LOG_INFORMATION, "Файл удален", ERR_FILE_DELETE, placement.fullPath.c_str()));
      return;
    }
  }

  // The whole file, flushed, takes its name; only then do the rows name it.
  // A name another writer took meanwhile is never overwritten: the file
  // moves on to a fresh name.
  if (!pending.MoveIntoPlace(name, version, length, placement, why)) {
    ctx.Require(pending.NoteFailure());
    Fail(ctx, ERR_FILE_IO, "Файл не записан: " + why, placement.fullPath);
  }
  VFileStream::SetReadOnly(placement.fullPath, true);

  // The protocol row commits with the version it records.
  VDocumentVersions::StoredFile file;
  file.storedPath = placement.storedPath;
  file.volumePath = placement.volumePath;
  file.size = stored;
  file.crc = crc;
  file.realName = name;
  file.attributes = request.attributes;
  file.modified = request.modified;
  file.comment = request.comment;
  file.user = user;
  VProtocolRow row;
  row.user = user;
  row.objectKey = DocumentKey(document);
  row.text = "Изменение файла документа: '" + record.DocumentName + "'";
  row.operation = 212;
  VDocumentVersions& versions = ctx.DocumentVersions();
  ctx.Require(replace ? versions.ReplaceFile(record, file, row, ctx.Reporter())
                      : versions.AddVersion(record, version, file, row, ctx.Reporter()));
  pending.Keep();
  ctx.Objects().GetIndexingQueue().Wake();
  ctx.ReplyOk();
}

namespace {

// The CRC-32 of the `size` bytes of an open file, read in pieces of kChunk
// (memory stays flat whatever the file's size); false when it reads short.
bool ReadCrc(VFileStream& in, uint32_t size, uint32_t& crc) {
  std::vector<unsigned char> piece(std::min<uint32_t>(std::max<uint32_t>(size, 1), kChunk));
  crc = 0;
  for (uint32_t left = size; left > 0;) {
    const long n = in.Read(piece.data(), std::min<size_t>(left, piece.size()));
    if (n <= 0) return false;
    crc = Crc32Update(piece.data(), static_cast<int32_t>(n), crc);
    left -= static_cast<uint32_t>(n);
  }
  return true;
}

// The version's file is not the one stored: its creator is told (an
// antivirus program may have changed it) and the download refused. The
// stored values stay: they are what was stored; the file on the disk is
// what changed.
[[noreturn]] void RefuseChangedFile(VCommandContext& ctx, const VCacheDocumentInfo& record,
                                    const VDocumentHandle& document, const std::string& path, uint32_t size,
                                    uint32_t crc) {
  const std::string detail = path + ": длина " + std::to_string(size) + " (записана " +
                             std::to_string(static_cast<uint32_t>(record.SubVersionFileSize)) + "), CRC " +
                             std::to_string(crc) + " (записан " + std::to_string(record.FileCRC) + ")";
  VOnlineMessage notice;
  notice.hAuthor = 0;
  notice.hAddressee = record.hCreator;
  notice.Vurl.Set(DocumentKey(document).c_str());
  notice.Priority = 0;
  notice.SetSendDateNow();
  const std::string text = "Внимание!\r\nВозможно документ '" + record.DocumentName +
                           "' содержал вирусы и был модифицирован антивирусной программой.";
  notice.SetText(text.c_str());
  // A notice that cannot go out does not change the answer; the manager
  // has reported why.
  if (record.hCreator != 0) (void)ctx.Messages().Send(notice, 1);
  Fail(ctx, ERR_FILE_IO, "Файл документа на диске изменен: длина или контрольная сумма не совпадают с записанными",
       detail);
}

}  // namespace

void CSCDocumentFiles::GetDocumentFile(VCommandContext& ctx) {
  int32_t handle = 0;
  int32_t version = 0;
  ctx.IO().Get(handle);
  ctx.IO().Get(version);
  const VDocumentHandle document(handle);
  if (handle <= 0 || version < 0) ctx.Refuse(ERR_BAD_DOCUMENT_URL);
  const int32_t user = ctx.GetUser();

  // The key lock covers finding and opening the file only: the transfer
  // waits for the client after each block, and a client that never confirms
  // must not hold up the document's changes. The open file stays readable
  // whatever happens to its path meanwhile.
  std::optional<VKeyLock<VDocumentHandle>> lock(std::in_place, document, 1, ctx.Locks());
  VCacheDocumentInfo record = LoadChecked(ctx, document, version, kOpen);
  VFolderCaller caller(user, &ctx.Reporter());
  if (version != 0 && version != record.hCurrentSubVersion &&
      !ctx.Documents().CheckRights(record, user, kVersions, true, caller))
    FailReported(caller);
  VCacheUserInfo userRecord;
  bool userFound = false;
  ctx.Require(ctx.Users().LoadUser(user, userRecord, userFound));
  if (!userFound) {
    ctx.Refuse(ERR_USER_NOT_FOUND);
  }
  // A file not found again fails the reading below, which replies.
  (void)ctx.DocumentFiles().RestoreLostFile(record, ctx.Reporter());

  const std::string& path = record.SubVersionFile;
  if (path.empty()) ctx.Refuse(ERR_BAD_FILE_PATH, record.FileRefusal.c_str());
  VFileStream in;
  VFileStream check;  // the same file, read once through before any byte goes
  uint64_t length = 0;
  if (!in.OpenRead(path) || !in.Length(length)) ctx.Refuse(ERR_FILE_IO, path.c_str());
  if (length > 0xFFFFFFFFu) Fail(ctx, ERR_FILE_IO, "Файл слишком велик для передачи", path);
  const uint32_t size = static_cast<uint32_t>(length);
  const uint32_t blockSize = ctx.Settings().GetEffectiveFileSendBlockSize();
  const bool checked = record.FileCRC != 0;
  if (checked && size == static_cast<uint32_t>(record.SubVersionFileSize) && !check.OpenRead(path))
    ctx.Refuse(ERR_FILE_IO, path.c_str());
  lock.reset();

  // A file that is not the one stored (changed on the disk, or another
  // file under its name) is refused before its first byte: the client
  // never takes it for the document.
  if (checked) {
    uint32_t found = 0;
    if (size == static_cast<uint32_t>(record.SubVersionFileSize) && !ReadCrc(check, size, found))
      Fail(ctx, ERR_FILE_IO, "Файл документа не прочитан", path);
    check.Close();
    if (size != static_cast<uint32_t>(record.SubVersionFileSize) || found != record.FileCRC)
      RefuseChangedFile(ctx, record, document, path, size, found);
  }

  ctx.ReplyOk();
  ctx.IO().Put(size);
  ctx.IO().Put(blockSize);
  const uint32_t chunk = std::min(blockSize, kChunk);
  ReadAhead reader(in, chunk);
  uint32_t crc = 0;
  for (uint32_t left = size; left > 0;) {
    const uint32_t block = std::min(left, blockSize);
    for (uint32_t done = 0; done < block;) {
      const uint32_t n = std::min(block - done, chunk);
      const unsigned char* piece = reader.Take(n);
      ctx.IO().Put(piece, n);
      crc = Crc32Update(piece, static_cast<int32_t>(n), crc);
      done += n;
    }
    left -= block;
    Flush(ctx);
    // The next block's first piece is read while the client takes this one.
    if (left > 0) reader.Prefetch(std::min(std::min(left, blockSize), chunk));
    ctx.Session().KeepAlive();
    int32_t confirmation = 0;
    ctx.IO().Get(confirmation);
    if (block == blockSize && confirmation != 1) return;
  }
  const bool readFailed = reader.Failed();
  in.Close();
  if (readFailed) Fail(ctx, ERR_FILE_IO, "Файл документа не прочитан", path);

  // Changed while it was sent: the client was told by the error that ends
  // the transfer.
  if (checked && (size != static_cast<uint32_t>(record.SubVersionFileSize) || crc != record.FileCRC))
    RefuseChangedFile(ctx, record, document, path, size, crc);
  ctx.ReplyOk();
  const std::string text = "Получение файла документа с сервера: '" + record.DocumentName + "'";
  ctx.AddProtocolEntry(user, DocumentKey(document).c_str(), text.c_str(), 203);
}
