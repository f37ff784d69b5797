#pragma once
// VArchiveIndexFolder: which folder holds the full-text index of one archive.
// An index belongs to the archive whose versions it holds: the archive's
// identity is written into its folder (the file "archive.id") when the folder
// is first used. A server switched to another archive (another database) in
// the same server folder finds the identity of the other one there and gets a
// folder of its own beside it ("<folder>-<8 hex digits of the identity>"), so
// neither archive ever searches, or removes entries from, the other's index;
// switched back, it finds its own index again as it left it.
//
// A folder without the file (an index made before identities were kept) is
// taken by the first archive that uses it.
//
// Stateless; any thread (two servers never share a server folder).
#include <string>

class VArchiveIndexFolder {
 public:
  // The name of the file that holds the identity.
  static constexpr const char* kIdentityFile = "archive.id";
  // The folder for `archive` given the setting's `folder` (absolute); the
  // folder is created and stamped when needed. Empty with `error` set when
  // no folder could be made or stamped.
  static std::string Choose(const std::string& folder, const std::string& archive, std::string& error);
  // The folder Choose would give `archive` now, neither made nor stamped
  // (the service's unit names it among the folders the server may write).
  static std::string Find(const std::string& folder, const std::string& archive);
};
