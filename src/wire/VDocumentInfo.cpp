/*
 * Resets, transfers and tidies the client-side document record. Clear sets numbers and dates to
 * their defaults. Fields names all 35 fields once, in wire order, and WriteTo and ReadFrom run
 * that one list with an image writer or reader. Put and Get wrap the image as a composite record
 * on the stream. TrimStrings prepares a client's texts for storage.
 */
#include "wire/VDocumentInfo.h"

#include <cstring>

#include "net/VIO.h"
#include "wire/VByteBuffer.h"
#include "wire/VRecordFields.h"

namespace {

void ZeroDate(TIMESTAMP_STRUCT& date) {
  std::memset(&date, 0, sizeof date);
}

// Compares against the six C-locale blanks directly, so a char above 127 always counts as text.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void Trim(std::string& text) {
  size_t begin = 0;
  while (begin < text.size() && IsBlank(text[begin])) ++begin;
  // Example: "  ab\t" gives begin 2, end 4 and the result "ab". In an all-blank text, end stops at
  // begin and the text becomes empty.
  size_t end = text.size();
  while (end > begin && IsBlank(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
}

}  // namespace

void VDocumentInfo::Clear() {
  SubVersionFileSize = 0;
  Type = 0;
  hAuthor = 0;
  hKeeper = 0;
  ZeroDate(Created);
  ZeroDate(Modified);
  hSubVersion = 0;
  hCreator = 0;
  FileCRC = 0;
  Cost = 0;
  // The only number whose cleared value is -1 instead of 0.
  RealFileAttr = -1;
  Edition = 0;
  Category = 0;
  ZeroDate(SenderDate);
  PageCount = 0;
  CopyCount = 0;
  ZeroDate(ReplyDocReceiveDate);
  ZeroDate(CheckOutDate);
  ZeroDate(ReturnDate);
}

// Moving a line here moves that field on the wire for writing and reading at once.
template <class Record, class Visit>
void VDocumentInfo::Fields(Record& r, Visit& visit) {
  visit(r.hDocument);
  visit(r.DocumentName);
  visit(r.FileExtension);
  visit(r.SubVersionFileSize);
  visit(r.Type);
  visit(r.hAuthor);
  visit(r.hKeeper);
  visit(r.Created);
  visit(r.Modified);
  visit(r.hSubVersion);
  visit(r.hCreator);
  visit(r.FileCRC);
  visit(r.Cost);
  visit(r.WorkingDir);
  visit(r.ShortComment);
  visit(r.RealFileAttr);
  visit(r.Edition);
  visit(r.hParentFolder);
  visit(r.Category);
  visit(r.DocumentType);
  visit(r.Sender);
  visit(r.SenderDate);
  visit(r.SenderRegNum);
  visit(r.RegNum);
  visit(r.PageCount);
  visit(r.CopyCount);
  visit(r.MasterDocRegNum);
  visit(r.Residence);
  visit(r.ReplyDocRegNum);
  visit(r.ReplyDocReceiveDate);
  visit(r.OnApproval);
  visit(r.DocumentCodePage);
  visit(r.CheckOutComment);
  visit(r.CheckOutDate);
  visit(r.ReturnDate);
}

bool VDocumentInfo::WriteTo(VByteBuffer& buffer) const {
  VImageWriter writer(buffer);
  Fields(*this, writer);
  return true;
}

bool VDocumentInfo::ReadFrom(VByteBuffer& buffer) {
  // Reading uses the reader instance of the same list, so it follows exactly the order WriteTo
  // wrote.
  return ReadImageFields(buffer, *this, &Fields<VDocumentInfo, VImageReader>);
}

uint32_t VDocumentInfo::Put(VIO& io) const {
  return VByteBuffer::PutRecord(io, *this, kInitialImageSize);
}

uint32_t VDocumentInfo::Get(VIO& io) {
  return VByteBuffer::GetRecord(io, *this, "VDocumentInfo::Get()");
}

void VDocumentInfo::TrimStrings() {
  Trim(DocumentName);
  std::string quoted;
  // Trimming comes first, so a quote at either end is kept and doubled; for example, it's becomes
  // it''s. A second call doubles the quotes again, so run it once per record.
  quoted.reserve(DocumentName.size());
  for (char c : DocumentName) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  DocumentName = std::move(quoted);
  for (std::string* text : {&FileExtension, &WorkingDir, &ShortComment, &DocumentType, &Sender, &SenderRegNum, &RegNum,
                            &MasterDocRegNum, &Residence, &ReplyDocRegNum, &OnApproval, &DocumentCodePage})
    Trim(*text);
}
