/*
 * Builds one document version's derived values and copies them into the record sent to clients.
 * Derive is the step after loading: it sets the flag bits and RealFileName, fills ClientRecord,
 * then picks ClientFileName. FileExtension reads RealFileName, so its result depends on Derive
 * having filled that name first.
 */
#include "cache/VCacheDocumentInfo.h"

VCacheDocumentInfo::VCacheDocumentInfo() {
  // Starts with parent folder handle -1 until a load sets it.
  hParentFolder = VFolderHandle(-1);
}

std::string VCacheDocumentInfo::FileExtension() const {
  // A dot counts only after the last path separator, so "a.b/c" gives "" and "file.tar.gz" gives
  // ".gz".
  const size_t cut = RealFileName.find_last_of("\\/:");
  const size_t dot = RealFileName.rfind('.');
  if (dot == std::string::npos || (cut != std::string::npos && dot < cut)) return "";
  return RealFileName.substr(dot);
}

bool VCacheDocumentInfo::Derive() {
  if (hSignUser != 0) Type |= TYPE_FROZEN;
  // Must run before FillDocumentInfo, which derives the record's extension from RealFileName.
  if (RealFileName.empty()) RealFileName = OriginalFileName;
  if (!CmdLineForRead.empty()) Type |= TYPE_READ_COMMAND;
  if (!CmdLineForEdit.empty()) Type |= TYPE_EDIT_COMMAND;
  if (hSecurity != 0) Type |= TYPE_OWN_SECURITY;
  // Runs after every Type bit above is set, so the client record carries them.
  FillDocumentInfo(ClientRecord);

  bool cut = false;
  if ((Type & TYPE_REAL_FILE_NAME) != 0) {
    ClientFileName = RealFileName;
  } else {
    const std::string extension = FileExtension();
    std::string name = DocumentName;
    // The name is cut only past 255 characters in all, and then down to 254 in all: a
    // 260-character name with ".doc" becomes 250 plus 4. An extension of 254 or more leaves only
    // the extension.
    if (name.size() + extension.size() > kMaxClientFileName + 1) {
      cut = true;
      name.resize(extension.size() < kMaxClientFileName ? kMaxClientFileName - extension.size() : 0);
    }
    ClientFileName = name + extension;
  }
  return cut;
}

void VCacheDocumentInfo::FillDocumentInfo(VDocumentInfo& out) const {
  out.hDocument = hDocument;
  out.DocumentName = DocumentName;
  // Recomputed from RealFileName on every call, not taken from ClientFileName.
  out.FileExtension = FileExtension();
  out.SubVersionFileSize = SubVersionFileSize;
  out.Type = Type;
  out.hAuthor = hAuthor;
  out.hKeeper = hKeeper;
  out.Created = Created;
  out.Modified = Modified;
  out.hSubVersion = hSubVersion;
  out.hCreator = hCreator;
  out.FileCRC = FileCRC;
  out.Cost = Cost;
  out.ShortComment = ShortComment;
  out.RealFileAttr = RealFileAttr;
  out.Edition = Edition;
  out.hParentFolder = hParentFolder;
  out.Category = Category;
  out.DocumentType = DocumentType;
  out.Sender = Sender;
  out.SenderDate = SenderDate;
  out.SenderRegNum = SenderRegNum;
  out.RegNum = RegNum;
  out.PageCount = PageCount;
  out.CopyCount = CopyCount;
  out.MasterDocRegNum = MasterDocRegNum;
  out.Residence = Residence;
  out.ReplyDocRegNum = ReplyDocRegNum;
  out.ReplyDocReceiveDate = ReplyDocReceiveDate;
  out.OnApproval = OnApproval;
  out.DocumentCodePage = DocumentCodePage;
  out.CheckOutComment = CheckOutComment;
  out.CheckOutDate = CheckOutDate;
  out.ReturnDate = ReturnDate;
}

void VCacheDocumentInfo::CompactStrings() {
  // shrink_to_fit is only a request the standard library may ignore.
  for (std::string* text :
       {&DocumentName,    &OriginalFileName, &RealFileName,  &SubVersionFile, &StoredFile,  &FileRoot,
        &FileRefusal,     &DocDescr,         &UserComment,   &AutoKeyWord,    &AutoComment, &ClientFileName,
        &CmdLineForRead,  &CmdLineForEdit,   &ShortComment,  &DocumentType,   &Sender,      &SenderRegNum,
        &RegNum,          &MasterDocRegNum,  &Residence,     &ReplyDocRegNum, &OnApproval,  &DocumentCodePage,
        &CheckOutComment, &Verdict,          &FileVolumePath})
    text->shrink_to_fit();
}
