#pragma once
// FolderForUser: a folder as seen by one user (8 bytes: folder handle, user
// handle). Keys the subfolder lists, the folder document lists, the folder
// working directories and the folder-for-user lock table. A plain value.
#include <cstdint>

#include "cache/VKeyImage.h"
#include "wire/VFolderHandle.h"

struct FolderForUser {
  FolderForUser() = default;
  FolderForUser(const VFolderHandle& folder, std::int32_t user) : hFolder(folder), hUser(user) {}

  // Map order: the byte images (see VKeyImage); equal when all fields are.
  bool operator<(const FolderForUser& other) const {
    return VKeyImage::Less({hFolder.GetValue(), hUser}, {other.hFolder.GetValue(), other.hUser});
  }

  VFolderHandle hFolder;  // -1 when default-constructed
  std::int32_t hUser = 0;
};
static_assert(sizeof(FolderForUser) == 8);
