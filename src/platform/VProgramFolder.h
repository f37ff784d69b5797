#pragma once
// VProgramFolder: the folder of the running program file, where the server keeps
// what ships beside it (the encryption library, the pipe directory by default).
// Stateless; any thread may call it.

#include <string>

class VProgramFolder {
 public:
  // Absolute path without a trailing slash; "." when the system cannot tell.
  static std::string Path();
};
