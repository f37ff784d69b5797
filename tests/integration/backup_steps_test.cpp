// The README's backup and restore, run as an operator runs them on a default
// SQLite install: the steps are read from the README itself (its section
// "Backing up and restoring"), their PostgreSQL lines left out, and run
// with bash under the usual umask 022, stopping at the first step that
// fails, as a nightly script with `set -e` does. The backup of a running
// server ends with exit code 0 and every copy is root's alone; the restore
// ends with exit code 0, puts back private files, and the server started on
// them serves the archive while another local user reads nothing of it.
//
// The same backup lines while clients upload, replace and delete documents
// and the trash cleaner destroys them, on either database: each run ends
// with exit code 0, copies no unfinished upload, and every file the copied
// database names is in the copied storage folder with the bytes its row
// describes (its length and CRC, and its own document's content).
//
// The storage folders come from the settings file: a switched archive's
// backup and restore take its own "Docbase". copy_stored costs a file that
// vanishes mid-batch that file only, and fails on a disk that fills.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/FileCrc.h"
#include "db/VDBStatement.h"
#include "platform/FileUtils.h"
#include "platform/VPaths.h"
#include "store/VPendingFile.h"
#include "support/DocumentFileClient.h"
#include "support/ProgramOnDatabase.h"
#include "support/ReadmeBlocks.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "support/WireClient.h"
#include "wire/FolderStruct.h"
#include "wire/VCheckOutRequest.h"
#include "wire/VDocumentHandle.h"

