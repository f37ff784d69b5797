#pragma once
// VCacheDocumentInfo: the server's picture of one document version: the
// document's DocumentInfo row joined with one SubVersion row (the current
// version unless another was asked for), the values derived from them (flag
// bits, the stored file's path on this machine, the file name a client
// stores the file under) and the ready client record. The document and
// version caches of the cache manager hold these records; the store's
// loader (VDocumentRecords) fills them. Callers read the public members
// after a successful load.
//
// `SubVersionFile` is the stored file's full POSIX path, resolved through
// the storage path layer; the row's own texts stay in `StoredFile` and
// `FileVolumePath`. A stored path that would leave its volume leaves
// `SubVersionFile` empty and says why in `FileRefusal`.
//
// A value type: copied in and out of the caches; one thread per object.
#include <cstdint>
#include <string>

#include <sqltypes.h>

#include "wire/VDocumentFileInfo.h"
#include "wire/VDocumentHandle.h"
#include "wire/VDocumentInfo.h"
#include "wire/VFolderHandle.h"

class VCacheDocumentInfo {
 public:
  // Type bits: stored ones the record reads, and the ones the load adds.
  static constexpr int32_t TYPE_FROZEN = 0x2;          // marked so, or signed
  static constexpr int32_t TYPE_REAL_FILE_NAME = 0x4;  // ClientFileName is RealFileName
  static constexpr int32_t TYPE_READ_COMMAND = 0x10;
  static constexpr int32_t TYPE_EDIT_COMMAND = 0x20;
  static constexpr int32_t TYPE_OWN_SECURITY = 0x800;
  static constexpr int32_t TYPE_DOS_TEXT = 0x1000;
  static constexpr int32_t TYPE_INDEXED = 0x10000;
  // Longest file name a client gets.
  static constexpr size_t kMaxClientFileName = 254;
  static constexpr size_t kMaxText = 254;
  static constexpr size_t kMaxMemo = 32767;

  VCacheDocumentInfo();

  VDocumentInfo ClientRecord;
  VDocumentFileInfo FileStatistics;
  bool FileStatisticsLoaded = false;

  VDocumentHandle hDocument;
  int32_t hSubVersion = 0;
  int32_t hCurrentSubVersion = 0;
  std::string DocumentName;
  std::string OriginalFileName;
  std::string RealFileName;
  int32_t RealFileAttr = -1;
  int32_t Type = 0;
  int32_t TypeEx = 0;
  int32_t hAuthor = 0;
  TIMESTAMP_STRUCT Created{};
  VFolderHandle hParentFolder;
  std::string SubVersionFile;  // POSIX path of the stored file; empty: none (or refused)
  std::string StoredFile;      // the row's SubVersionFile
  std::string FileRoot;        // POSIX root the file lies under
  std::string FileRefusal;     // why a stored path was refused
  int32_t SubVersionFileSize = 0;
  int32_t hCreator = 0;
  TIMESTAMP_STRUCT VersionCreated{};
  int32_t hKeeper = 0;
  TIMESTAMP_STRUCT Modified{};
  int32_t Cost = 0;
  std::string DocDescr;
  std::string UserComment;
  std::string AutoKeyWord;
  std::string AutoComment;
  int32_t Edition = 0;
  int32_t hSignUser = 0;
  TIMESTAMP_STRUCT SignDate{};
  uint32_t FileCRC = 0;
  std::string ClientFileName;
  std::string CmdLineForRead;
  std::string CmdLineForEdit;
  std::string ShortComment;
  int32_t Category = 0;
  std::string DocumentType;
  std::string Sender;
  TIMESTAMP_STRUCT SenderDate{};
  std::string SenderRegNum;
  std::string RegNum;
  int32_t PageCount = 0;
  int32_t CopyCount = 0;
  std::string MasterDocRegNum;
  std::string Residence;
  std::string ReplyDocRegNum;
  TIMESTAMP_STRUCT ReplyDocReceiveDate{};
  std::string OnApproval;
  std::string DocumentCodePage;
  std::string CheckOutComment;
  TIMESTAMP_STRUCT CheckOutDate{};
  TIMESTAMP_STRUCT ReturnDate{};
  std::string Verdict;
  std::string FileVolumePath;  // the row's volume root; empty for the main folder
  int32_t hSecurity = 0;
  int32_t Indexing = 0;

  bool IsCheckedOut() const { return hKeeper != 0; }
  bool HasFile() const { return !SubVersionFile.empty(); }

  // After the rows were read: the derived Type bits, RealFileName from the
  // document when the version has none, the client record and
  // ClientFileName. True when ClientFileName had to be cut (the caller
  // reports it).
  bool Derive();
  // Copies the members into a client record (its WorkingDir stays).
  void FillDocumentInfo(VDocumentInfo& out) const;
  // Gives back the unused space of the texts (before the record is cached).
  void CompactStrings();
  // The extension of RealFileName, dot included ("" when none).
  std::string FileExtension() const;
};
