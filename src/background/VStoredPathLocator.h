// VStoredPathLocator: finds a version's stored file from its SubVersion row:
// the volume root (FileVolumePath) followed by the stored path
// (SubVersionFile), both written for Windows (backslashes, drive letters).
// A row without a volume root holds a path relative to the server folder
// when it contains "DKB\" or "DOCBASE\", else relative to the main document
// folder. The stored path must stay below its root: an absolute path, or
// one with a ".." part, is refused. The re-coding comes from the document
// card (DocumentCodePage, and Type bit 0x1000 for DOS text).
//
// `db` must outlive the object. One thread at a time.
#pragma once

#include <string>

#include "background/VVersionFileLocator.h"

class VDB;

class VStoredPathLocator : public VVersionFileLocator {
 public:
  // `serverDirectory` and `storageFolder` are absolute POSIX folders.
  VStoredPathLocator(VDB& db, std::string serverDirectory, std::string storageFolder)
      : m_db(db), m_serverDirectory(std::move(serverDirectory)), m_storageFolder(std::move(storageFolder)) {}

  bool Locate(const VIndexedVersion& version, VVersionFile& file, std::string& why) override;

  // The resolution rule alone: false, with `why` set, for a refused path.
  static bool Resolve(const std::string& volumePath, const std::string& storedPath, const std::string& serverDirectory,
                      const std::string& storageFolder, std::string& path, std::string& why);

  static constexpr int32_t kDosTextFlag = 0x1000;

 private:
  VDB& m_db;
  std::string m_serverDirectory;
  std::string m_storageFolder;
};
