#include "platform/VProgramFolder.h"

#include <climits>
#include <unistd.h>

std::string VProgramFolder::Path() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  const std::string program(path, static_cast<size_t>(n));
  const std::string::size_type slash = program.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : program.substr(0, slash);
}
