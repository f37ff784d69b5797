/*
 * Reads and extends the identity file of a storage root. Read opens the file, reads at most one
 * byte more than kMaxSize so that an oversized file is recognised, then parses it line by line,
 * skipping blank and '#' lines and refusing any other line that is not an identity. Add calls
 * Read, stops at once when the identity is already listed, and otherwise writes the header and
 * every identity to a ".new" file beside the old one, syncs it and renames it over the old one.
 * Any failure removes that temporary file.
 */
#include "store/VStorageRootIdentity.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/FileUtils.h"
#include "platform/VFileStream.h"
#include "store/VArchiveIdentity.h"

namespace {

// Written at the top of every file Add makes; Read skips these lines as comments.
const char kHeader[] =
    "# The identity of the Dokara archive whose stored files this folder holds.\n"
    "# The server checks it at every start: do not change or remove it.\n";

// The name is appended as is, so `root` must end in '/': "/srv/store/" gives
// "/srv/store/dokara-archive.id".
std::string FilePath(const std::string& root) {
  return root + VStorageRootIdentity::kFileName;
}

}  // namespace

VStorageRootIdentity::State VStorageRootIdentity::Read(const std::string& root, std::vector<std::string>& identities,
                                                       std::string& why, int* fault) {
  // Cleared first, so every return other than a failure that sets them leaves an empty list and a
  // fault of 0.
  identities.clear();
  if (fault) *fault = 0;
  const std::string path = FilePath(root);
  VFileStream file;
  if (!file.OpenRead(path)) {
    // errno is taken straight after the failed open. Only ENOENT means absent; any other error,
    // such as a want of rights, is unreadable with `fault` set.
    const int error = errno;
    if (error == ENOENT) return State::kAbsent;
    if (fault) *fault = error;
    why = path + ": " + std::strerror(error);
    return State::kUnreadable;
  }
  // One byte more than allowed: filling all of it proves the file is too long without reading the
  // rest. A 4097-byte file fills the buffer and is refused; a 4096-byte file ends with a read of
  // 0.
  std::string content(kMaxSize + 1, '\0');
  size_t length = 0;
  // Read may return fewer bytes than asked, so it is called until the buffer is full or the file
  // ends.
  while (length < content.size()) {
    const long n = file.Read(content.data() + length, content.size() - length);
    if (n < 0) {
      if (fault) *fault = file.Error();
      why = path + ": " + std::strerror(file.Error());
      return State::kUnreadable;
    }
    if (n == 0) break;
    length += static_cast<size_t>(n);
  }
  if (length > kMaxSize) {
    why = path + ": больше " + std::to_string(kMaxSize) + " байт, это не файл идентификатора архива";
    return State::kUnreadable;
  }
  // Trimmed to what was read, so the unused zero bytes do not become a line.
  content.resize(length);
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    // A file saved with CR LF line ends parses like one with LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (!VArchiveIdentity::IsIdentity(line)) {
      // No partial list is left beside kUnreadable.
      identities.clear();
      // Only the first 64 characters of the line are quoted, which keeps the message short.
      why = path + ": строка \"" + line.substr(0, 64) + "\" не идентификатор архива";
      return State::kUnreadable;
    }
    identities.push_back(line);
  }
  return State::kRead;
}

bool VStorageRootIdentity::Add(const std::string& root, const std::string& identity, std::string& why) {
  std::vector<std::string> identities;
  // An unreadable file is never overwritten; Read's `why` is passed on.
  switch (Read(root, identities, why)) {
    case State::kUnreadable:
      return false;
    case State::kRead:
      // Already listed: true, and nothing is written.
      for (const std::string& known : identities)
        if (known == identity) return true;
      break;
    case State::kAbsent:
      break;
  }
  identities.push_back(identity);
  // The file is rebuilt whole, so comment lines other than the header are not kept.
  std::string content = kHeader;
  for (const std::string& known : identities) content += known + "\n";

  const std::string path = FilePath(root);
  const std::string temp = path + ".new";
  // A ".new" file left by an earlier Add that was cut off is removed before a new one is made.
  RemoveFile(temp.c_str());  // what a crash left
  VFileStream file;
  // Create, write and sync are chained: the first one to fail stops the rest, and its error is
  // kept.
  bool written = file.CreateNew(temp) && file.Write(content.data(), content.size()) && file.Sync();
  int error = written ? 0 : file.Error();
  // Close is always called, but its failure counts only when all earlier steps succeeded, so the
  // first error is the one reported.
  if (!file.Close() && written) {
    written = false;
    error = file.Error();
  }
  // The rename happens only after the data was synced; its error is taken from errno.
  if (written && !RenameFlushedFileDurably(temp.c_str(), path.c_str())) {
    written = false;
    error = errno;
  }
  if (written) return true;
  why = path + ": " + std::strerror(error);
  // On any failure the temporary file goes, and the old file stays alone.
  RemoveFile(temp.c_str());
  return false;
}
