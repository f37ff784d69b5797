#pragma once
// VDocumentInfo: the document record as clients see it, one version of one
// document with the document's card. A composite record: it travels as a
// 32-bit length and a byte-buffer image of its 35 fields in declaration
// order (numbers 4 bytes, dates 16 raw bytes, texts as length and
// characters). A short image leaves the remaining fields as they were; a
// malformed one is refused.
// A value type (copied member-wise); thread rules: none of its own.
#include <cstdint>
#include <string>

#include <sqltypes.h>

#include "wire/VDocumentHandle.h"
#include "wire/VFolderHandle.h"

class VIO;
class VByteBuffer;

class VDocumentInfo {
 public:
  // The buffer a sender starts with: the image of a record whose texts are
  // short.
  static constexpr int32_t kInitialImageSize = 216;

  VDocumentHandle hDocument;
  std::string DocumentName;
  std::string FileExtension;  // dot included
  int32_t SubVersionFileSize;
  int32_t Type;
  int32_t hAuthor;
  int32_t hKeeper;  // 0: not checked out
  TIMESTAMP_STRUCT Created;
  TIMESTAMP_STRUCT Modified;
  int32_t hSubVersion;  // 0: none loaded
  int32_t hCreator;
  uint32_t FileCRC;
  int32_t Cost;
  std::string WorkingDir;
  std::string ShortComment;
  int32_t RealFileAttr;
  int32_t Edition;
  VFolderHandle hParentFolder;
  int32_t Category;
  std::string DocumentType;
  std::string Sender;
  TIMESTAMP_STRUCT SenderDate;
  std::string SenderRegNum;
  std::string RegNum;
  int32_t PageCount;
  int32_t CopyCount;
  std::string MasterDocRegNum;
  std::string Residence;
  std::string ReplyDocRegNum;
  TIMESTAMP_STRUCT ReplyDocReceiveDate;
  std::string OnApproval;
  std::string DocumentCodePage;
  std::string CheckOutComment;
  TIMESTAMP_STRUCT CheckOutDate;
  TIMESTAMP_STRUCT ReturnDate;

  VDocumentInfo() { Clear(); }

  // Every number and date to its value after construction (0, zero date,
  // RealFileAttr -1); texts and the two handles keep their values.
  void Clear();

  // Appends the image; true.
  bool WriteTo(VByteBuffer& buffer) const;
  // Takes the fields back out in the same order; a field the image does not
  // reach keeps its value. False, changing nothing, when the image is
  // malformed (a field cut in the middle, a text length that is negative or
  // runs past the end).
  bool ReadFrom(VByteBuffer& buffer);

  // Sends / receives the record as a composite record; 0 or the stream's
  // error code. Get refuses a malformed image as a stream error.
  uint32_t Put(VIO& io) const;
  uint32_t Get(VIO& io);

  // Run on a record received from a client before its card is stored:
  // trims white space at both ends of the texts (not CheckOutComment) and
  // doubles every single quote of DocumentName, which thereby becomes an
  // SQL string literal's contents.
  void TrimStrings();

 private:
  // The fields of the image, in wire order: the one list that writing and
  // reading both follow (see VRecordFields.h).
  template <class Record, class Visit>
  static void Fields(Record& r, Visit& visit);
};
