#pragma once
// VServerMemoryCache: the server's cache manager, VMemoryCache over the
// records of this server (folder records, user records, folder list
// elements; the document caches hold VDocumentRecordSlot until the document
// record exists). The process objects hold the one instance; the folder
// store sets its folder-parent loader, the user store uses its user cache.
// Thread rules: those of VMemoryCache.
#include <cstdint>

#include "cache/VCacheFolderInfo.h"
#include "cache/VDocumentRecordSlot.h"
#include "cache/VMemoryCache.h"
#include "store/VCacheUserInfo.h"
#include "wire/FolderStruct.h"

struct VServerCacheRecords {
  using FolderInfo = VCacheFolderInfo;
  using UserInfo = VCacheUserInfo;
  using DocumentInfo = VDocumentRecordSlot;
  using FolderStruct = ::FolderStruct;
  static VFolderHandle FolderKey(const VCacheFolderInfo& record) { return record.hFolder; }
  static std::int32_t UserKey(const VCacheUserInfo& record) { return record.hUG; }
  static VDocumentHandle DocumentKey(const VDocumentRecordSlot& record) { return record.hDocument; }
  static std::int32_t VersionKey(const VDocumentRecordSlot& record) { return record.hSubVersion; }
  static void CompactStrings(VDocumentRecordSlot&) {}
};

using VServerMemoryCache = VMemoryCache<VServerCacheRecords>;
