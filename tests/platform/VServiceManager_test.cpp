// Paths in unit files, written as systemd reads them back.
#include "platform/VServiceManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/SystemdVerify.h"
#include "support/TempDir.h"

namespace {

TEST(UnitPaths, OnlyPathsAUnitFileCanCarryArePassed) {
  struct Case {
    const char* path;
    bool writable;
  } cases[] = {
      {"/srv/dokara", true},
      {"/srv/Dokara 3.0 %h \"x\" a\\b $HOME", true},
      {"/srv/\xd0\x94\xd0\xbe\xd0\xba\xd0\xb0\xd1\x80\xd0\xb0", true},  // Cyrillic in UTF-8
      {"/srv/\xf0\x9f\x93\x81", true},                                  // four bytes
      {"/srv/a\nExecStartPre=/bin/sh", false},                           // a line of its own
      {"/srv/a\tb", false},
      {"/srv/a\\", false},  // the line parser would join the next line
      {"/srv/a ", false},   // trailing white space is dropped
      {"", false},
      {"/srv/\xc4\xee\xea", false},       // Windows-1251
      {"/srv/\xc0\x80", false},           // an overlong form
      {"/srv/\xed\xa0\x80", false},       // a surrogate
      {"/srv/\xf4\x90\x80\x80", false},   // past U+10FFFF
      {"/srv/\xe2\x82", false},           // cut short
      // systemd takes only absolute, normalised paths: a value that starts
      // otherwise means something else to it ('-' ignore if missing, '~'
      // home), or is trimmed.
      {"srv/a", false},
      {" /srv/a", false},
      {"-/srv/a", false},
      {"~", false},
      {"/srv/a/../b", false},
      {"/srv/a/..", false},
      {"/srv/a..b/c.. d", true},
  };
  for (const Case& c : cases) EXPECT_EQ(VServiceManager::CanWritePath(c.path), c.writable) << c.path;
  // systemd runs no program whose path holds a quote or a backslash.
  EXPECT_TRUE(VServiceManager::CanRunProgramAt("/srv/Dokara 3.0 %h $HOME/dksrv"));
  for (const char* path : {"/srv/a\"b/dksrv", "/srv/a'b/dksrv", "/srv/a\\b/dksrv", "/srv/a\n/dksrv"})
    EXPECT_FALSE(VServiceManager::CanRunProgramAt(path)) << path;
}

TEST(UnitPaths, QuotingKeepsSpacesQuotesBackslashesAndPercentSignsLiteral) {
  EXPECT_EQ(VServiceManager::QuotedPath("/srv/a b"), "\"/srv/a b\"");
  EXPECT_EQ(VServiceManager::QuotedPath("/srv/%h \"q\" a\\b", "-"), "\"-/srv/%%h \\\"q\\\" a\\\\b\"");
  EXPECT_EQ(VServiceManager::LiteralPath("/srv/a b %i"), "/srv/a b %%i");
}

// systemd itself reads the quoted paths back: it runs a program only at the
// path it read, so a program in a folder with spaces and '%' must be found;
// and it says so for any setting it cannot parse, the folders with quotes
// and backslashes among them.
TEST(UnitPaths, SystemdReadsTheQuotedPathsBackWhereItsToolWorks) {
  std::string why;
  if (!SystemdVerify::Works(why)) {
    std::printf("%s\n", why.c_str());
    return;
  }
  TempDir dir;
  const std::string folder = dir.File("Dokara 3.0 %h");
  const std::string data = dir.File("data \"q\" 'a\\b' %i");
  std::filesystem::create_directories(folder);
  const std::string program = folder + "/dksrv";
  TempDir::WriteFile(program, "#!/bin/sh\nexit 0\n");
  ::chmod(program.c_str(), 0755);
  const std::string unit = dir.File("dokara-test.service");
  const auto write = [&](const std::string& execStart) {
    TempDir::WriteFile(unit, "[Unit]\nDescription=test\nRequiresMountsFor=" + VServiceManager::QuotedPath(data) +
                                 " " + VServiceManager::QuotedPath(folder) +
                                 "\n\n[Service]\nType=notify\nExecStart=" + execStart +
                                 "\nWorkingDirectory=" + VServiceManager::LiteralPath(folder) +
                                 "\nReadWritePaths=" + VServiceManager::QuotedPath(folder) + " " +
                                 VServiceManager::QuotedPath(data, "-") + "\n");
  };
  std::string said;
  write(program);  // unquoted: systemd looks for another program
  EXPECT_FALSE(SystemdVerify::Passes(unit, said)) << said;
  write(VServiceManager::QuotedPath(program));
  EXPECT_TRUE(SystemdVerify::Passes(unit, said)) << said;
}

}  // namespace
