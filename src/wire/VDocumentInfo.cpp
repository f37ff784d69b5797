#include "wire/VDocumentInfo.h"

#include <cstring>

#include "wire/VByteBuffer.h"
#include "net/VIO.h"

namespace {

void ZeroDate(TIMESTAMP_STRUCT& date)
{
    std::memset(&date, 0, sizeof date);
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void Trim(std::string& text)
{
    size_t begin = 0;
    while (begin < text.size() && IsBlank(text[begin]))
        ++begin;
    size_t end = text.size();
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    text = text.substr(begin, end - begin);
}

// Reads a handle's 4-byte value; the handle keeps its value when the image
// does not reach it.
template <class Handle>
void ReadHandle(VByteBuffer& buffer, Handle& handle)
{
    int32_t value = 0;
    if (buffer.ReadLong(value))
        handle.SetValue(value);
}

void ReadUnsigned(VByteBuffer& buffer, uint32_t& target)
{
    int32_t value = 0;
    if (buffer.ReadLong(value))
        target = static_cast<uint32_t>(value);
}

}  // namespace

void VDocumentInfo::Clear()
{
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

bool VDocumentInfo::WriteTo(VByteBuffer& b) const
{
    b.WriteLong(hDocument.GetValue());
    b.WriteString(DocumentName);
    b.WriteString(FileExtension);
    b.WriteLong(SubVersionFileSize);
    b.WriteLong(Type);
    b.WriteLong(hAuthor);
    b.WriteLong(hKeeper);
    b.WriteDate(Created);
    b.WriteDate(Modified);
    b.WriteLong(hSubVersion);
    b.WriteLong(hCreator);
    b.WriteLong(static_cast<int32_t>(FileCRC));
    b.WriteLong(Cost);
    b.WriteString(WorkingDir);
    b.WriteString(ShortComment);
    b.WriteLong(RealFileAttr);
    b.WriteLong(Edition);
    b.WriteLong(hParentFolder.GetValue());
    b.WriteLong(Category);
    b.WriteString(DocumentType);
    b.WriteString(Sender);
    b.WriteDate(SenderDate);
    b.WriteString(SenderRegNum);
    b.WriteString(RegNum);
    b.WriteLong(PageCount);
    b.WriteLong(CopyCount);
    b.WriteString(MasterDocRegNum);
    b.WriteString(Residence);
    b.WriteString(ReplyDocRegNum);
    b.WriteDate(ReplyDocReceiveDate);
    b.WriteString(OnApproval);
    b.WriteString(DocumentCodePage);
    b.WriteString(CheckOutComment);
    b.WriteDate(CheckOutDate);
    b.WriteDate(ReturnDate);
    return true;
}

bool VDocumentInfo::ReadFrom(VByteBuffer& buffer)
{
    // Fields are read into a copy so that a refused image changes nothing.
    VDocumentInfo read(*this);
    read.ReadFields(buffer);
    if (buffer.IsMalformed())
        return false;
    *this = std::move(read);
    return true;
}

void VDocumentInfo::ReadFields(VByteBuffer& b)
{
    ReadHandle(b, hDocument);
    b.ReadString(DocumentName);
    b.ReadString(FileExtension);
    b.ReadLong(SubVersionFileSize);
    b.ReadLong(Type);
    b.ReadLong(hAuthor);
    b.ReadLong(hKeeper);
    b.ReadDate(Created);
    b.ReadDate(Modified);
    b.ReadLong(hSubVersion);
    b.ReadLong(hCreator);
    ReadUnsigned(b, FileCRC);
    b.ReadLong(Cost);
    b.ReadString(WorkingDir);
    b.ReadString(ShortComment);
    b.ReadLong(RealFileAttr);
    b.ReadLong(Edition);
    ReadHandle(b, hParentFolder);
    b.ReadLong(Category);
    b.ReadString(DocumentType);
    b.ReadString(Sender);
    b.ReadDate(SenderDate);
    b.ReadString(SenderRegNum);
    b.ReadString(RegNum);
    b.ReadLong(PageCount);
    b.ReadLong(CopyCount);
    b.ReadString(MasterDocRegNum);
    b.ReadString(Residence);
    b.ReadString(ReplyDocRegNum);
    b.ReadDate(ReplyDocReceiveDate);
    b.ReadString(OnApproval);
    b.ReadString(DocumentCodePage);
    b.ReadString(CheckOutComment);
    b.ReadDate(CheckOutDate);
    b.ReadDate(ReturnDate);
}

uint32_t VDocumentInfo::Put(VIO& io) const
{
    return VByteBuffer::PutRecord(io, *this, kInitialImageSize);
}

uint32_t VDocumentInfo::Get(VIO& io)
{
    return VByteBuffer::GetRecord(io, *this, "VDocumentInfo::Get()");
}

void VDocumentInfo::TrimStrings()
{
    Trim(DocumentName);
    std::string quoted;
    quoted.reserve(DocumentName.size());
    for (char c : DocumentName) {
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    DocumentName = std::move(quoted);
    for (std::string* text : {&FileExtension, &WorkingDir, &ShortComment, &DocumentType, &Sender, &SenderRegNum,
                              &RegNum, &MasterDocRegNum, &Residence, &ReplyDocRegNum, &OnApproval,
                              &DocumentCodePage})
        Trim(*text);
}