namespace {

namespace fs = std::filesystem;

const std::string kBackupReady = ServerProcess::Utf8("Инициализация сервера завершена успешно.");

// The block's lines for one database, with `/backup` standing for
// `backupDir`: the lines of the other database are left out, and the
// server's start is the test's own. On SQLite the lines that run
// PostgreSQL's tools or the switching script are the other's; on PostgreSQL
// the SQLite copy is, and the dump of `dokara` as the user postgres becomes
// `pgDump`, the same dump of the test cluster's database.
std::string ReadmeSteps(const std::string& block, const std::string& backupDir, const std::string& pgDump = "") {
  const std::string readmeDump = "runuser -u postgres -- pg_dump -Fc dokara";
  std::istringstream in(block);
  std::string line, steps;
  while (std::getline(in, line)) {
    if (line.find("./dksrv") != std::string::npos) continue;
    if (pgDump.empty() && (line.find("-u postgres") != std::string::npos ||
                           line.find("use-database.sh") != std::string::npos))
      continue;
    if (!pgDump.empty() && line.rfind("sqlite3 ", 0) == 0) continue;
    if (const size_t dump = line.find(readmeDump); !pgDump.empty() && dump != std::string::npos)
      line.replace(dump, readmeDump.size(), pgDump);
    for (size_t at = 0; (at = line.find("/backup", at)) != std::string::npos; at += backupDir.size())
      line.replace(at, 7, backupDir);
    steps += line + "\n";
  }
  return steps;
}
std::string ReadmeSqliteSteps(const std::string& block, const std::string& backupDir) {
  return ReadmeSteps(block, backupDir);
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

// `text` as one word of the shell.
std::string ShellWord(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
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
  const std::string functions = ReadmeBlockWith(blocks, "copy_stored() {");
  const std::string makeFolder = ReadmeBlockWith(blocks, "mkdir -p /backup");
  const std::string backup = ReadmeBlockWith(blocks, ".backup /backup/main.mdb");
  const std::string restore = ReadmeBlockWith(blocks, "pg_restore");
  ASSERT_FALSE(functions.empty());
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
  ASSERT_EQ(RunReadmeSteps(top.Path(), ReadmeSqliteSteps(functions + makeFolder + backup, backupDir), log), 0)
      << log;
  for (const char* copied : {"main.mdb", "registry.reg", "errmsg.ini", "DOCBASE/20240131/report.1.doc"})
    EXPECT_TRUE(fs::exists(backupDir + "/" + copied)) << copied << "\n" << log;
  EXPECT_EQ(OpenToOthers(backupDir), "") << log;
  server.Signal(SIGTERM);
  ASSERT_EQ(server.WaitForExit(), 0) << server.Output();

  // The restore, onto a folder that lost the archive.
  for (const char* lost : {"main.mdb", "main.mdb-wal", "main.mdb-shm", "registry.reg", "DOCBASE"})
    fs::remove_all(server.File(lost));
  ASSERT_EQ(RunReadmeSteps(top.Path(), ReadmeSqliteSteps(functions + restore, backupDir), log), 0) << log;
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

// The archive after the README's switch of databases stores into a
// "Docbase" of its own and a volume: the backup takes those folders (under
// the names the restore knows), and the restore puts them back there.
TEST(BackupSteps, TheStepsTakeAndPutBackTheFoldersTheSettingsName) {
  const std::vector<std::string> blocks = ReadmeSectionBlocks("## Backing up and restoring");
  const std::string functions = ReadmeBlockWith(blocks, "copy_stored() {");
  const std::string backup = ReadmeBlockWith(blocks, ".backup /backup/main.mdb");
  const std::string restore = ReadmeBlockWith(blocks, "pg_restore");
  ASSERT_FALSE(functions.empty());
  ASSERT_FALSE(backup.empty());
  ASSERT_FALSE(restore.empty());

  ServerProcess server;
  TempDir volumeParent("dksrv-volume");
  const std::string volume = volumeParent.File("volume1");
  fs::create_directories(volume);
  server.SetString("General", "Docbase", "DOCBASE-PG\\");
  server.SetDWORD("Volumes\\VOLUME01", "Volume Id", 1);
  server.SetString("Volumes\\VOLUME01", "Volume path", volume + "/");
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.WaitForOutput(kBackupReady)) << server.Output();
  server.Signal(SIGTERM);
  ASSERT_EQ(server.WaitForExit(), 0) << server.Output();
  // Another archive's folder beside it, which the backup leaves alone.
  fs::create_directories(server.File("DOCBASE/20240131"));
  TempDir::WriteFile(server.File("DOCBASE/20240131/other.1.doc"), "the other archive's");
  fs::create_directories(server.File("DOCBASE-PG/20240131"));
  TempDir::WriteFile(server.File("DOCBASE-PG/20240131/own.1.doc"), "the archive's own");
  fs::create_directories(volume + "/20240131");
  TempDir::WriteFile(volume + "/20240131/far.1.doc", "on the volume");

  TempDir top("dksrv-top");
  fs::create_directory_symlink(server.Folder(), top.File("server"));
  TempDir backupParent("dksrv-backup");
  const std::string backupDir = backupParent.File("backup");
  std::string log;
  ASSERT_EQ(RunReadmeSteps(top.Path(), ReadmeSqliteSteps("mkdir -p /backup\n" + functions + backup, backupDir), log),
            0)
      << log;
  EXPECT_EQ(TempDir::ReadFile(backupDir + "/DOCBASE/20240131/own.1.doc"), "the archive's own") << log;
  EXPECT_EQ(TempDir::ReadFile(backupDir + "/VOLUME01/20240131/far.1.doc"), "on the volume") << log;
  EXPECT_FALSE(fs::exists(backupDir + "/DOCBASE/20240131/other.1.doc")) << "the other archive's folder";

  fs::remove_all(server.File("DOCBASE-PG"));
  fs::remove_all(volume);
  ASSERT_EQ(RunReadmeSteps(top.Path(), ReadmeSqliteSteps(functions + restore, backupDir), log), 0) << log;
  EXPECT_EQ(TempDir::ReadFile(server.File("DOCBASE-PG/20240131/own.1.doc")), "the archive's own") << log;
  EXPECT_EQ(TempDir::ReadFile(volume + "/20240131/far.1.doc"), "on the volume") << log;
  EXPECT_EQ(OpenToOthers(volume), "") << log;
  // The restored archive starts on its folders.
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.WaitForOutput(kBackupReady)) << server.Output();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitForExit(), 0) << server.Output();
}

