#pragma once
// VServerMemoryCache: the server's cache manager, VMemoryCache over the
// records of this server (folder records, user records, folder list
// elements, document version records). The process objects hold the one
// instance; the user store uses its user cache.
// Thread rules: those of VMemoryCache.
#include <cstdint>

#include "cache/VCacheFolderInfo.h"
#include "cache/VCacheDocumentInfo.h"
#include "cache/VMemoryCache.h"
#include "store/VCacheUserInfo.h"
#include "wire/FolderStruct.h"

struct VServerCacheRecords {
  using FolderInfo = VCacheFolderInfo;
  using UserInfo = VCacheUserInfo;
  using DocumentInfo = VCacheDocumentInfo;
  using FolderStruct = ::FolderStruct;
  static VFolderHandle FolderKey(const VCacheFolderInfo& record) { return record.hFolder; }
  static std::int32_t UserKey(const VCacheUserInfo& record) { return record.hUG; }
  static VDocumentHandle DocumentKey(const VCacheDocumentInfo& record) { return record.hDocument; }
  static std::int32_t VersionKey(const VCacheDocumentInfo& record) { return record.hSubVersion; }
  static void CompactStrings(VCacheDocumentInfo& record) { record.CompactStrings(); }
};

using VServerMemoryCache = VMemoryCache<VServerCacheRecords>;
