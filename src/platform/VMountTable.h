#pragma once
// VMountTable: where the network shares that storage volumes name are
// mounted. A volume on a share ("\\host\share\folder\") is not connected by
// the server: the administrator mounts the share beforehand (cifs, smb3),
// and the server finds its mount point in the system's mount table, whose
// sources read "//host/share". Host and share names are compared without
// regard to case, as the network compares them.
//
// Reads the table on every call (mounts come and go); the table's file is
// "/proc/self/mounts" unless a test names another. Stateless beyond that
// name; any thread may call.
#include <string>

class VMountTable {
 public:
  static constexpr const char* kSystemTable = "/proc/self/mounts";

  explicit VMountTable(std::string tableFile = kSystemTable) : m_tableFile(std::move(tableFile)) {}

  // The mount point (ending in '/') of the share `host`/`share`; false when
  // the table cannot be read or the share is not mounted.
  bool FindShare(const std::string& host, const std::string& share, std::string& mountPoint) const;

  // Mount points as the table writes them: blanks, tabs, newlines and
  // backslashes as three octal digits after a backslash.
  static std::string Unescape(const std::string& field);

 private:
  std::string m_tableFile;
};
