// VVolumeFileLocator: finds a version's stored file for the indexing thread
// from its SubVersion row, through the storage path layer: the volume root
// (FileVolumePath; a share must be mounted) and the stored path below it,
// refused when it would leave its root. The re-coding comes from the
// document card (DocumentCodePage, and Type bit 0x1000 for DOS text).
//
// The database and the path layer must outlive the object. Any number of
// threads at once (each statement runs on the caller's connection).
#pragma once

#include "background/VVersionFileLocator.h"

class VDB;
class VStoragePaths;

class VVolumeFileLocator : public VVersionFileLocator {
 public:
  VVolumeFileLocator(VDB& db, const VStoragePaths& paths) : m_db(db), m_paths(paths) {}

  bool Locate(const VIndexedVersion& version, VVersionFile& file, std::string& why) override;

  static constexpr int32_t kDosTextFlag = 0x1000;

 private:
  VDB& m_db;
  const VStoragePaths& m_paths;
};
