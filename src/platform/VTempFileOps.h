#pragma once
// VTempFileOps: the file operations behind the private temporary copies of
// stored files: a private folder in the system's temporary folder, a copy
// that never replaces an existing file, making a copy writable, and removal.
// Failures are returned as false (callers treat a failed copy as "no copy").
// Thread rules: stateless; safe from any thread.
#include <string>

class VTempFileOps {
 public:
  // The system's temporary folder: $TMPDIR when set, else /tmp.
  static std::string TempFolder();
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
  // Removes a folder with everything in it; a folder that is already gone
  // is not an error.
  static bool RemoveTree(const std::string& path);
};
