// Which program files of a server folder another account than root may
// change: the files root runs and the service loads code, SQL and texts from.
#include "server/VProgramFiles.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "support/TempDir.h"

namespace {

constexpr uid_t kOther = 65534;  // nobody: an account that is not root
constexpr gid_t kOtherGroup = 65534;

// A server folder as an install leaves it: the programs, a script, a plug-in
// and a message file root's, the folder root's with the account's group and
// the sticky bit, the data the account's.
struct InstalledFolder {
  TempDir top;
  std::string folder = top.File("server");
  InstalledFolder() {
    namespace fs = std::filesystem;
    fs::create_directories(folder + "/SQL");
    fs::create_directories(folder + "/IndexDll");
    fs::create_directories(folder + "/FREngine/Bin");
    for (const char* file : {"dksrv", "dkextract", "libdkscram.so", "errmsg.ini", "SQL/MDB_Init.sql",
                             "IndexDll/pdf.so", "FREngine/Bin/libFREngine.so"})
      TempDir::WriteFile(folder + "/" + file, "x");
    ::chmod((folder + "/dksrv").c_str(), 0755);
    for (const char* data : {"main.mdb", "registry.reg", "main.slg", "IndexDll/IndexDll.log"}) {
      TempDir::WriteFile(folder + "/" + data, "");
      EXPECT_EQ(::chown((folder + "/" + data).c_str(), kOther, kOtherGroup), 0);
    }
    fs::create_directories(folder + "/DOCBASE");
    EXPECT_EQ(::chown((folder + "/DOCBASE").c_str(), kOther, kOtherGroup), 0);
    EXPECT_EQ(::chown(folder.c_str(), 0, kOtherGroup), 0);
    EXPECT_EQ(::chmod(folder.c_str(), 01770), 0);
  }
};

TEST(ProgramFiles, AFileOrFolderAnotherAccountMayChangeIsFoundAndNamed) {
  if (getuid() != 0) GTEST_SKIP() << "gives files to another account: needs root";
  struct Case {
    const char* name;
    const char* entry;  // relative to the server folder; "" the folder itself
    std::function<void(const std::string&)> expose;
    const char* who;  // the start of what is said; null: nothing found
  } cases[] = {
      {"as installed", "", [](const std::string&) {}, nullptr},
      {"a program the account owns", "dksrv", [](const std::string& p) { ::chown(p.c_str(), kOther, 0); },
       "владелец nobody"},
      {"a library its group may write", "libdkscram.so",
       [](const std::string& p) {
         ::chown(p.c_str(), 0, kOtherGroup);
         ::chmod(p.c_str(), 0664);
       },
       "запись разрешена группе"},
      {"root's own group may write", "errmsg.ini",
       [](const std::string& p) {
         ::chown(p.c_str(), 0, 0);
         ::chmod(p.c_str(), 0664);
       },
       nullptr},
      {"a script everyone may write", "SQL/MDB_Init.sql", [](const std::string& p) { ::chmod(p.c_str(), 0666); },
       "запись разрешена всем"},
      // A folder others may write lets them add a plug-in or swap a script,
      // sticky bit or not.
      {"a plug-in folder everyone may write", "IndexDll", [](const std::string& p) { ::chmod(p.c_str(), 01777); },
       "запись разрешена всем"},
      {"the engine's folder", "FREngine/Bin", [](const std::string& p) { ::chown(p.c_str(), kOther, 0); },
       "владелец nobody"},
      // Without the sticky bit the account's group could rename root's files.
      {"the server folder without the sticky bit", "", [](const std::string& p) { ::chmod(p.c_str(), 0770); },
       "запись разрешена группе"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstalledFolder f;
    const std::string entry = *c.entry ? f.folder + "/" + c.entry : f.folder;
    c.expose(entry);
    std::string path, who;
    const bool rootsAlone = VProgramFiles::OnlyRootMayChange(f.folder, path, who);
    EXPECT_EQ(rootsAlone, c.who == nullptr) << path << ": " << who;
    if (c.who == nullptr) continue;
    EXPECT_EQ(path, entry);
    EXPECT_EQ(who.rfind(c.who, 0), 0u) << who;
  }
}

// A link is judged by what it names and the folders above that.
TEST(ProgramFiles, ALinkedLibraryIsJudgedWhereItLies) {
  if (getuid() != 0) GTEST_SKIP() << "gives files to another account: needs root";
  InstalledFolder f;
  const std::string elsewhere = f.top.File("elsewhere");
  std::filesystem::create_directories(elsewhere);
  TempDir::WriteFile(elsewhere + "/libserialn.so", "x");
  std::filesystem::create_symlink(elsewhere + "/libserialn.so", f.folder + "/libserialn.so");
  std::string path, who;
  EXPECT_TRUE(VProgramFiles::OnlyRootMayChange(f.folder, path, who)) << path << ": " << who;
  // The folder that holds it is the account's: it may swap the library.
  ASSERT_EQ(::chown(elsewhere.c_str(), kOther, kOtherGroup), 0);
  EXPECT_FALSE(VProgramFiles::OnlyRootMayChange(f.folder, path, who));
  EXPECT_EQ(path, elsewhere);
}

TEST(ProgramFiles, WithinComparesWholeComponents) {
  EXPECT_TRUE(VProgramFiles::IsWithin("/srv/dokara", "/srv/dokara"));
  EXPECT_TRUE(VProgramFiles::IsWithin("/srv/dokara/DOCBASE", "/srv/dokara"));
  EXPECT_TRUE(VProgramFiles::IsWithin("/srv", "/"));
  EXPECT_FALSE(VProgramFiles::IsWithin("/srv/dokara2", "/srv/dokara"));
  EXPECT_FALSE(VProgramFiles::IsWithin("/srv", "/srv/dokara"));
}


// A missing code folder the account makes as a link to a folder of root's
// (in place at the start, or swapped in and out at every step while the
// install runs) leads the install's change of owners and modes nowhere:
// nothing there changes, while root's program files get the group's read.
TEST(ProgramFiles, TheGroupsReadReachesNoFolderALinkLeadsTo) {
  if (getuid() != 0) GTEST_SKIP() << "changes owners: needs root";
  InstalledFolder f;
  const std::string outside = f.top.File("root-only");
  std::filesystem::create_directories(outside + "/inner");
  for (const char* file : {"/secret", "/inner/secret"}) {
    TempDir::WriteFile(outside + file, "s");
    ASSERT_EQ(::chmod((outside + file).c_str(), 0600), 0);
  }
  ASSERT_EQ(::chmod(outside.c_str(), 0700), 0);
  const std::string before = TempDir::Statuses(outside);
  std::filesystem::remove_all(f.folder + "/FREngine");
  const std::string engine = f.folder + "/FREngine";
  ASSERT_EQ(::symlink(outside.c_str(), engine.c_str()), 0);
  ASSERT_EQ(::lchown(engine.c_str(), kOther, kOtherGroup), 0);

  std::string failed;
  EXPECT_TRUE(VProgramFiles::LetGroupRead(f.folder, kOtherGroup, failed)) << failed;
  EXPECT_EQ(TempDir::Statuses(outside), before);
  const std::vector<std::string> listed = VProgramFiles::List(f.folder);
  EXPECT_TRUE(std::find(listed.begin(), listed.end(), engine) != listed.end());
  for (const std::string& entry : listed) EXPECT_EQ(entry.find(engine + "/"), std::string::npos) << entry;
  struct stat st {};
  ASSERT_EQ(::stat((f.folder + "/SQL/MDB_Init.sql").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, kOtherGroup);
  EXPECT_NE(st.st_mode & S_IRGRP, 0u);
  EXPECT_EQ(st.st_mode & S_IWGRP, 0u);

  ASSERT_EQ(::unlink(engine.c_str()), 0);
  const pid_t swapper = ::fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    if (::setgid(kOtherGroup) != 0 || ::setuid(kOther) != 0) _exit(1);
    for (;;) {
      ::symlink(outside.c_str(), engine.c_str());
      ::unlink(engine.c_str());
    }
  }
  for (int round = 0; round < 300; ++round) {
    VProgramFiles::LetGroupRead(f.folder, kOtherGroup, failed);
    VProgramFiles::List(f.folder);
  }
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  EXPECT_EQ(TempDir::Statuses(outside), before);
}

}  // namespace
