// File tests, comparison, secure deletion and free space: the server's only
// door to these file-system calls.
//
// Paths are POSIX paths. Every function is free of state and may run on any
// thread at once.
#pragma once

#include <cstdint>

// True when the path is not empty, names an existing file that can be opened
// for reading, and is not a directory.
bool FileExists(const char* path);

// Compares two files. False when either cannot be opened or a read fails;
// otherwise true with `equal` telling whether lengths and contents match.
bool CompareFiles(const char* path1, const char* path2, bool& equal);

// Deletes a stored file. With `wipe`, the file is first renamed in its own
// folder to "nuling_file_<random><ext>" and overwritten with random bytes over
// its old length (whole 1024-byte blocks), so its content cannot be read back
// from the disk's free space. Returns true when the file is gone.
bool DeleteFileSecure(const char* path, bool wipe);

// Free bytes, less one, of the volume holding the path; 0 when the volume
// cannot be queried or has no free byte.
uint64_t GetFreeDiskSpace(const char* path);
