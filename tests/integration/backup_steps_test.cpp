// The README's backup and restore, run as an operator runs them on a default
// SQLite install: the steps are read from the README itself (its section
// "Backing up and restoring"), their PostgreSQL lines left out, and run
// with bash under the usual umask 022, stopping at the first step that
// fails, as a nightly script with `set -e` does. The backup of a running
// server ends with exit code 0 and every copy is root's alone; the restore
// ends with exit code 0, puts back private files, and the server started on
// them serves the archive while another local user reads nothing of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/VPaths.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"

namespace {

namespace fs = std::filesystem;

const std::string kBackupReady = ServerProcess::Utf8("Инициализация сервера завершена успешно.");

// The ```sh blocks of the README's section `heading`, in their order.
std::vector<std::string> ReadmeSectionBlocks(const std::string& heading) {
  std::ifstream readme(DKSRV_SOURCE_DIR "/README.md");
  std::vector<std::string> blocks;
  std::string line, block;
  bool inSection = false, inBlock = false;
  while (std::getline(readme, line)) {
    if (line.rfind("## ", 0) == 0) inSection = line == heading;
    if (!inSection) continue;
    if (!inBlock && line == "```sh") {
      inBlock = true;
      block.clear();
    } else if (inBlock && line == "```") {
      inBlock = false;
      blocks.push_back(block);
    } else if (inBlock) {
      block += line + "\n";
    }
  }
  return blocks;
}

// The one block that holds `mark`; empty when none or several do.
std::string ReadmeBlockWith(const std::vector<std::string>& blocks, const std::string& mark) {
  std::string found;
  int count = 0;
  for (const std::string& b : blocks) {
    if (b.find(mark) != std::string::npos) {
      found = b;
      ++count;
    }
  }
  return count == 1 ? found : std::string();
}

// The block's lines for SQLite, with `/backup` standing for `backupDir`:
// the lines that run PostgreSQL's tools or the switching script are the
// other database's, and the server's start is the test's own.
std::string ReadmeSqliteSteps(const std::string& block, const std::string& backupDir) {
  std::istringstream in(block);
  std::string line, steps;
  while (std::getline(in, line)) {
    if (line.find("-u postgres") != std::string::npos || line.find("use-database.sh") != std::string::npos ||
        line.find("./dksrv") != std::string::npos)
      continue;
    for (size_t at = 0; (at = line.find("/backup", at)) != std::string::npos; at += backupDir.size())
      line.replace(at, 7, backupDir);
    steps += line + "\n";
  }
  return steps;
}

// Runs `steps` with bash in `top` under the usual umask, stopping at the
// first failure; the exit code, and what they printed into `log`.
int RunReadmeSteps(const std::string& top, const std::string& steps, std::string& log) {
  const std::string script = top + "/steps.sh";
  TempDir::WriteFile(script, "umask 022\nset -e\n" + steps);
  const std::string output = top + "/steps.log";
  const int status = std::system(("cd '" + top + "' && bash steps.sh >steps.log 2>&1").c_str());
  log = "steps:\n" + steps + "output:\n" + TempDir::ReadFile(output);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Everything below `path` (itself included) that its group or others may
// use, with its mode; symbolic links aside.
std::string OpenToOthers(const fs::path& path) {
  std::string open;
  auto check = [&open](const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
    if ((st.st_mode & 077) != 0) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      open += p.string() + " " + mode + "\n";
    }
  };
  check(path);
  if (fs::is_directory(fs::symlink_status(path)))
    for (const auto& entry : fs::recursive_directory_iterator(path)) check(entry.path());
  return open;
}

TEST(BackupSteps, TheReadmesBackupAndRestoreSucceedOnADefaultInstallAndKeepTheArchivePrivate) {
  const std::vector<std::string> blocks = ReadmeSectionBlocks("## Backing up and restoring");
  const std::string makeFolder = ReadmeBlockWith(blocks, "mkdir -p /backup");
  const std::string backup = ReadmeBlockWith(blocks, ".backup /backup/main.mdb");
  const std::string restore = ReadmeBlockWith(blocks, "pg_restore");
  ASSERT_FALSE(makeFolder.empty());
  ASSERT_FALSE(backup.empty());
  ASSERT_FALSE(restore.empty());

  ServerProcess server;
  // The steps write into the folder's shipped files (the restore puts
  // errmsg.ini back): a copy of its own, not a link to the build's.
  const std::string texts = server.File("errmsg.ini");
  const std::string ownTexts = TempDir::ReadFile(texts);
  fs::remove(texts);
  TempDir::WriteFile(texts, ownTexts);
  ::chmod(texts.c_str(), 0644);
  // The top of the source tree, as the steps expect it: the folder that
  // holds `server/`.
  TempDir top("dksrv-top");
  fs::create_directory_symlink(server.Folder(), top.File("server"));
  TempDir backupParent("dksrv-backup");
  const std::string backupDir = backupParent.File("backup");
  server.SetString("Security", "Administrator password", "Backed-up-5");
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.WaitForOutput(kBackupReady)) << server.Output();
  // A stored file, as a file copied in by other means has it: readable by all.
  fs::create_directories(server.File("DOCBASE/20240131"));
  TempDir::WriteFile(server.File("DOCBASE/20240131/report.1.doc"), "the report");
  ::chmod(server.File("DOCBASE/20240131/report.1.doc").c_str(), 0644);

