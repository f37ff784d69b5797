// VVolumeFileLocator: finds a version's stored file for the indexing thread
// from its SubVersion row, through the storage path layer: the volume root
// (FileVolumePath; a share must be mounted) and the stored path below it,
// refused when it would leave its root. The re-coding comes from the
// document card (DocumentCodePage, and Type bit 0x1000 for DOS text).
//
// The versions store and the path layer must outlive the object. Any number
// of threads at once.
#pragma once

#include "background/VVersionFileLocator.h"

class VDocumentVersions;
class VStoragePaths;

class VVolumeFileLocator : public VVersionFileLocator {
 public:
  VVolumeFileLocator(VDocumentVersions& versions, const VStoragePaths& paths) : m_versions(versions), m_paths(paths) {}

  bool Locate(const VIndexedVersion& version, VVersionFile& file, std::string& why) override;

  static constexpr int32_t kDosTextFlag = 0x1000;

 private:
  VDocumentVersions& m_versions;
  const VStoragePaths& m_paths;
};
