#pragma once
// VWorkingDir: a user's working directory for a folder or document
// (260 bytes, sent raw): the type the client set and the path; an empty path
// means there is none. The working-directory caches keep these values.
// A plain packed value; thread rules: none of its own.
#include <cstddef>
#include <cstdint>
#include <string>

class VIO;

#pragma pack(push, 1)
struct VWorkingDir {
  // SetPath keeps at most this many characters of a path.
  static constexpr size_t kMaxPathChars = 254;

  int32_t Type = 0;
  char path[256] = {};

  // Copies are the 260 bytes as they stand (the record stays a plain image
  // for the raw transfers and the caches); paths enter through SetPath.

  // Replaces the path by at most 254 characters of text (null: empty).
  void SetPath(const char* text);
  // The path, never read past the field.
  std::string GetPath() const;
  bool IsEmpty() const { return path[0] == '\0'; }

  // The 260 raw bytes; 0 or the stream's error code.
  uint32_t Put(VIO& io) const;
  uint32_t Get(VIO& io);
};
#pragma pack(pop)

static_assert(sizeof(VWorkingDir) == 260);
static_assert(offsetof(VWorkingDir, path) == 4);
