#pragma once
// VCacheFolderInfo: one folder of the tree in memory: its FolderInfo row with
// the two counts of the places below it (FolderStruct rows of its subfolders
// and folder links, DocStruct rows of its documents and document links). The
// folder store reads it from the database once (VFolderRecords), the cache
// manager's folder cache keeps it, and every command that touches a folder
// works on a copy.
//
// A plain value: copies are whole (the texts are fixed fields), nothing is
// shared; thread rules: none of its own.
#include <sql.h>
#include <sqltypes.h>

#include <cstdint>

#include "wire/FolderStruct.h"
#include "wire/VFolderHandle.h"

struct VCacheFolderInfo {
  // Type bits this record and the folder store read or set.
  static constexpr std::int32_t FOLDER_TYPE_SYSTEM = 0x2;
  static constexpr std::int32_t FOLDER_TYPE_NO_DELETE = 0x4;
  static constexpr std::int32_t FOLDER_TYPE_NO_CREATE = 0x8;
  static constexpr std::int32_t FOLDER_TYPE_PERSONAL = 0x10;
  static constexpr std::int32_t FOLDER_TYPE_WORKING_DIR = 0x80;  // only in an exported FolderStruct
  static constexpr std::int32_t FOLDER_TYPE_DATED_DAY = 0x100;
  static constexpr std::int32_t FOLDER_TYPE_DATED_MONTH = 0x200;
  static constexpr std::int32_t FOLDER_TYPE_DATED_YEAR = 0x400;
  static constexpr std::int32_t FOLDER_TYPE_OWN_SECURITY = 0x800;  // in memory: hSecurity is not 0
  static constexpr std::int32_t FOLDER_TYPE_REGNUM = 0x1000;
  static constexpr std::int32_t FOLDER_TYPE_HIDDEN = 0x10000000;
  static constexpr std::int32_t kDatedBits = FOLDER_TYPE_DATED_DAY | FOLDER_TYPE_DATED_MONTH | FOLDER_TYPE_DATED_YEAR;
  static constexpr int kTextSize = 256;

  VFolderHandle hFolder;            // -1: none
  char Name[kTextSize] = {};        // blanks at both ends removed
  std::int32_t SubFolderCount = 0;  // clamped to the 32-bit range
  std::int32_t Type = 0;            // the row's Type, plus FOLDER_TYPE_OWN_SECURITY
  VFolderHandle hParentFolder{0};   // the home parent; -1 for the root
  std::int32_t DocCount = 0;        // clamped to the 32-bit range
  std::int32_t DocCountLimit = 0;
  std::int32_t hAuthor = 0;
  char ShortComment[kTextSize] = {};
  TIMESTAMP_STRUCT Created{};
  std::int32_t hSecurity = 0;  // its own class; 0 inherits

  std::int32_t GetSecurityHandle() const { return hSecurity; }
  bool IsDated() const { return (Type & kDatedBits) != 0; }
  bool KeepsRegNum() const { return (Type & FOLDER_TYPE_REGNUM) != 0; }

  // The list element for a user; `hasWorkingDir` adds 0x80 to its type.
  void ExportFolderStruct(FolderStruct& out, bool hasWorkingDir) const;
  void SetName(const char* text);
  void SetShortComment(const char* text);
};