// copy_stored over a folder from which a file vanishes after `find` listed
// it: the step succeeds and `cp` runs once per batch, not once per file.
// Onto a disk that fills it fails; freed, the same step copies everything.
TEST(BackupSteps, CopyStoredCostsAVanishedFileThatFileOnlyAndFailsOnAFullDisk) {
  const std::string functions =
      ReadmeBlockWith(ReadmeSectionBlocks("## Backing up and restoring"), "copy_stored() {");
  ASSERT_FALSE(functions.empty());
  TempDir work("dksrv-copy");
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) {
    const std::string folder = work.File("from/2024013" + std::to_string(i % 3));
    fs::create_directories(folder);
    TempDir::WriteFile(folder + "/f" + std::to_string(i) + ".doc", std::string(1024, static_cast<char>('a' + i % 26)));
  }
  TempDir::WriteFile(work.File("from/20240130/half.doc") + VPendingFile::kSuffix, "unfinished");
  const std::string vanishing = work.File("from/20240131/f1.doc");
  // A `cp` that, the first time it runs, finds a file of its batch deleted.
  fs::create_directories(work.File("bin"));
  TempDir::WriteFile(work.File("bin/cp"),
                     "#!/bin/sh\necho run >>" + ShellWord(work.File("cp-runs")) + "\nrm -f " + ShellWord(vanishing) +
                         "\nexec /bin/cp \"$@\"\n");
  ::chmod(work.File("bin/cp").c_str(), 0755);
  const auto copy = [&](const std::string& to, std::string& log) {
    TempDir::WriteFile(work.File("copy.sh"), functions + "PATH=" + ShellWord(work.File("bin")) +
                                                  ":$PATH copy_stored from " + ShellWord(to) + "\n");
    const int status = std::system(("cd " + ShellWord(work.Path()) + " && bash copy.sh >copy.log 2>&1").c_str());
    log = TempDir::ReadFile(work.File("copy.log"));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const auto copied = [](const std::string& to) {
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(to))
      if (e.is_regular_file()) ++files;
    return files;
  };

  std::string log;
  ASSERT_EQ(copy(work.File("to"), log), 0) << log;
  EXPECT_EQ(copied(work.File("to")), kFiles - 1) << log;
  EXPECT_FALSE(fs::exists(work.File("to/20240131/f1.doc")));
  EXPECT_EQ(TempDir::ReadFile(work.File("to/20240132/f299.doc")), std::string(1024, static_cast<char>('a' + 299 % 26)));
  std::string runs = TempDir::ReadFile(work.File("cp-runs"));
  EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1) << "one batch, not a cp per file";

  // A disk that fills: a small file system of its own under the target.
  const std::string small = work.File("small");
  fs::create_directories(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small file system here (errno " << errno << ")";
  struct Unmount {
    std::string path;
    bool mounted = true;
    void Now() {
      if (mounted) umount2(path.c_str(), MNT_DETACH);
      mounted = false;
    }
    ~Unmount() { Now(); }
  } unmount{small};
  EXPECT_NE(copy(small + "/to", log), 0) << log;
  EXPECT_NE(log.find("No space left"), std::string::npos) << log;
  unmount.Now();  // room again
  ASSERT_EQ(copy(small + "/to", log), 0) << log;
  EXPECT_EQ(copied(small + "/to"), kFiles - 1) << log;
}

// The newest of the machine's PostgreSQL programs `name` (the test
// cluster's version: pg_dump refuses a newer server than itself).
std::string PgProgram(const std::string& name) {
  std::string newest;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string v = entry.path().filename().string();
    if (newest.empty() || std::atoi(v.c_str()) > std::atoi(newest.c_str())) newest = v;
  }
  return "/usr/lib/postgresql/" + newest + "/bin/" + name;
}

