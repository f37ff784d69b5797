// File tests, whole-file reads and writes, comparison, removal, secure
// deletion, links and free space: the server's only door to these
// file-system calls.
//
// Paths are POSIX paths. Every function is free of state and may run on any
// thread at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// True when the path is not empty, names an existing file that can be opened
// for reading, and is not a directory.
bool FileExists(const char* path);
// True when the path is not empty and names something that is not a
// directory; one system call, the file is not opened.
bool PathIsFile(const char* path);

// The whole content of a file, byte for byte; false when it cannot be opened
// or a read fails.
bool ReadWholeFile(const char* path, std::string& content);

// Reads the file from its start in blocks of at most `blockSize` bytes and
// hands each to `block`; false when it cannot be opened or a read fails.
bool ReadFileBlocks(const char* path, size_t blockSize,
                    const std::function<void(const unsigned char* data, size_t length)>& block);

// Creates the file or empties it, then writes `content`; false on any
// failure.
bool WriteWholeFile(const char* path, const std::string& content);

// Removes a file or a symbolic link; true when it is gone, also when it was
// not there.
bool RemoveFile(const char* path);
// The size of a regular file; false when there is no such file.
bool GetFileSize(const char* path, uint64_t& size);
// Moves `from` over `to` in the same folder so that, after a crash, `to` is
// either what it was or the whole of `from`: `from` is flushed to the disk,
// renamed, and the folder flushed. False on failure (errno tells why).
bool ReplaceFileDurably(const char* from, const char* to);
// The same for a `from` its writer has flushed already: only the rename and
// the folder's flush remain.
bool RenameFlushedFileDurably(const char* from, const char* to);
// Moves `from` to `to` only when no file is named `to`: false with errno
// EEXIST when one is, so a name another caller took is never overwritten.
bool RenameNoReplace(const char* from, const char* to);
// RenameNoReplace of a flushed `from`, then the folder's flush.
bool RenameFlushedFileNoReplace(const char* from, const char* to);

// Takes the group's and others' permissions off the file `path` names (a
// symbolic link's target), by its path: the file is never opened, so no
// lock another library holds on it through this process is disturbed.
// True when the file is missing or private afterwards; `before` then holds
// its permission bits as they were (0 when missing) and `changed` whether
// they were changed. False, with errno telling why, when they could not be.
bool MakeOwnerOnly(const char* path, unsigned& before, bool& changed);

// Makes `link` a symbolic link holding `target`; false on failure, with
// errno telling why.
bool CreateSymlink(const char* target, const char* link);

// Compares two files. False when either cannot be opened or a read fails;
// otherwise true with `equal` telling whether lengths and contents match.
bool CompareFiles(const char* path1, const char* path2, bool& equal);

// Deletes a stored file: with `wipe`, WipeFile without a stop, and true
// when the file is gone; without, unlinks it.
bool DeleteFileSecure(const char* path, bool wipe);
// The start of the name a file takes while WipeFile wipes it.
inline constexpr char kWipeFilePrefix[] = "nuling_file_";
// How many bytes WipeFile writes at once: the 1024 random bytes of the
// overwrite repeated, so that large files go at the disk's pace.
inline constexpr size_t kWipeBlockBytes = size_t{1} << 20;

// The path the file `path` takes in its own folder while WipeFile wipes
// it: kWipeFilePrefix, a decimal number drawn from the file's name (FNV-1a)
// and the file's extension. Drawn from the name rather than at random, so
// that a wipe cut off (a crash, a stop) is found again from the name of
// the file it was.
std::string WipingPathOf(const std::string& path);

enum class WipeEnd {
  Gone,     // neither the file nor its wiping name is there any more
  Stopped,  // `stop` came: the file waits under its wiping name
  Failed,   // a name could not be deleted (errno tells why); it stays
};
// Removes `path` so that its content cannot be read back from the disk's
// free space: renames it to WipingPathOf(path) (never over another file;
// when the rename fails the file is deleted under its own name), writes
// 1024 random bytes over it again and again, kWipeBlockBytes at a time,
// until its old length is covered (it may grow to the next multiple of
// 1024), flushes it and deletes it. A write that fails (a full disk) ends
// the overwrite and the file is deleted all the same: its blocks hold
// nothing the disk did not have to find room for.
//
// A file already under the wiping name is a wipe cut off: with
// `finishCutOff` it is wiped and deleted first (also when `path` is gone);
// without, it is left alone (a file of another's that happens to be so
// named) and `path`, whose wiping name is taken, is deleted unwiped.
// `stop`, asked between two blocks, ends the call with Stopped, the file
// left under its wiping name for a later call to finish. A symbolic link
// or anything but a regular file under the wiping name is never written.
WipeEnd WipeFile(const std::string& path, bool finishCutOff, const std::function<bool()>& stop = {});

// Free bytes, less one, of the volume holding the path; 0 when the volume
// cannot be queried or has no free byte.
uint64_t GetFreeDiskSpace(const char* path);
// The free bytes of the volume holding the path, for the caller alone to
// judge; false when the volume cannot report them (a full volume is true
// with 0), so "cannot tell" never reads as "empty" or as "room".
bool QueryFreeDiskSpace(const char* path, uint64_t& freeBytes);

// Creates the file empty, failing when it exists already (so two callers,
// of this process or another, never both get one name); false on failure,
// with errno telling why.
bool CreateNewFile(const char* path);
