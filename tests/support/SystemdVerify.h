#pragma once
// systemd's own check of a unit file, for the tests of the units the server
// writes: `systemd-analyze verify`, where the tool is installed and works
// (CI machines may have no systemd running; the tool then may or may not
// work). Works() proves the tool on a unit with a wrong path, which a
// working tool reports; a test skips its systemd step, saying so, when it
// does not.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TempDir.h"

class SystemdVerify {
 public:
  // systemd-analyze verify on `unit`: its exit code (-1 when it could not
  // run) and what it said.
  static int Run(const std::string& unit, std::string& said) {
    const std::string out = unit + ".verify";
    const int status = std::system(("systemd-analyze verify '" + unit + "' >'" + out + "' 2>&1").c_str());
    said = TempDir::ReadFile(out);
    std::filesystem::remove(out);
    return WIFEXITED(status) && WEXITSTATUS(status) != 127 ? WEXITSTATUS(status) : -1;
  }
  // True when the tool is there and reports a unit whose program is not
  // where it says; else `why` says why its step is skipped.
  static bool Works(std::string& why) {
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) {
      why = "systemd-analyze is not installed: its step is skipped";
      return false;
    }
    TempDir dir("dksrv-verify");
    const std::string unit = dir.File("dokara-probe.service");
    TempDir::WriteFile(unit, "[Service]\nType=notify\nExecStart=" + dir.File("no such program") + "\n");
    std::string said;
    const int code = Run(unit, said);
    if (code <= 0 && said.find("dokara-probe.service") == std::string::npos) {
      why = "systemd-analyze verify does not work here (it passed a unit whose program is missing): its step is "
            "skipped. It said: " + said;
      return false;
    }
    return true;
  }
  // True when the unit passes: exit code 0 and not one word about it.
  static bool Passes(const std::string& unit, std::string& said) {
    const std::string name = std::filesystem::path(unit).filename().string();
    return Run(unit, said) == 0 && said.find(name) == std::string::npos;
  }
};
