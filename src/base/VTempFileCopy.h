#pragma once
// VTempFileCopy: a private copy of a stored file for an outside reader (text
// extraction, file statistics, recognition), alive as long as the object.
// The copy lives in a folder made for it alone in the system's temporary
// folder (no guessable name in a shared place), keeps the file's extension,
// and is writable even when the stored file is read-only. With an extension
// list, only files whose lower-case extension occurs in the list are copied;
// the others are read in place. A failed copy leaves both names empty.
// The object owns what it created and removes it on destruction; it is not
// copied. Thread rules: one thread at a time.
#include <string>

class VTempFileCopy {
 public:
  // extensionList: e.g. ".doc.xls.ppt", or null to copy every file.
  VTempFileCopy(const char* fileName, const char* extensionList);
  ~VTempFileCopy();
  VTempFileCopy(const VTempFileCopy&) = delete;
  VTempFileCopy& operator=(const VTempFileCopy&) = delete;

  // The file the reader is to read: the copy, the stored file itself when
  // no copy was wanted, or "" when the copy failed.
  const std::string& GetCopyPath() const { return m_copyPath; }
  // The reserved name (the copy without its extension), the stored file's
  // name when no copy was wanted, or "" when the copy failed.
  const std::string& GetTempName() const { return m_tempName; }
  // True when a copy was attempted.
  bool IsCopy() const { return m_isCopy; }

 private:
  std::string m_tempName;
  std::string m_copyPath;
  bool m_isCopy = false;
  std::string m_folder;  // the private folder, "" when none was made
};
