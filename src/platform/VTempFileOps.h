#pragma once
// VTempFileOps: the file operations behind the private temporary copies of
// stored files: a private folder in the temporary folder, a copy that never
// replaces an existing file, making a copy writable, and removal.
// Failures are returned as false (callers treat a failed copy as "no copy").
//
// The temporary folder is the system's until the server names its own
// (UseFolder): there a private folder that a killed server left behind is
// found again at the next start and removed.
// Thread rules: safe from any thread; the folder is process-wide, guarded
// by a lock of its own.
#include <string>

class VTempFileOps {
 public:
  // The name of every private folder starts so.
  static constexpr const char* kPrivatePrefix = "dkcopy.";

  // The folder private folders are made in: the one UseFolder set, else the
  // system's ($TMPDIR when set, else /tmp).
  static std::string TempFolder();
  // Makes `folder` (created with mode 0700 when missing) the temporary
  // folder from now on, after removing the private folders left in it
  // (entries named kPrivatePrefix...; nothing else there is touched);
  // `removed` says how many went. False, and nothing changed, when the
  // folder cannot be made.
  static bool UseFolder(const std::string& folder, int& removed);
  // Makes `folder` the temporary folder as it stands: a job's own fresh
  // folder, perhaps reached through a descriptor ("/proc/self/fd/N").
  static void UseJobFolder(const std::string& folder);
  // The system's temporary folder again.
  static void UseSystemFolder();
  // Creates a new folder only this user can enter, under an unguessable
  // name in the temporary folder; its path, or "" on failure.
  static std::string MakePrivateFolder();
  // Copies source to target; fails when target exists (it is never
  // replaced) and removes a partial target on failure.
  static bool CopyNew(const std::string& source, const std::string& target);
  // Gives the file the normal permissions of a writable file of its owner.
  static bool MakeWritable(const std::string& path);
  // Removes a file; a file that is already gone is not an error.
  static bool RemoveFile(const std::string& path);
  // Removes a folder with everything in it, however deep, its folders given
  // their owner's rights back where they lack them, links removed and never
  // followed; a folder that is already gone is not an error.
  static bool RemoveTree(const std::string& path);
};
