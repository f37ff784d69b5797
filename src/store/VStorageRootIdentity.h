#pragma once
// VStorageRootIdentity: the identity file of a storage root (the main
// document folder or a volume's root): "dokara-archive.id" in the root's
// folder, naming the archives whose files the root holds, one identity
// (VArchiveIdentity) a line; lines that begin with '#' are comments. It is
// written when the root is first used, so that at the next start an empty
// folder (an unmounted volume's mount point) or another archive's folder
// found in its place can be told from it.
//
// A file is read only up to kMaxSize bytes; a longer one, or one with a
// line that is neither an identity nor a comment, is not an identity file
// and is refused as unreadable. Add writes the whole new file beside the
// old one, flushes it and moves it over, so a crash or a full disk leaves
// the old file or the new one, never a part; what a failed write left
// beside it goes. Writes go through VFileStream (its write fault reaches
// them).
//
// Stateless; any thread (a root's file is written only at start-up, before
// any writer of stored files exists).
#include <string>
#include <vector>

class VStorageRootIdentity {
 public:
  static constexpr const char* kFileName = "dokara-archive.id";
  static constexpr size_t kMaxSize = 4096;

  enum class State {
    kAbsent,     // the root has no identity file
    kRead,       // read: `identities` holds what it names
    kUnreadable  // there, but not readable as an identity file (`why`)
  };
  // The identity file of `root` (a POSIX folder ending in '/'). `fault`,
  // when given, gets the system's error of an open or read that failed (0
  // otherwise), so that a want of rights is told from a wrong file.
  static State Read(const std::string& root, std::vector<std::string>& identities, std::string& why,
                    int* fault = nullptr);
  // Adds `identity` to the file of `root` (made when missing); false, with
  // `why`, when it could not be written. Nothing is written when the file
  // names it already.
  static bool Add(const std::string& root, const std::string& identity, std::string& why);
};
