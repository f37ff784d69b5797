/*
 * Copies fixed-size folder texts and exports a folder as a client list element.
 */
#include "cache/VCacheFolderInfo.h"

#include <cstring>

#include "base/TextUtils.h"

namespace {
// Always terminated; the rest of the field zero.
void CopyText(char* dest, const char* src, std::size_t size) {
  std::memset(dest, 0, size);
  // A null source leaves the field all zeros, which is an empty text.
  if (src != nullptr) SafeStrCopy(dest, src, size);
}
}  // namespace

void VCacheFolderInfo::ExportFolderStruct(FolderStruct& out, bool hasWorkingDir) const {
  out.hFolder = hFolder;
  CopyText(out.Name, Name, FolderStruct::kTextSize);
  // The working-directory bit is added only to the exported copy, and this record's Type is left
  // unchanged.
  out.Type = hasWorkingDir ? (Type | FOLDER_TYPE_WORKING_DIR) : Type;
  out.SubFolderCount = SubFolderCount;
  out.DocCount = DocCount;
  out.hParentFolder = hParentFolder;
  out.hAuthor = hAuthor;
  CopyText(out.ShortComment, ShortComment, FolderStruct::kTextSize);
  out.Created = Created;
}

void VCacheFolderInfo::SetName(const char* text) {
  CopyText(Name, text, sizeof Name);
}

void VCacheFolderInfo::SetShortComment(const char* text) {
  CopyText(ShortComment, text, sizeof ShortComment);
}