// Clients work while the README's backup runs, again and again, into fresh
// folders. One client keeps an upload half-sent the whole time, so an
// unfinished file lies in the storage folder at every run; the others store
// a new document's file after another, replace the file of a document of
// their own again and again (so a freed name would be given again at once),
// and delete every third new document, which the trash cleaner, passing
// every minute, destroys; so files appear, are replaced and are destroyed
// while the copy walks the folder.
class BackupUnderUploads : public ProgramOnDatabase {
 protected:
  static constexpr int kClients = 3;
  static constexpr int kPerClient = 2000;  // new documents for each client; more than it reaches
  static constexpr int32_t kFirst = 1000;
  static constexpr int32_t kHeldOpen = 900;
  static constexpr int32_t kReplaced = 950;  // + the client: the document it replaces the file of
  static constexpr int kRuns = 3;
  static constexpr int32_t kTrash = 4;
  static constexpr int kPassLimitMs = 180000;  // the cleaner's first pass comes a minute after the start

  // Edition `edition` of the file of `document`: it names both.
  static std::string Content(int32_t document, int edition) {
    const std::string tag = "d" + std::to_string(document) + "e" + std::to_string(edition) + ":";
    return tag + std::string(1000 + 37 * (document % 97) + 11 * (edition % 7), static_cast<char>('a' + document % 26));
  }

  // The rows of the database `copy` whose stored file is missing from
  // `storage`, or is not the file its row describes (its length, its CRC,
  // its document's content), one line each ("" when none); `rows` counts
  // the rows looked at.
  static std::string WrongFiles(VDB& copy, const std::string& storage, long& rows) {
    VDBStatement st(copy.GetConnection());
    st.Prepare("SELECT hDocument, SubVersionFile, SubVersionFileSize, FileCRC FROM SubVersion WHERE "
               "COALESCE(SubVersionFile,'')<>'' AND COALESCE(FileVolumePath,'')=''");
    long document = 0;
    char stored[512] = "";
    long size = 0;
    long crc = 0;
    st.BindCol(1, &document);
    st.BindCol(2, SQL_C_CHAR, stored, sizeof stored);
    st.BindCol(3, &size);
    st.BindCol(4, &crc);
    st.Execute();
    std::string wrong;
    rows = 0;
    while (st.Fetch() == 0) {
      ++rows;
      std::string relative = stored;
      for (char& c : relative) c = c == '\\' ? '/' : c;
      const std::string path = storage + "/" + relative;
      std::string content;
      uint32_t found = 0;
      if (!ReadWholeFile(path.c_str(), content)) {
        wrong += relative + ": missing\n";
      } else if (content.size() != static_cast<size_t>(size) || !ComputeFileCrc(path.c_str(), found) ||
                 found != static_cast<uint32_t>(crc)) {
        wrong += relative + ": not the file of its row (" + content.substr(0, 16) + ")\n";
      } else if (content.rfind("d" + std::to_string(document) + "e", 0) != 0) {
        wrong += relative + ": another document's file (" + content.substr(0, 16) + ")\n";
      }
    }
    return wrong;
  }
  static int32_t Send(WireClient& client, int32_t code, std::initializer_list<int32_t> values) {
    client.SendCode(code);
    for (int32_t value : values) client.IO().Put(value);
    const auto reply = client.ReadReply();
    return reply.Ok() ? 0 : reply.code;
  }
  static int32_t TrashDocuments(WireClient& client) {
    client.SendCode(107);
    client.IO().Put(kTrash);
    FolderStruct info;
    if (client.ReadReply().Ok()) client.IO().Get(info);
    return info.DocCount;
  }
};