  // The backup, while the server runs.
  std::string log;
  ASSERT_EQ(RunReadmeSteps(top.Path(), ReadmeSqliteSteps(makeFolder + backup, backupDir), log), 0) << log;
  for (const char* copied : {"main.mdb", "registry.reg", "errmsg.ini", "DOCBASE/20240131/report.1.doc"})
    EXPECT_TRUE(fs::exists(backupDir + "/" + copied)) << copied << "\n" << log;
  EXPECT_EQ(OpenToOthers(backupDir), "") << log;
  server.Signal(SIGTERM);
  ASSERT_EQ(server.WaitForExit(), 0) << server.Output();

  // The restore, onto a folder that lost the archive.
  for (const char* lost : {"main.mdb", "main.mdb-wal", "main.mdb-shm", "registry.reg", "DOCBASE"})
    fs::remove_all(server.File(lost));
  ASSERT_EQ(RunReadmeSteps(top.Path(), ReadmeSqliteSteps(restore, backupDir), log), 0) << log;
  for (const char* restored : {"main.mdb", "registry.reg", "errmsg.ini", "DOCBASE"})
    EXPECT_EQ(OpenToOthers(server.File(restored)), "") << restored << "\n" << log;
  EXPECT_EQ(TempDir::ReadFile(server.File("DOCBASE/20240131/report.1.doc")), "the report");

  // As an operator checks it: the server folder open to every user (as the
  // source tree is), the server running on the restored archive, and another
  // local user reading nothing of the database.
  ::chmod(server.Folder().c_str(), 0755);
  // Not given again: a server that made a new archive would take it and log in.
  server.SetString("Security", "Administrator password", "");
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.WaitForOutput(kBackupReady)) << server.Output();
  {
    auto client = WireClient::ConnectTcp(server.ShownTcpPort());
    EXPECT_TRUE(client->Login("Администратор", "Backed-up-5").Ok()) << "the restored archive's password";
  }
  for (const char* file : {"main.mdb", "main.mdb-wal", "main.mdb-shm"})
    EXPECT_EQ(OpenToOthers(server.File(file)), "") << file;
  if (getuid() == 0 && VPaths::Exists("/usr/sbin/runuser") && std::system("id nobody >/dev/null 2>&1") == 0) {
    const std::string read = "runuser -u nobody -- sqlite3 'file:" + server.File("main.mdb") +
                             "?mode=ro' 'SELECT Password FROM UserGroupInfo WHERE hUG=5' >/dev/null 2>&1";
    EXPECT_NE(std::system(read.c_str()), 0) << "another local user read the database";
  }
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitForExit(), 0) << server.Output();
}

}  // namespace
