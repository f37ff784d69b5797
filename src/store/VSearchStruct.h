#pragma once
// VSearchStruct: the request record of the document searches (attribute or
// full-text search, quick search): up to thirty criteria over a document's
// card and its current version, the folder below which to search, the
// full-text query, the largest number of hits wanted and how much context a
// page of the result shows around each hit.
//
// Wire form: a 32-bit length, then a byte-buffer image of the fields in the
// order below (longs and the folder handle 4 bytes, dates the raw 16-byte
// ODBC timestamp, strings a 32-bit length and Windows-1251 characters). An
// image that ends early leaves the fields it does not reach at their
// initial values; a damaged one (a string length past its end) is refused.
//
// A long criterion is set when not 0, a text when not empty, a date when it
// is a valid timestamp (a zero date is unset). A value type; thread rules:
// none of its own.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>

#include "wire/VFolderHandle.h"

class VByteBuffer;

class VSearchStruct {
 public:
  static constexpr int32_t kAnyVersionFlag = 0x20;  // full-text hits in any version are kept
  static constexpr int32_t kDefaultLimit = 170;

  VSearchStruct() = default;
  virtual ~VSearchStruct() = default;
  VSearchStruct(const VSearchStruct&) = default;
  VSearchStruct& operator=(const VSearchStruct&) = default;

  // Reads the fields in wire order; false only for a damaged image.
  bool ReadFrom(VByteBuffer& buffer);
  // The same image, for clients and tests.
  bool WriteTo(VByteBuffer& buffer) const;

  // True when no criterion is set (the query counts from 3 characters
  // without its wildcards; a one-character code page does not count).
  bool IsEmpty() const;
  // True when a criterion of the version row is set (file name, sizes,
  // modification, keeper, check-out comment and dates, return dates).
  bool HasVersionCriteria() const;
  static bool IsSet(const TIMESTAMP_STRUCT& date);

  int32_t Category = 0;
  std::string DocumentName;
  std::string ShortComment;
  std::string DocumentType;
  std::string Residence;
  int32_t hAuthor = 0;
  TIMESTAMP_STRUCT CreatedFrom{};
  TIMESTAMP_STRUCT CreatedTo{};
  VFolderHandle SearchRoot;  // -1: the whole archive
  std::string RegNum;
  std::string Sender;
  TIMESTAMP_STRUCT SenderDateFrom{};
  TIMESTAMP_STRUCT SenderDateTo{};
  std::string SenderRegNum;
  std::string MasterDocRegNum;
  std::string ReplyDocRegNum;
  TIMESTAMP_STRUCT ReplyReceivedFrom{};
  TIMESTAMP_STRUCT ReplyReceivedTo{};
  std::string OnApproval;
  std::string FileName;
  int32_t MinFileSizeKB = 0;
  int32_t MaxFileSizeKB = 0;
  std::string CodePage;
  TIMESTAMP_STRUCT ModifiedFrom{};
  TIMESTAMP_STRUCT ModifiedTo{};
  std::string Reserved;
  int32_t hKeeper = 0;
  std::string CheckOutComment;
  TIMESTAMP_STRUCT CheckedOutFrom{};
  TIMESTAMP_STRUCT CheckedOutTo{};
  TIMESTAMP_STRUCT ReturnFrom{};
  TIMESTAMP_STRUCT ReturnTo{};
  std::string FullTextQuery;
  int32_t Flags = 0;
  int32_t ResultLimit = kDefaultLimit;
  int32_t SnippetChars = 255;
  int32_t SnippetLines = 3;
};