TEST_P(BackupUnderUploads, TheReadmesBackupHoldsEveryFileItsDatabaseNamesWhileClientsReplaceAndDelete) {
  const std::vector<std::string> blocks = ReadmeSectionBlocks("## Backing up and restoring");
  const std::string functions = ReadmeBlockWith(blocks, "copy_stored() {");
  const std::string makeFolder = ReadmeBlockWith(blocks, "mkdir -p /backup");
  const std::string backup = ReadmeBlockWith(blocks, ".backup /backup/main.mdb");
  ASSERT_FALSE(functions.empty());
  ASSERT_FALSE(makeFolder.empty());
  ASSERT_FALSE(backup.empty());
  const bool file = GetParam().file;
  const std::string pgName = file ? "" : pg->Dsn();
  const std::string pgLogin = "-h 127.0.0.1 -p " + PgEnv("DKSRV_PG_PORT") + " -U " + ShellWord(PgEnv("DKSRV_PG_USER"));
  if (!file) {
    ASSERT_TRUE(VPaths::Exists(PgProgram("pg_dump"))) << PgProgram("pg_dump");
  }

  // The archive, and the documents the clients fill.
  server.SetDWORD("TrashCleaner", "Trash clean interval", 1);
  StartServer();
  StopServer();
  ASSERT_TRUE(Connect());
  const std::string last = std::to_string(kFirst + kClients * kPerClient - 1);
  const std::string numbers = "WITH RECURSIVE n(x) AS (SELECT " + std::to_string(kFirst) +
                              " UNION ALL SELECT x+1 FROM n WHERE x<" + last + ") ";
  Exec(numbers + "INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, Type, hParentFolder, "
                 "hSecurity) SELECT x, 0, 'b' || x, 0, 2, 0 FROM n");
  Exec(numbers + "INSERT INTO DocStruct (hFolder, hDocument, AsLink) SELECT 2, x, 0 FROM n");
  std::vector<int32_t> others{kHeldOpen};
  for (int c = 0; c < kClients; ++c) others.push_back(kReplaced + c);
  for (int32_t d : others) {
    Exec("INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, Type, hParentFolder, hSecurity) "
         "VALUES (" + std::to_string(d) + ", 0, 'r" + std::to_string(d) + "', 0, 2, 0)");
    Exec("INSERT INTO DocStruct (hFolder, hDocument, AsLink) VALUES (2, " + std::to_string(d) + ", 0)");
  }
  db.Done();
  StartServer();

  std::atomic<bool> stop{false};
  std::atomic<int> stored{0};
  std::atomic<int> replaced{0};
  std::atomic<int> deleted{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      try {
        auto client = WireClient::ConnectTcp(port);
        if (!client->Login("Администратор", "").Ok()) return;
        DocumentFileClient files(client->IO());
        const int32_t own = kReplaced + c;
        int edition = 1;
        if (!files.Upload(own, "r.bin", Content(own, edition), 512).Ok()) {
          ADD_FAILURE() << "client " << c << ": the first file of " << own;
          return;
        }
        VCheckOutRequest checkOut;
        checkOut.Key.SetDocument(VDocumentHandle(own), 0);
        client->SendCode(210);
        client->IO().Put(&checkOut, sizeof checkOut);
        if (!client->ReadReply().Ok()) {
          ADD_FAILURE() << "client " << c << ": the check-out of " << own;
          return;
        }
        for (int i = 0; !stop; ++i) {
          if (i < kPerClient) {
            const int32_t document = kFirst + c * kPerClient + i;
            if (files.Upload(document, "d" + std::to_string(document) + ".bin", Content(document, 1), 512).Ok())
              ++stored;
            if (i % 3 == 2 && Send(*client, 205, {-1, document - 1}) == 0) ++deleted;
          }
          // The same name each time, so a name freed is the next one given.
          const auto up = files.Upload(own, "r.bin", Content(own, edition + 1), 512, 1);
          if (up.Ok()) {
            ++edition;
            ++replaced;
          }
        }
      } catch (...) {
        ADD_FAILURE() << "client " << c << " lost its connection";
      }
    });
  }
  // Half of a file sent, the rest never: its unfinished file stays.
  auto holder = WireClient::ConnectTcp(port);
  ASSERT_TRUE(holder->Login("Администратор", "").Ok());
  DocumentFileClient held(holder->IO());
  held.Upload(kHeldOpen, "held.bin", std::string(1 << 16, 'h'), 1 << 12, 0, 1 << 15);
  const auto unfinished = [](const std::string& folder) {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
      if (e.path().string().ends_with(VPendingFile::kSuffix)) return true;
    return false;
  };
  ASSERT_TRUE(WaitFor([&] { return unfinished(server.File("DOCBASE")); }));
  ASSERT_TRUE(WaitFor([&] { return stored >= 300 && replaced >= 100; }, 10 * kEventLimitMs)) << server.Output();
  auto watcher = WireClient::ConnectTcp(port);
  ASSERT_TRUE(watcher->Login("Администратор", "").Ok());

  TempDir top("dksrv-top");
  fs::create_directory_symlink(server.Folder(), top.File("server"));
  TempDir backupParent("dksrv-backup");
  int storedBefore = 0;
  int replacedBefore = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    if (run == 1) {
      // The later runs while the trash cleaner destroys documents.
      ASSERT_TRUE(WaitFor(
          [&] {
            const int before = deleted;
            if (TrashDocuments(*watcher) < before) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return false;
          },
          kPassLimitMs))
          << server.Output();
      storedBefore = stored;
      replacedBefore = replaced;
    }
    const std::string backupDir = backupParent.File("backup" + std::to_string(run));
    const std::string pgDump = file ? "" : PgProgram("pg_dump") + " -Fc " + pgLogin + " " + pgName;
    const std::string login = file ? "" : "export PGPASSWORD=" + ShellWord(PgEnv("DKSRV_PG_PASSWORD")) + "\n";
    std::string log;
    ASSERT_EQ(RunReadmeSteps(top.Path(), login + ReadmeSteps(functions + makeFolder + backup, backupDir, pgDump), log),
              0)
        << log;
    EXPECT_FALSE(unfinished(backupDir)) << "an unfinished upload was copied";

    // What the copied database names, against the copied folder.
    VDB copy;
    std::unique_ptr<PgScratchDatabase> restored;
    if (file) {
      ASSERT_TRUE(copy.Connect(nullptr, nullptr, (backupDir + "/main.mdb").c_str(), false, 10));
    } else {
      restored = std::make_unique<PgScratchDatabase>();
      const std::string restore = login + PgProgram("pg_restore") + " --no-owner " + pgLogin + " -d " +
                                  restored->Dsn() + " " + backupDir + "/dokara.dump";
      TempDir::WriteFile(backupParent.File("restore.sh"), restore);
      ASSERT_EQ(std::system(("bash " + backupParent.File("restore.sh")).c_str()), 0);
      ASSERT_TRUE(copy.Connect(PgEnv("DKSRV_PG_USER").c_str(), PgEnv("DKSRV_PG_PASSWORD").c_str(),
                               restored->Dsn().c_str(), true, 2));
    }
    long rows = 0;
    EXPECT_EQ(WrongFiles(copy, backupDir + "/DOCBASE", rows), "") << log;
    EXPECT_GE(rows, 300);
    copy.Done();
  }
  // New documents may run out on a fast machine before the cleaner's first
  // pass; replacements never do.
  EXPECT_TRUE(stored.load() > storedBefore || storedBefore == kClients * kPerClient)
      << "files were stored while the backups ran";
  EXPECT_GT(replaced.load(), replacedBefore) << "files were replaced while the backups ran";
  EXPECT_LT(TrashDocuments(*watcher), deleted.load()) << "the trash cleaner destroyed documents";
  stop = true;
  for (auto& t : clients) t.join();
  holder.reset();
  watcher.reset();
  StopServer();
}

INSTANTIATE_TEST_SUITE_P(Databases, BackupUnderUploads, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
