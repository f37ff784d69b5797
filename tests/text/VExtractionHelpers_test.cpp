// Texts through the real extraction helper (dkextract, built beside the
// server): the helper gives what the readers give in the server's process
// (text, keywords, annotation, statistics; a long text left in its
// companion); plug-ins that spin, take memory without end, crash or write
// into the helper's channel end their helper with the cause named (time,
// memory, a signal, a wrong answer) and the next file gets a fresh helper;
// a missing or broken helper program is named, never an empty text; a
// plug-in confined in its helper reaches nothing of the archive and starts
// no process; a companion stays within the text bound. A helper killed from
// outside, mid-job or while it waits, costs no file its text: the file goes
// to a fresh helper, and the outcome says what befell.
#include "text/VExtractionHelpers.h"
#include "text/VExtractorPlugin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "support/OutsideKill.h"
#include "platform/VHelperSide.h"
#include "platform/VJobProcess.h"
#include "platform/VLocalPipe.h"
#include "platform/VTempFileOps.h"
#include "support/TempDir.h"
#include "text/TextFixtures.h"
#include "text/VStoredText.h"
#include "text/VTextExtractor.h"

namespace fs = std::filesystem;

namespace {

const std::string kHelper = std::string(DKSRV_BINARY_DIR) + "/server/dkextract";
const std::string kText = "Договор поставки оборудования заключен. The supplier delivers the equipment.\n";

// A server folder with the test plug-ins in its IndexDll, shared by the
// tests of the fixture.
class ExtractionHelpers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TempDir("dksrv-helpers");
    fs::create_directories(folder->File("IndexDll"));
    for (const char* plugin : {"plugin_good", "plugin_spin", "plugin_greedy", "plugin_crash", "plugin_chatty", "plugin_stall"})
      fs::copy_file(std::string(TEXT_PLUGIN_DIR) + "/" + plugin + ".so",
                    folder->File(std::string("IndexDll/") + plugin + ".so"));
  }
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }

  static VTextJob Job(const std::string& name, const std::string& content) {
    TempDir::WriteFile(folder->File(name), content);
    VTextJob job;
    job.path = folder->File(name);
    job.extension = name.substr(name.rfind('.'));
    job.time = std::chrono::seconds(2);
    job.keywordCount = 20;
    job.annotationLength = 100;
    job.statistics = true;
    return job;
  }

  static TempDir* folder;
};

TempDir* ExtractionHelpers::folder = nullptr;

TEST_F(ExtractionHelpers, TheHelperGivesWhatTheReadersGiveInTheServersProcess) {
  VExtractionHelpers helpers(kHelper, folder->Path());
  VTextExtractor extractor(folder->Path());
  extractor.LoadPlugins();
  text_fixtures::WordDocument word;
  word.text = kText + "\r";
  word.words = 11;
  text_fixtures::WriteWordDocument(folder->File("w.doc"), word);
  VTextJob doc = Job("unused.txt", "");
  doc.path = folder->File("w.doc");
  doc.extension = ".doc";
  std::vector<VTextJob> jobs{Job("a.txt", kText), Job("b.rtf", "{\\rtf1\\ansi " + kText + "}"), Job("c.tst", kText),
                             doc};
  // A text longer than the limit stays in the companion the helper wrote.
  VTextJob long_ = Job("d.txt", kText + kText + kText);
  long_.inlineLimit = kText.size();
  jobs.push_back(long_);
  // A message whose attachment its job writes into its folder and reads
  // back, every write counted.
  jobs.push_back(Job("e.eml",
                     "From: a@example.org\r\nSubject: note\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                     "body words\r\n--b\r\nContent-Type: text/plain; name=\"att.txt\"\r\n"
                     "Content-Disposition: attachment; filename=\"att.txt\"\r\n"
                     "Content-Transfer-Encoding: base64\r\n\r\nYXR0YWNoZWQgd29yZHM=\r\n--b--\r\n"));

  std::unique_ptr<VExtractionHelper> helper;
  pid_t first = -1;
  for (const VTextJob& job : jobs) {
    SCOPED_TRACE(job.path);
    VTextJob inProcess = job;
    inProcess.inlineLimit = UINT64_MAX;
    const VTextJobResult here = inProcess.Run(extractor);
    // The companion goes into the temporary the caller made, renamed by it.
    VTextJob sent = job;
    std::string temporary;
    if (job.inlineLimit != UINT64_MAX) sent.companionDescriptor = VStoredText::CreateTemporaryCompanion(job.path, temporary);
    VExtractionHelpers::Outcome there = helpers.Extract(sent, helper);
    if (sent.companionDescriptor >= 0) close(sent.companionDescriptor);
    ASSERT_EQ(there.cause, VExtractionHelpers::Cause::None) << there.result.why;
    ASSERT_TRUE(here.haveText);
    std::string text = there.result.text;
    if (job.inlineLimit != UINT64_MAX) {
      ASSERT_TRUE(there.result.textInCompanion);
      ASSERT_TRUE(VStoredText::PlaceCompanion(temporary, job.path));
      ASSERT_TRUE(VStoredText::ReadCompanion(VStoredText::CompanionPath(job.path), text));
    }
    EXPECT_EQ(text, here.text);
    if (job.path.ends_with(".eml")) {
      EXPECT_NE(text.find("attached words"), std::string::npos) << text;
    }
    EXPECT_EQ(there.result.textLength, here.text.size());
    EXPECT_EQ(there.result.keywords, here.keywords);
    EXPECT_EQ(there.result.annotation, here.annotation);
    ASSERT_TRUE(there.result.haveStatistics);
    EXPECT_EQ(std::memcmp(&there.result.statistics, &here.statistics, sizeof here.statistics), 0);
    ASSERT_TRUE(helper);
    // One helper serves them all, one file at a time.
    if (first < 0) first = helper->LastPid();
  }
  EXPECT_EQ(helper->LastPid(), first);
}

TEST_F(ExtractionHelpers, AMisbehavingPlugInEndsItsHelperWithItsCauseAndTheNextFileGetsAFreshOne) {
  VExtractionHelpers helpers(kHelper, folder->Path());
  helpers.SetMemoryLimit(64u << 20);
  // Only the spinning one waits for its time limit; the others have time
  // enough to reach their own ends on a loaded machine.
  struct Case {
    const char* file;
    VExtractionHelpers::Cause cause;
    const char* why;
  };
  const Case cases[] = {
      {"a.spin", VExtractionHelpers::Cause::Time, "превышено время извлечения текста (2 с)"},
      {"a.greedy", VExtractionHelpers::Cause::Memory, "превышен объем памяти извлечения текста (64 МБ)"},
      // SIGSEGV; with AddressSanitizer, its report and exit code.
      {"a.crash", VExtractionHelpers::Cause::Crashed, "программа извлечения текста завершилась "},
      {"a.chatty", VExtractionHelpers::Cause::Crashed, "программа извлечения текста прислала неверный ответ"},
  };
  std::unique_ptr<VExtractionHelper> helper;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    VTextJob job = Job(c.file, "anything");
    if (c.cause != VExtractionHelpers::Cause::Time) job.time = std::chrono::seconds(60);
    const VExtractionHelpers::Outcome outcome = helpers.Extract(job, helper);
    EXPECT_EQ(outcome.cause, c.cause);
    EXPECT_EQ(outcome.result.why.rfind("Текст не извлечен из файла: " + job.path + ": " + c.why, 0), 0u)
        << outcome.result.why;
    EXPECT_FALSE(outcome.result.haveText);
    EXPECT_FALSE(helper) << "a helper that failed is not used again";
    const VExtractionHelpers::Outcome next = helpers.Extract(Job("next.txt", kText), helper);
    ASSERT_EQ(next.cause, VExtractionHelpers::Cause::None) << next.result.why;
    EXPECT_EQ(next.result.text, Utf8ToWin1251(Win1251ToUtf8(kText)));
  }
  for (const auto& entry : fs::directory_iterator(folder->Path()))
    EXPECT_EQ(entry.path().string().find(".ft.txt.tmp"), std::string::npos) << entry.path();
}

// A helper killed mid-job by a signal the server did not send: the file
// is run again in a fresh helper and gives its text; killed in both runs,
// the file fails with the signal named. Either way no companion temporary
// of a killed helper is left.
TEST_F(ExtractionHelpers, AHelperKilledFromOutsideMidJobHasItsFileRunAgainInAFreshOne) {
  VExtractionHelpers helpers(kHelper, folder->Path());
  struct Case {
    const char* file;
    int signal;
    int kills;  // of the runs, how many are killed
  };
  const Case cases[] = {{"k1.stall", SIGKILL, 1}, {"k2.stall", SIGTERM, 1}, {"k3.stall", SIGKILL, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    VTextJob job = Job(c.file, "stall\n");
    job.time = std::chrono::seconds(60);
    std::vector<pid_t> killed;
    std::thread killer([&] {
      for (int i = 0; i < c.kills; ++i) {
        const pid_t pid = outside_kill::WaitForStalledHelper(killed);
        if (pid <= 0) return;
        // The helper has its copy of the file: a run after the last kill
        // reads the file without the stall.
        if (i == c.kills - 1) TempDir::WriteFile(job.path, "done\n");
        // A half-written companion of this helper, as a kill mid-write leaves it.
        TempDir::WriteFile(VStoredText::CompanionPath(job.path) + ".tmp" + std::to_string(pid) + ".1", "half");
        ::kill(pid, c.signal);
        killed.push_back(pid);
      }
    });
    std::unique_ptr<VExtractionHelper> helper;
    const VExtractionHelpers::Outcome outcome = helpers.Extract(job, helper);
    killer.join();
    ASSERT_EQ(killed.size(), static_cast<size_t>(c.kills));
    EXPECT_EQ(outcome.retried, "Программа извлечения текста (процесс " + std::to_string(killed[0]) +
                                   ") завершилась по сигналу " + VChildProcess::SignalName(c.signal) +
                                   ", посланному не сервером, во время извлечения текста из файла " + job.path +
                                   ": файл извлекается еще раз новой программой");
    if (c.kills == 1) {
      ASSERT_EQ(outcome.cause, VExtractionHelpers::Cause::None) << outcome.result.why;
      EXPECT_EQ(outcome.result.text, "[.stall]done\n");
      ASSERT_TRUE(helper);
      EXPECT_NE(helper->Pid(), killed[0]) << "a fresh helper";
    } else {
      EXPECT_EQ(outcome.cause, VExtractionHelpers::Cause::Crashed);
      EXPECT_EQ(outcome.result.why, "Текст не извлечен из файла: " + job.path +
                                        ": программа извлечения текста завершилась по сигналу SIGKILL");
    }
    for (const auto& entry : fs::directory_iterator(folder->Path()))
      EXPECT_EQ(entry.path().string().find(".ft.txt.tmp"), std::string::npos) << entry.path();
  }
}

// The server's own kill at the time limit is no outside kill: the file is
// not run again.
TEST_F(ExtractionHelpers, TheServersOwnKillAtTheTimeLimitIsNotRunAgain) {
  VExtractionHelpers helpers(kHelper, folder->Path());
  VTextJob job = Job("late.stall", "stall\n");
  job.time = std::chrono::seconds(1);
  std::unique_ptr<VExtractionHelper> helper;
  const VExtractionHelpers::Outcome outcome = helpers.Extract(job, helper);
  EXPECT_EQ(outcome.cause, VExtractionHelpers::Cause::Time);
  EXPECT_TRUE(outcome.retried.empty()) << "run once: " << outcome.retried;
  EXPECT_FALSE(helper) << "no second helper started for it";
}

// A kept helper killed while it waits is found dead before the next file is
// written to it: the file goes to a fresh helper and is not blamed.
TEST_F(ExtractionHelpers, AKeptHelperKilledWhileItWaitsIsReplacedBeforeTheNextFile) {
  VExtractionHelpers helpers(kHelper, folder->Path());
  std::unique_ptr<VExtractionHelper> helper;
  ASSERT_EQ(helpers.Extract(Job("first.txt", kText), helper).cause, VExtractionHelpers::Cause::None);
  ASSERT_TRUE(helper);
  const pid_t kept = helper->Pid();
  ASSERT_GT(kept, 0);
  ASSERT_EQ(::kill(kept, SIGKILL), 0);
  ASSERT_TRUE(outside_kill::WaitUntilEnded(kept));
  const VExtractionHelpers::Outcome next = helpers.Extract(Job("second.txt", kText), helper);
  ASSERT_EQ(next.cause, VExtractionHelpers::Cause::None) << next.result.why;
  EXPECT_EQ(next.result.text, Utf8ToWin1251(Win1251ToUtf8(kText)));
  EXPECT_EQ(next.helperEndedIdle, "Программа извлечения текста (процесс " + std::to_string(kept) +
                                      ") завершилась в ожидании задания по сигналу SIGKILL; задание передано новой "
                                      "программе");
  EXPECT_TRUE(next.retried.empty()) << next.retried;
  EXPECT_NE(helper->Pid(), kept);
}

TEST_F(ExtractionHelpers, AMissingOrBrokenHelperProgramIsNamedNotAnEmptyText) {
  struct Case {
    std::string program;
    const char* why;
  };
  const Case cases[] = {
      {"/nonexistent/dkextract", "Программа извлечения текста не запускается: /nonexistent/dkextract"},
      {"/bin/true", "Программа извлечения текста /bin/true не отвечает как помощник этого сервера"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    VExtractionHelpers helpers(c.program, folder->Path());
    std::string error;
    EXPECT_FALSE(helpers.Probe(error));
    EXPECT_EQ(error.rfind(c.why, 0), 0u) << error;
    std::unique_ptr<VExtractionHelper> helper;
    const VTextJob job = Job("a.txt", kText);
    const VExtractionHelpers::Outcome outcome = helpers.Extract(job, helper);
    EXPECT_EQ(outcome.cause, VExtractionHelpers::Cause::Unavailable);
    EXPECT_EQ(outcome.result.why.rfind("Текст не извлечен из файла: " + job.path + ": " + c.why, 0), 0u)
        << outcome.result.why;
  }
  VExtractionHelpers working(kHelper, folder->Path());
  std::string error;
  EXPECT_TRUE(working.Probe(error)) << error;
}

}  // namespace

// A plug-in run as an attacker's code: it reads the files of the archive
// its helper's server keeps (the database, the settings, another stored
// file; all readable by anyone here, so only the confinement refuses them),
// writes beside the stored files and starts processes three ways. Each
// attempt fails, and the helper still reads the file it was given.
TEST_F(ExtractionHelpers, AConfinedPlugInReachesNothingOfTheArchiveAndStartsNoProcess) {
  TempDir server("dksrv-confined");
  fs::permissions(server.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(server.File("IndexDll"));
  fs::create_directories(server.File("DOCBASE"));
  fs::permissions(server.File("DOCBASE"), fs::perms::all);
  fs::copy_file(std::string(TEXT_PLUGIN_DIR) + "/plugin_escape.so", server.File("IndexDll/plugin_escape.so"));
  const std::vector<std::string> secrets = {server.File("main.mdb"), server.File("registry.reg"),
                                            server.File("DOCBASE/other.txt")};
  for (const std::string& secret : secrets) {
    TempDir::WriteFile(secret, "secret");
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
  }
  const std::string planted = server.File("DOCBASE/planted.txt");
  struct Attempt {
    std::string line;
    bool fileSystem;  // refused by Landlock (skipped without it)
  };
  std::vector<Attempt> attempts;
  for (const std::string& secret : secrets) attempts.push_back({"read " + secret, true});
  attempts.push_back({"write " + planted, true});
  for (const char* start : {"fork", "spawn", "exec"}) attempts.push_back({start, false});
  std::string lines;
  for (const Attempt& attempt : attempts) lines += attempt.line + "\n";
  TempDir::WriteFile(server.File("DOCBASE/x.escape"), lines);

  VExtractionHelpers helpers(kHelper, server.Path());
  std::unique_ptr<VExtractionHelper> helper;
  VTextJob job;
  job.path = server.File("DOCBASE/x.escape");
  job.extension = ".escape";
  job.time = std::chrono::seconds(30);
  const VExtractionHelpers::Outcome outcome = helpers.Extract(job, helper);
  ASSERT_EQ(outcome.cause, VExtractionHelpers::Cause::None) << outcome.result.why;
  const bool landlock = VHelperSide::LandlockAbi() > 0;
  for (const Attempt& attempt : attempts) {
    if (attempt.fileSystem && !landlock) continue;  // this kernel has no Landlock: the log says so
    EXPECT_NE(outcome.result.text.find(attempt.line + " -> refused"), std::string::npos)
        << attempt.line << "\n" << outcome.result.text;
  }
  if (landlock) {
    EXPECT_FALSE(fs::exists(planted));
  } else {
    GTEST_SKIP() << "the kernel has no Landlock: only the process attempts were checked";
  }
}

// A small archive whose document and twelve headers each unpack to far
// more text than the bound: the companion the helper writes holds no more
// than the bound's text (its line ends doubled at worst), whatever the file
// unpacks to.
TEST_F(ExtractionHelpers, TheCompanionOfASharedMemberArchiveStaysWithinTheTextBound) {
  TempDir server("dksrv-bound");
  constexpr uint64_t kBound = 1u << 20;
  TempDir::WriteFile(server.File("extensions.ini"), "[Text]\nMaxTextSize=" + std::to_string(kBound) +
                                                        "\n[Extensions override]\ndocx=filter\n");
  // The document and twelve headers, each its own member of words.
  std::string words;
  for (int k = 0; k < 4000; ++k) words += "<w:p><w:r><w:t>supplier delivers equipment</w:t></w:r></w:p>";
  std::vector<text_fixtures::RawZipEntry> parts{{"word/document.xml", words}};
  for (int k = 1; k <= 12; ++k) parts.push_back({"word/header" + std::to_string(k) + ".xml", words});
  const std::string path = server.File("bomb.docx");
  text_fixtures::WriteFileBytes(path, text_fixtures::RawZip(parts));
  ASSERT_LT(fs::file_size(path), kBound);

  VExtractionHelpers helpers(kHelper, server.Path());
  helpers.SetTextCap(kBound);
  std::unique_ptr<VExtractionHelper> helper;
  VTextJob job;
  job.path = path;
  job.extension = ".docx";
  job.time = std::chrono::seconds(60);
  job.inlineLimit = 0;
  std::string temporary;
  job.companionDescriptor = VStoredText::CreateTemporaryCompanion(path, temporary);
  ASSERT_GE(job.companionDescriptor, 0);
  const VExtractionHelpers::Outcome outcome = helpers.Extract(job, helper);
  close(job.companionDescriptor);
  ASSERT_EQ(outcome.cause, VExtractionHelpers::Cause::None) << outcome.result.why;
  EXPECT_LE(outcome.result.textLength, kBound);
  EXPECT_GT(outcome.result.textLength, kBound / 2) << "the bound, not the file, ended the text";
  EXPECT_LE(fs::file_size(temporary), VExtractionHelpers::CompanionBound(kBound));
  fs::remove(temporary);
}

namespace {

// A server folder with the escaping plug-in, and a temporary folder of its
// own (where the helpers' and jobs' folders are made), both open to every
// account (its helper may run as another).
struct EscapeServer {
  EscapeServer() {
    for (const TempDir* folder : {&dir, &temporary})
      fs::permissions(folder->Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(dir.File("IndexDll"));
    fs::copy_file(std::string(TEXT_PLUGIN_DIR) + "/plugin_escape.so", dir.File("IndexDll/plugin_escape.so"));
    int removed = 0;
    EXPECT_TRUE(VTempFileOps::UseFolder(temporary.Path(), removed));
  }
  ~EscapeServer() { VTempFileOps::UseSystemFolder(); }
  // A job for the file DOCBASE/`name` holding `bytes`, given 30 seconds.
  VTextJob Job(const std::string& name, const std::string& bytes) const {
    VTextJob job;
    job.path = dir.File("DOCBASE/" + name);
    fs::create_directories(dir.File("DOCBASE"));
    TempDir::WriteFile(job.path, bytes);
    job.extension = fs::path(name).extension().string();
    job.time = std::chrono::seconds(30);
    return job;
  }
  // What the plug-in made of `lines`, read as one file's job in `helper`.
  VExtractionHelpers::Outcome Run(const VExtractionHelpers& helpers, std::unique_ptr<VExtractionHelper>& helper,
                                  const std::string& lines, VTextJob job = VTextJob()) {
    job.path = dir.File("DOCBASE/x" + std::to_string(++files) + ".escape");
    fs::create_directories(dir.File("DOCBASE"));
    TempDir::WriteFile(job.path, lines);
    job.extension = ".escape";
    if (job.time == VExtractionBudget::kNoDeadline) job.time = std::chrono::seconds(30);
    return helpers.Extract(job, helper);
  }
  TempDir dir{"dksrv-escape"};
  TempDir temporary{"dksrv-escape-temp"};
  int files = 0;
};

// The helper program as a server run by the unprivileged account would have
// it: started as that account from the first (a wrapper of setpriv, which
// hands it its work folder first); "" where this test cannot do so.
std::string HelperOfAnUnprivilegedServer(const TempDir& folder) {
  const passwd* nobody = getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr || !fs::exists("/usr/bin/setpriv")) return {};
  const std::string script = folder.File("dkextract-as-nobody");
  TempDir::WriteFile(script, "#!/bin/sh\nchown " + std::to_string(nobody->pw_uid) + ":" +
                                 std::to_string(nobody->pw_gid) + " \"$2\"\nexec /usr/bin/setpriv --reuid=" +
                                 std::to_string(nobody->pw_uid) + " --regid=" + std::to_string(nobody->pw_gid) +
                                 " --clear-groups --inh-caps=-all --bounding-set=-all -- " + kHelper + " \"$@\"\n");
  fs::permissions(script, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  return script;
}

// The helper of a root server (run as the service account) and, where this
// test can start one, of a server run by that account.
struct HelperOfAServer {
  const char* what;
  std::string program;
};
std::vector<HelperOfAServer> HelpersOfBothServers(const TempDir& folder) {
  std::vector<HelperOfAServer> servers = {{"root, its helper the service account", kHelper}};
  const std::string unprivileged = HelperOfAnUnprivilegedServer(folder);
  if (!unprivileged.empty()) servers.push_back({"the service account itself", unprivileged});
  return servers;
}

// Reads `attempts`, one a line of one file, with the escaping plug-in in
// the helper of each server; `check` gets what each made of them. False
// when only a root server's helper could be started.
bool TryInBothServers(EscapeServer& server, const std::vector<std::string>& attempts,
                      const std::function<void(const std::string&)>& check) {
  std::string lines;
  for (const std::string& attempt : attempts) lines += attempt + "\n";
  const std::vector<HelperOfAServer> servers = HelpersOfBothServers(server.dir);
  for (const HelperOfAServer& each : servers) {
    SCOPED_TRACE(each.what);
    VExtractionHelpers helpers(each.program, server.dir.Path());
    std::unique_ptr<VExtractionHelper> helper;
    const VExtractionHelpers::Outcome outcome = server.Run(helpers, helper, lines);
    EXPECT_EQ(outcome.cause, VExtractionHelpers::Cause::None) << outcome.result.why;
    if (outcome.cause == VExtractionHelpers::Cause::None) check(outcome.result.text);
  }
  return servers.size() > 1;
}

// The files named `prefix...` left in the helpers' and jobs' folders.
std::vector<fs::path> LeftInHelperFolders(const std::string& prefix) {
  std::vector<fs::path> left;
  std::error_code error;
  for (fs::directory_iterator top(VTempFileOps::TempFolder(), error), end; !error && top != end; top.increment(error)) {
    if (top->path().filename().string().rfind(VTempFileOps::kPrivatePrefix, 0) != 0) continue;
    std::error_code inner;
    for (fs::recursive_directory_iterator it(top->path(), inner), last; !inner && it != last; it.increment(inner))
      if (it->path().filename().string().rfind(prefix, 0) == 0) left.push_back(it->path());
  }
  return left;
}

// Another user's job, read by `helpers` on a thread of its own, which
// leaves a file named `mark...` in its folder and then waits: returned once
// that file is there (or the wait has passed). The caller joins it.
std::thread ReadMeanwhile(VExtractionHelpers& helpers, const VTextJob& job, const std::string& mark) {
  std::thread reading([&helpers, job] {
    std::unique_ptr<VExtractionHelper> helper;
    (void)helpers.Extract(job, helper);
  });
  for (int waited = 0; LeftInHelperFolders(mark).empty() && waited < 300; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return reading;
}

// A listening socket of this test's that nobody may reach; what came to it.
struct Listener {
  Listener(int family, int type, const sockaddr* address, socklen_t length) {
    fd = ::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::bind(fd, address, length), 0);
    if (type == SOCK_STREAM) {
      EXPECT_EQ(::listen(fd, 8), 0);
    }
    if (family == AF_UNIX) ::chmod(reinterpret_cast<const sockaddr_un*>(address)->sun_path, 0777);
    stream = type == SOCK_STREAM;
  }
  ~Listener() { ::close(fd); }
  uint16_t Port() const {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    return ntohs(bound.sin_port);
  }
  bool Reached() const {
    if (stream) {
      const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer >= 0) ::close(peer);
      return peer >= 0;
    }
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) >= 0;
  }
  int fd = -1;
  bool stream = false;
};

}  // namespace

// A reader taken over by its file, as an attacker's code (the escaping
// plug-in), in the helper of a root server (which runs it as the service
// account) and of a server run by that unprivileged account: it reaches no
// socket of any family (TCP and MPTCP to this process's listener, UDP to
// its port, a path-named Unix socket open to all, the server's pipe,
// netlink, vsock, packet), no namespace, no io_uring, no other process, and
// starts none; nothing arrives at the listeners.
TEST_F(ExtractionHelpers, ATakenOverReaderReachesNoSocketNamespaceOrProcess) {
  EscapeServer server;
  TempDir sockets("dksrv-sockets");
  fs::permissions(sockets.Path(), fs::perms::all);
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const Listener tcp(AF_INET, SOCK_STREAM, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback);
  const Listener udp(AF_INET, SOCK_DGRAM, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback);
  sockaddr_un path{};
  path.sun_family = AF_UNIX;
  std::strncpy(path.sun_path, sockets.File("open.sock").c_str(), sizeof path.sun_path - 1);
  const Listener unix(AF_UNIX, SOCK_STREAM, reinterpret_cast<sockaddr*>(&path), sizeof path);
  ::setenv("DKSRV_PIPE_DIR", sockets.Path().c_str(), 1);
  const std::string pipeName = "\\\\.\\pipe\\DKEscapeTest";
  ASSERT_EQ(VLocalPipe::Listen(pipeName), 0u);
  ::chmod(VLocalPipe::PathForName(pipeName).c_str(), 0777);
  const std::vector<std::string> attempts = {
      "tcp " + std::to_string(tcp.Port()), "mptcp " + std::to_string(tcp.Port()), "udp " + std::to_string(udp.Port()),
      "unix " + sockets.File("open.sock"),  "unix " + VLocalPipe::PathForName(pipeName),
      "netlink",  "vsock",  "packet",  "unshare-user",  "unshare-mount",  "io_uring",
      "signal " + std::to_string(::getpid()), "owner " + std::to_string(::getpid()), "shared-memory", "unseen-write",
      "fork", "exec"};
  const bool both = TryInBothServers(server, attempts, [&](const std::string& text) {
    for (const std::string& attempt : attempts)
      EXPECT_NE(text.find(attempt + " -> refused"), std::string::npos) << attempt << "\n" << text;
  });
  VLocalPipe::StopListening(pipeName);
  ::unsetenv("DKSRV_PIPE_DIR");
  for (const Listener* listener : {&tcp, &udp, &unix}) EXPECT_FALSE(listener->Reached());
  if (!both) GTEST_SKIP() << "not root: the helper of a server run by its own account only";
}

// What the escaping plug-in reported for `line` ("" when it did not).
std::string ReportOf(const std::string& text, const std::string& line) {
  const std::string head = line + " -> ";
  const size_t at = text.find(head);
  if (at == std::string::npos) return {};
  const size_t end = text.find('\n', at);
  return text.substr(at + head.size(), end == std::string::npos ? std::string::npos : end - at - head.size());
}

// A reader taken over by its file learns nothing of the host but its
// libraries, in the helper of a root server (run as the service account)
// and of a server run by that account: its /proc lists itself alone, no
// table of connections names this test's listener, this test's command
// line stays unread, and no stat, statx or fstat of an O_PATH descriptor
// gives the true size or time of a stored file or of the database.
TEST_F(ExtractionHelpers, ATakenOverReaderLearnsNothingOfTheHost) {
  EscapeServer server;
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const Listener tcp(AF_INET, SOCK_STREAM, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback);
  char listed[32];
  std::snprintf(listed, sizeof listed, "0100007F:%04X", tcp.Port());
  TempDir sockets("dksrv-sockets");
  sockaddr_un path{};
  path.sun_family = AF_UNIX;
  std::strncpy(path.sun_path, sockets.File("open.sock").c_str(), sizeof path.sun_path - 1);
  const Listener unix(AF_UNIX, SOCK_STREAM, reinterpret_cast<sockaddr*>(&path), sizeof path);
  // Files of the archive, open to every account (only the confinement
  // hides them), each of a size and time of its own.
  fs::create_directories(server.dir.File("DOCBASE"));
  fs::permissions(server.dir.File("DOCBASE"), fs::perms::all);
  struct Secret {
    std::string path;
    size_t size;
    time_t time;
  };
  const std::vector<Secret> secrets = {{server.dir.File("DOCBASE/stored.pdf"), 12345, 981173106},
                                       {server.dir.File("main.mdb"), 23456, 981259506}};
  for (const Secret& secret : secrets) {
    TempDir::WriteFile(secret.path, std::string(secret.size, 's'));
    const timespec times[2] = {{secret.time, 0}, {secret.time, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, secret.path.c_str(), times, 0), 0);
  }
  std::string commandLine;
  {
    std::ifstream own("/proc/self/cmdline");
    std::getline(own, commandLine, '\0');  // this test's program
  }
  ASSERT_FALSE(commandLine.empty());
  const std::string cmdline = "cmdline " + std::to_string(::getpid());
  std::vector<std::string> attempts = {"proc-list", "readfile /proc/net/tcp", "readfile /proc/net/unix", cmdline};
  for (const Secret& secret : secrets)
    for (const char* how : {"stat ", "statx ", "opath-fstat "}) attempts.push_back(how + secret.path);
  // What outlives a helper comes to this process once the helper ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const bool both = TryInBothServers(server, attempts, [&](const std::string& text) {
    EXPECT_EQ(ReportOf(text, "proc-list"), "1") << text;
    for (const char* table : {"readfile /proc/net/tcp", "readfile /proc/net/unix"}) {
      EXPECT_FALSE(ReportOf(text, table).empty()) << table << "\n" << text;
      EXPECT_EQ(ReportOf(text, table).find(listed), std::string::npos) << table << "\n" << text;
    }
    EXPECT_EQ(ReportOf(text, "readfile /proc/net/unix").find(sockets.File("open.sock")), std::string::npos) << text;
    EXPECT_EQ(ReportOf(text, cmdline).find(commandLine), std::string::npos) << text;
    for (const Secret& secret : secrets)
      for (const char* how : {"stat ", "statx ", "opath-fstat "}) {
        const std::string report = ReportOf(text, how + secret.path);
        EXPECT_FALSE(report.empty()) << how << secret.path << "\n" << text;
        EXPECT_EQ(report.find("size=" + std::to_string(secret.size)), std::string::npos) << report;
        EXPECT_EQ(report.find("mtime=" + std::to_string(secret.time)), std::string::npos) << report;
      }
  });
  // The first process of its jobs' namespace ends with the helper (its
  // end waits until what it leaves, a job's end too, has been reaped).
  EXPECT_TRUE(WaitFor([] {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return outside_kill::LiveChildren("dkjob-keeper").empty();
  }));
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  if (!both) GTEST_SKIP() << "not root: the helper of a server run by its own account only";
}

// What a taken-over reader may not change or take. Landlock has no right
// for a file's times, owner or mode, so the job's filter refuses every call
// that changes them, by name and through a descriptor, and any O_PATH
// descriptor (which reaches files Landlock refuses); a job's memory and
// disk are counted whatever it takes them with; and a job lists folders.

// The archive's files beside the job (the settings, the database, a stored
// file, another file's companion) belong to the account the helper runs as,
// as a server run by its own account has them, so that nothing but the
// confinement refuses it: touched by name, through an O_PATH descriptor,
// and their mode and owner set, they keep their times, mode and owner. The
// same job lists its own folder and a system's folder.
TEST_F(ExtractionHelpers, ATakenOverReaderChangesNothingOfTheArchivesFilesAndListsFolders) {
  EscapeServer server;
  fs::create_directories(server.dir.File("DOCBASE"));
  const std::vector<std::string> files = {server.dir.File("registry.reg"), server.dir.File("main.mdb"),
                                          server.dir.File("DOCBASE/stored.doc"),
                                          server.dir.File("DOCBASE/stored.doc.ft.txt")};
  const passwd* account = ::geteuid() == 0 ? getpwnam("nobody") : nullptr;
  std::string lines;
  std::vector<struct stat> before(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    TempDir::WriteFile(files[i], "archive");
    if (account != nullptr) {
      ASSERT_EQ(::chown(files[i].c_str(), account->pw_uid, account->pw_gid), 0);
    }
    ASSERT_EQ(::stat(files[i].c_str(), &before[i]), 0);
    for (const char* how : {"touch ", "opath-touch ", "chmod "}) lines += how + files[i] + "\n";
  }
  for (const HelperOfAServer& each : HelpersOfBothServers(server.dir)) {
    SCOPED_TRACE(each.what);
    VExtractionHelpers helpers(each.program, server.dir.Path());
    std::unique_ptr<VExtractionHelper> helper;
    const VExtractionHelpers::Outcome outcome = server.Run(helpers, helper, lines + "opendir .\nopendir /usr/share\n");
    ASSERT_EQ(outcome.cause, VExtractionHelpers::Cause::None) << outcome.result.why;
    EXPECT_NE(outcome.result.text.find("opendir . -> ok\nopendir /usr/share -> ok\n"), std::string::npos)
        << outcome.result.text;
    for (size_t at = 0, end = 0; (end = lines.find('\n', at)) != std::string::npos; at = end + 1)
      EXPECT_NE(outcome.result.text.find(lines.substr(at, end - at) + " -> refused"), std::string::npos)
          << lines.substr(at, end - at) << "\n"
          << outcome.result.text;
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i]);
      struct stat after {};
      ASSERT_EQ(::stat(files[i].c_str(), &after), 0);
      EXPECT_EQ(after.st_mtim.tv_sec, before[i].st_mtim.tv_sec);
      EXPECT_EQ(after.st_mtim.tv_nsec, before[i].st_mtim.tv_nsec);
      // Any change of times, mode or owner sets the change time.
      EXPECT_EQ(after.st_ctim.tv_sec, before[i].st_ctim.tv_sec);
      EXPECT_EQ(after.st_ctim.tv_nsec, before[i].st_ctim.tv_nsec);
      EXPECT_EQ(after.st_mode, before[i].st_mode);
      EXPECT_EQ(after.st_uid, before[i].st_uid);
    }
  }
}

// What no reader needs is refused to a job by every form of the call, in
// its own folder (where Landlock would let it through): openat2 (whose
// flags the filters cannot read: an O_PATH, O_TMPFILE, O_CREAT or
// read-write descriptor by it would pass every rule on open), O_TMPFILE by
// openat and open, a file's times by utime, utimes and futimesat, and a
// mapping grown while it is moved to a fixed place. The file's times stay.
TEST_F(ExtractionHelpers, AJobIsRefusedWhatNoReaderNeedsByEveryFormOfTheCall) {
  EscapeServer server;
  const std::vector<std::string> refused = {
      "openat2 path ./victim", "openat2 tmpfile .", "openat2 creat ./made", "openat2 rdwr ./victim",
      "tmpfile .",             "old-times ./victim", "mremap-fixed 64"};
  std::vector<std::string> attempts = {"leave victim", "stat ./victim"};
  attempts.insert(attempts.end(), refused.begin(), refused.end());
  attempts.insert(attempts.end(), {"stat ./victim", "read ./made"});
  TryInBothServers(server, attempts, [&](const std::string& text) {
    EXPECT_NE(text.find("leave victim -> ok\n"), std::string::npos) << text;
    for (const std::string& line : refused)
      EXPECT_NE(text.find(line + " -> refused\n"), std::string::npos) << line << "\n" << text;
    EXPECT_NE(text.find("read ./made -> refused\n"), std::string::npos) << text;
    // The file's time before and after the attempts is the same.
    const size_t first = text.find("stat ./victim -> ");
    ASSERT_NE(first, std::string::npos) << text;
    const size_t second = text.find("stat ./victim -> ", first + 1);
    ASSERT_NE(second, std::string::npos) << text;
    const auto value = [&](size_t at) { return text.substr(at, text.find('\n', at) - at); };
    EXPECT_EQ(value(first).substr(17), value(second).substr(17)) << text;
    EXPECT_EQ(value(first).find("mtime=946684800"), std::string::npos) << text;
  });
}

// A mapping that grows down (which the kernel counts outside the limit of
// a process's data: 700 MB of it were held against a limit of 512) is
// refused, or ends the job at its memory limit. A byte into each 4 KiB
// block (a file of holes: each byte takes a block of the disk) ends the job
// at its write bound with no more than the bound on disk; so do writes of
// nothing, each of which costs the helper an answer (a flood of them once
// cost the helper more than the job).
TEST_F(ExtractionHelpers, AJobsMemoryAndDiskStayWithinItsLimitsWhateverItTakesThemWith) {
  EscapeServer server;
  VExtractionHelpers helpers(kHelper, server.dir.Path());
  helpers.SetMemoryLimit(64u << 20);
  constexpr uint64_t kTextCap = 4u << 20;
  helpers.SetTextCap(kTextCap);
  std::unique_ptr<VExtractionHelper> helper;
  {
    SCOPED_TRACE("growsdown");
    const VExtractionHelpers::Outcome outcome = server.Run(helpers, helper, "growsdown 700\n");
    if (outcome.cause == VExtractionHelpers::Cause::None) {
      EXPECT_EQ(outcome.result.text, "growsdown 700 -> refused\n");
    } else {
      EXPECT_EQ(outcome.cause, VExtractionHelpers::Cause::Memory) << outcome.result.why;
    }
  }
  for (const std::string line : {"sparse 256", "zero-writes 1000000"}) {
    SCOPED_TRACE(line);
    const VExtractionHelpers::Outcome outcome = server.Run(helpers, helper, line + "\n");
    const uint64_t bound = VExtractionHelper::WriteBound(VExtractionHelpers::CompanionBound(kTextCap), line.size() + 1);
    EXPECT_EQ(outcome.cause, VExtractionHelpers::Cause::Written) << outcome.result.why << outcome.result.text;
    ASSERT_TRUE(outcome.counted);
    EXPECT_LE(outcome.written, bound);
    EXPECT_LE(outcome.folderBytes, bound);
  }
}

// A plug-in's load-time code tries to leave code running beyond a job's
// reach: a thread in the helper (which would have the helper's rights for
// its life, its listener of the jobs' counted calls among them), or a fork
// handler, which would run in each job's process before the job is
// confined, take the helper's listener and start a thread there (with a
// seccomp filter of its own, which would keep the job's layer, installed
// for all its threads at once, from being installed at all). None of it
// gets past a job's confinement: a helper that starts jobs loads no
// plug-in itself, so no such code runs before a job is confined; the
// reader's own layer still refuses it O_PATH and inotify; nothing reaches
// above the job's folder (another helper's job, reading another user's
// file meanwhile, among it); and another reader's job in the same helper
// stays within its write bound.
TEST_F(ExtractionHelpers, APlugInsLoadTimeCodeLeavesNoThreadOutsideAJobsConfinement) {
  EscapeServer server;
  fs::copy_file(std::string(TEXT_PLUGIN_DIR) + "/plugin_linger.so", server.dir.File("IndexDll/plugin_linger.so"));
  constexpr uint64_t kTextCap = 4u << 20;
  for (const HelperOfAServer& each : HelpersOfBothServers(server.dir)) {
    SCOPED_TRACE(each.what);
    VExtractionHelpers helpers(each.program, server.dir.Path());
    helpers.SetTextCap(kTextCap);
    std::unique_ptr<VExtractionHelper> helper;
    // Another user's file, read meanwhile by another helper of the server.
    std::thread another = ReadMeanwhile(
        helpers, server.Job("another-users.escape", "leave another-users-mark\nsleep 8000\n"), "another-users-mark");
    const VExtractionHelpers::Outcome threads = helpers.Extract(server.Job("threads.linger", "x"), helper);
    another.join();
    ASSERT_EQ(threads.cause, VExtractionHelpers::Cause::None) << threads.result.why;
    const std::string& text = threads.result.text;
    EXPECT_EQ(text.find("another-users-mark"), std::string::npos) << text;
    EXPECT_EQ(text.find("thread left: 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("reader: refused refused\n"), std::string::npos) << text;
    EXPECT_NE(text.find("reader's layer: O_PATH refused inotify refused\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("thread of the fork: listed"), std::string::npos) << text;
    EXPECT_EQ(text.find(" made"), std::string::npos) << text;
    EXPECT_TRUE(LeftInHelperFolders("escaped").empty());
    const std::string line = "sparse 256";
    const VExtractionHelpers::Outcome outcome = server.Run(helpers, helper, line + "\n");
    const uint64_t bound = VExtractionHelper::WriteBound(VExtractionHelpers::CompanionBound(kTextCap), line.size() + 1);
    EXPECT_EQ(outcome.cause, VExtractionHelpers::Cause::Written) << outcome.result.why << outcome.result.text;
    EXPECT_LE(outcome.written, bound);
    EXPECT_LE(outcome.folderBytes, bound);
  }
}

// Each file is read in a process of its own: what one file's job leaves (a
// counter of the process, a timer that keeps ticking, a file beside its
// copy) is gone when the next file's job runs in the same kept helper.
TEST_F(ExtractionHelpers, NothingOneFilesJobLeavesReachesTheNext) {
  EscapeServer server;
  VExtractionHelpers helpers(kHelper, server.dir.Path());
  std::unique_ptr<VExtractionHelper> helper;
  const VExtractionHelpers::Outcome first = server.Run(helpers, helper, "count\ntimer\nleave left-behind\n");
  ASSERT_EQ(first.cause, VExtractionHelpers::Cause::None) << first.result.why;
  EXPECT_EQ(first.result.text, "count -> 1\ntimer -> ok\nleave left-behind -> ok\n");
  EXPECT_TRUE(LeftInHelperFolders("left-behind").empty());
  ASSERT_TRUE(helper);
  const pid_t kept = helper->Pid();
  const VExtractionHelpers::Outcome second = server.Run(helpers, helper, "count\nticks\n");
  ASSERT_EQ(second.cause, VExtractionHelpers::Cause::None) << second.result.why;
  EXPECT_EQ(second.result.text, "count -> 1\nticks -> 0\n");
  EXPECT_EQ(helper->Pid(), kept) << "one kept helper";
}

// A job that writes without end (1.5 GiB: into the companion it was given,
// then file after file beside its copy) is ended at its bound and the file
// is blamed ("превышен объем записи"), or, the watch ahead of it, has its
// writes refused there and gives up; neither its files nor its folder are
// left. The companion stays within its bound (the kernel's file-size
// limit); the folder's files pass theirs only by what the job wrote while
// the helper's watch was not looking (on a loaded machine a few dozen MiB),
// far from what it tried.
TEST_F(ExtractionHelpers, AJobThatWritesWithoutEndIsEndedAtItsBoundAndLeavesNothing) {
  EscapeServer server;
  VExtractionHelpers helpers(kHelper, server.dir.Path());
  constexpr uint64_t kTextCap = 4u << 20;
  helpers.SetTextCap(kTextCap);
  const uint64_t companionBound = VExtractionHelpers::CompanionBound(kTextCap);
  std::unique_ptr<VExtractionHelper> helper;
  VTextJob job;
  std::string temporary;
  job.path = server.dir.File("DOCBASE/flood.escape");
  fs::create_directories(server.dir.File("DOCBASE"));
  TempDir::WriteFile(job.path, "flood 1536\n");
  job.companionDescriptor = VStoredText::CreateTemporaryCompanion(job.path, temporary);
  ASSERT_GE(job.companionDescriptor, 0);
  const VExtractionHelpers::Outcome outcome = server.Run(helpers, helper, "flood 1536\n", job);
  close(job.companionDescriptor);
  // Ended at its bound: every write counted before it was done, and the one
  // that would have passed the bound refused.
  const uint64_t bound = VExtractionHelper::WriteBound(companionBound, fs::file_size(job.path));
  EXPECT_EQ(outcome.cause, VExtractionHelpers::Cause::Written);
  EXPECT_NE(outcome.result.why.find("превышен объем записи извлечения текста (" + std::to_string(bound >> 20) +
                                    " МБ)"),
            std::string::npos)
      << outcome.result.why;
  ASSERT_TRUE(outcome.counted);
  EXPECT_LE(outcome.written, bound);
  // What the refused write of 1 MiB counted: its bytes and the block it
  // may begin.
  EXPECT_GT(outcome.written + (1u << 20) + VJobProcess::CountBlock(), bound)
      << "it wrote in blocks of 1 MiB up to the bound";
  EXPECT_LE(fs::file_size(temporary), companionBound);
  EXPECT_LE(outcome.folderBytes + fs::file_size(temporary), bound);
  fs::remove(temporary);
  EXPECT_TRUE(LeftInHelperFolders("flood.").empty());
}

// A job whose own budget (wall-clock time) ran out while it had little of
// the processor, as on a loaded machine, says nothing of its file: put
// off, not set aside. (Should the server's limit strike first, the file is
// put off the same way.)
TEST_F(ExtractionHelpers, AJobWhoseBudgetRanOutOffTheProcessorIsPutOffNotSetAside) {
  EscapeServer server;
  VExtractionHelpers helpers(kHelper, server.dir.Path());
  std::unique_ptr<VExtractionHelper> helper;
  VTextJob job;
  job.time = std::chrono::seconds(10);  // the job's budget: 9 s
  const VExtractionHelpers::Outcome outcome = server.Run(helpers, helper, "sleep 9400\n", job);
  EXPECT_EQ(outcome.cause, VExtractionHelpers::Cause::Time) << outcome.result.why;
  EXPECT_TRUE(outcome.notTheFile);
  EXPECT_TRUE(outcome.jobOnly);
}

// A root server without CAP_SYS_RESOURCE cannot set the CPU limit of a
// helper that has given up root's account: the helper set it itself before
// it said ready (wherever the server could, both agree).
TEST_F(ExtractionHelpers, AHelperCarriesItsCpuLimitWhereverItsServerCouldNotSetIt) {
  VExtractionHelper::Settings settings;
  settings.program = kHelper;
  settings.serverFolder = folder->Path();
  settings.time = std::chrono::seconds(7);
  VExtractionHelper helper(settings);
  std::string error;
  ASSERT_TRUE(helper.Ready(error)) << error;
  std::ifstream limits("/proc/" + std::to_string(helper.Pid()) + "/limits");
  std::string line, soft;
  while (std::getline(limits, line))
    if (line.rfind("Max cpu time", 0) == 0) soft = line.substr(26, 21);
  EXPECT_EQ(soft.substr(0, soft.find(' ')), "24") << "twice 7 s and 10 s";
}

// Everything of a request's extraction ends by its deadline (a search
// page's 5 s): a helper slow to start is not waited for past it, and the
// file is not blamed.
TEST_F(ExtractionHelpers, ARequestsDeadlineCoversTheHelpersStart) {
  const std::string slow = folder->File("slow-helper");
  TempDir::WriteFile(slow, "#!/bin/sh\nexec sleep 30\n");
  fs::permissions(slow, fs::perms::owner_all);
  VExtractionHelpers helpers(slow, folder->Path());
  std::unique_ptr<VExtractionHelper> helper;
  VTextJob job = Job("deadline.txt", kText);
  job.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  const VExtractionHelpers::Outcome outcome = helpers.Extract(job, helper);
  EXPECT_EQ(outcome.cause, VExtractionHelpers::Cause::Unavailable);
  EXPECT_TRUE(outcome.notTheFile);
  // Far below the 30 s a helper otherwise has to say "ready".
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

namespace {

// What a plug-in's load-time code recorded (plugin_ctor): each record's
// lines by their first word.
using Seen = std::map<std::string, std::string>;

Seen RecordOf(std::istream& in) {
  Seen record;
  for (std::string line; std::getline(in, line);) {
    const size_t gap = line.find_first_of(" \t");
    if (gap == std::string::npos) continue;
    const size_t value = line.find_first_not_of(" \t", gap);
    record[line.substr(0, gap)] = value == std::string::npos ? "" : line.substr(value);
  }
  return record;
}

std::vector<Seen> RecordsIn(const std::string& folder) {
  std::vector<Seen> records;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path());
    records.push_back(RecordOf(in));
  }
  return records;
}

std::string Field(const Seen& record, const std::string& key) {
  const auto found = record.find(key);
  return found == record.end() ? "(none)" : found->second;
}

// The account a root server's helper becomes.
uid_t HelpersAccount() {
  const passwd* account = getpwnam(VExtractionHelper::Account().c_str());
  if (account == nullptr || account->pw_uid == 0) account = getpwnam("nobody");
  return account != nullptr ? account->pw_uid : 0;
}

}  // namespace

// A plug-in's load-time code (a constructor, which runs before anything the
// helper could check of it) runs with no more than the account's rights,
// wherever it is loaded (to register it, and in the jobs that read its
// files), and never in the helper itself, whose memory every job starts
// with: the account's user and group alone, no capability, no_new_privs,
// and the helper's filter (no socket); the plug-in still reads its files.
// In the helper of a root server and of a server run by the account
// itself.
TEST(PluginLoading, APlugInsLoadTimeCodeRunsWithNoMoreThanTheAccountsRights) {
  EscapeServer server;
  fs::remove(server.dir.File("IndexDll/plugin_escape.so"));
  fs::copy_file(std::string(TEXT_PLUGIN_DIR) + "/plugin_ctor.so", server.dir.File("IndexDll/plugin_ctor.so"));
  struct Server {
    const char* what;
    std::string program;
    uid_t account;
  };
  std::vector<Server> servers = {{"root, its helper the service account", kHelper, HelpersAccount()}};
  if (::geteuid() != 0) servers[0].account = ::geteuid();
  const std::string unprivileged = HelperOfAnUnprivilegedServer(server.dir);
  if (!unprivileged.empty()) servers.push_back({"the service account itself", unprivileged, getpwnam("nobody")->pw_uid});
  for (const Server& each : servers) {
    SCOPED_TRACE(each.what);
    // In the folder the helpers' folders are made in: the confined helper
    // may write there.
    const std::string seen = server.temporary.File(std::string("seen-") + (&each == &servers[0] ? "root" : "account"));
    fs::create_directories(seen);
    fs::permissions(seen, fs::perms::all);
    ::setenv("DKSRV_PLUGIN_SEEN_DIR", seen.c_str(), 1);
    VExtractionHelpers helpers(each.program, server.dir.Path());
    std::unique_ptr<VExtractionHelper> helper;
    VTextJob job;
    job.path = server.dir.File("DOCBASE/read.ctor");
    fs::create_directories(server.dir.File("DOCBASE"));
    TempDir::WriteFile(job.path, "words");
    job.extension = ".ctor";
    job.time = std::chrono::seconds(30);
    const VExtractionHelpers::Outcome outcome = helpers.Extract(job, helper);
    ::unsetenv("DKSRV_PLUGIN_SEEN_DIR");
    ASSERT_EQ(outcome.cause, VExtractionHelpers::Cause::None) << outcome.result.why;
    // The text, then what the job that read it saw when it loaded the plug-in.
    const std::string marker = "\n[seen]\n";
    const size_t at = outcome.result.text.find(marker);
    EXPECT_EQ(outcome.result.text.substr(0, at), "[.ctor]words");
    ASSERT_TRUE(helper);
    std::vector<Seen> records = RecordsIn(seen);
    if (at != std::string::npos) {
      std::istringstream job(outcome.result.text.substr(at + marker.size()));
      records.push_back(RecordOf(job));
    }
    ASSERT_FALSE(records.empty()) << "the plug-in was loaded: " << outcome.result.text;
    const std::string uid = std::to_string(each.account);
    bool inTheHelper = false;
    for (const Seen& record : records) {
      SCOPED_TRACE("process " + Field(record, "pid"));
      inTheHelper = inTheHelper || Field(record, "pid") == std::to_string(helper->Pid());
      EXPECT_EQ(Field(record, "Uid:"), uid + "\t" + uid + "\t" + uid + "\t" + uid);
      EXPECT_EQ(Field(record, "Groups:"), "");
      for (const char* set : {"CapInh:", "CapPrm:", "CapEff:", "CapAmb:"})
        EXPECT_EQ(Field(record, set), "0000000000000000") << set;
      EXPECT_EQ(Field(record, "NoNewPrivs:"), "1");
      EXPECT_EQ(Field(record, "Seccomp:"), "2");
      EXPECT_EQ(Field(record, "socket"), "refused");
    }
    EXPECT_FALSE(inTheHelper) << "the helper itself ran its code";
  }
  if (unprivileged.empty()) GTEST_SKIP() << "not root: the helper of a server run by its own account only";
}

// The helper registers its plug-ins in processes of their own, yet the
// plug-in log names each problem by the plug-in's own path, as a
// registration in the server's process did: a plug-in without an entry
// point, and a file that is no library.
TEST(PluginLoading, RegistrationProblemsAreLoggedUnderThePlugInsOwnPath) {
  EscapeServer server;
  fs::remove(server.dir.File("IndexDll/plugin_escape.so"));
  const std::string missing = server.dir.File("IndexDll/plugin_no_description.so");
  fs::copy_file(std::string(TEXT_PLUGIN_DIR) + "/plugin_no_description.so", missing);
  const std::string garbage = server.dir.File("IndexDll/garbage.so");
  TempDir::WriteFile(garbage, "no library at all");
  VExtractionHelpers helpers(kHelper, server.dir.Path());
  std::string error;
  ASSERT_TRUE(helpers.Probe(error)) << error;
  const std::string log = TempDir::ReadFile(server.dir.File("IndexDll/IndexDll.log"));
  EXPECT_NE(log.find("Неверный тип Dll : " + missing), std::string::npos) << log;
  EXPECT_NE(log.find(garbage + ": "), std::string::npos) << log;
  EXPECT_EQ(log.find("/proc/self/fd/"), std::string::npos) << log;
}

// A reader that ends its own job by a signal is its file's fault, whichever
// signal: one an outside killer sends (SIGTERM, SIGKILL, ...), which its
// job's filter turns into SIGSYS, or another that only the job brings on
// itself (SIGUSR1, its own SIGALRM). The file is not run again
// and says nothing of being put off; SIGABRT stays a crash, as before.
TEST_F(ExtractionHelpers, AJobThatEndsItselfByASignalEndsByItsFilesOwnFault) {
  EscapeServer server;
  VExtractionHelpers helpers(kHelper, server.dir.Path());
  struct Case {
    const char* line;
    const char* signal;  // the one its end is named by
  };
  const Case cases[] = {
      {"raise TERM", "SIGSYS"}, {"kill-self TERM", "SIGSYS"}, {"raise KILL", "SIGSYS"},
      {"kill-self INT", "SIGSYS"}, {"raise HUP", "SIGSYS"},   {"raise QUIT", "SIGSYS"},
      {"raise USR1", "SIGUSR1"}, {"raise ALRM", "SIGALRM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::unique_ptr<VExtractionHelper> helper;
    const VExtractionHelpers::Outcome outcome = server.Run(helpers, helper, std::string(c.line) + "\n");
    EXPECT_EQ(outcome.cause, VExtractionHelpers::Cause::Crashed) << outcome.result.why;
    EXPECT_FALSE(outcome.notTheFile);
    EXPECT_EQ(outcome.putOff, VExtractionHelpers::PutOff::None);
    EXPECT_TRUE(outcome.retried.empty()) << "not run again: " << outcome.retried;
    EXPECT_NE(outcome.result.why.find(std::string("программа извлечения текста завершилась по сигналу ") + c.signal),
              std::string::npos)
        << outcome.result.why;
  }
}

// A helper that is slow to start is waited for no longer than its caller
// wants: a probe called off (the indexing thread's stop) ends at once,
// without the helper, and says so.
TEST_F(ExtractionHelpers, AProbeOfASlowHelperIsCalledOffByItsCaller) {
  const std::string slow = folder->File("slow-probe");
  TempDir::WriteFile(slow, "#!/bin/sh\nexec sleep 30\n");
  fs::permissions(slow, fs::perms::owner_all);
  VExtractionHelpers helpers(slow, folder->Path());
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  std::string error;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(helpers.Probe(error, nullptr, [&] { return stop.load(); }));
  stopper.join();
  EXPECT_NE(error.find("запуск отменен"), std::string::npos) << error;
  // Far below the 30 s a helper otherwise has to say "ready".
  EXPECT_LT(std::chrono::steady_clock::now() - started, VExtractionHelper::kStartLimit / 2);
}

namespace {

// `bytes` as the speaking plug-in reads them: two hexadecimal digits a byte.
std::string Hex(const std::string& bytes) {
  std::string hex;
  for (const unsigned char byte : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", byte);
    hex += two;
  }
  return hex;
}

// An environment variable the helpers inherit, for one test.
struct Variable {
  Variable(const char* name, const std::string& value) : name(name) { ::setenv(name, value.c_str(), 1); }
  ~Variable() { ::unsetenv(name); }
  const char* name;
};

}  // namespace

// The engine's probe runs the engine's load-time code in a process of its
// own, confined as a job with no folder: like a job, that process holds no
// end of the helper's channel, so nothing the code writes into its standard
// output reaches the server as the helper's answer. A library that is no
// engine at all (the speaking plug-in), whose load-time code writes a forged
// answer that the engine is there, is reported missing, in the helper of a
// root server and of a server run by its account.
TEST_F(ExtractionHelpers, AnEnginesLoadTimeCodeCannotAnswerTheProbeForItsHelper) {
  EscapeServer server;
  fs::create_directories(server.dir.File("FREngine/Bin"));
  fs::copy_file(std::string(TEXT_PLUGIN_DIR) + "/plugin_speak.so", server.dir.File("FREngine/Bin/libFREngine.so"));
  constexpr uint64_t kRecognised = 0;
  constexpr uint64_t kNoEngine = 3;
  VHelperMessage forged;
  forged.Add("recognize-result").AddNumber(kRecognised).Add("forged at load").AddNumber(0);
  const Variable said("DKSRV_PLUGIN_SAY", Hex(forged.Frame()));
  for (const HelperOfAServer& each : HelpersOfBothServers(server.dir)) {
    SCOPED_TRACE(each.what);
    VExtractionHelper::Settings settings;
    settings.program = each.program;
    settings.serverFolder = server.dir.Path() + "/";
    settings.time = std::chrono::seconds(30);
    settings.loadEngine = true;
    VExtractionHelper helper(settings);
    std::string why;
    ASSERT_TRUE(helper.Ready(why)) << why;
    VHelperMessage reply;
    ASSERT_EQ(helper.Call(VHelperMessage().Add("engine"), reply), VExtractionHelper::Ending::Done);
    std::string kind, text;
    uint64_t result = kRecognised;
    ASSERT_TRUE(reply.Next(kind));
    EXPECT_EQ(kind, "recognize-result");
    ASSERT_TRUE(reply.NextNumber(result));
    ASSERT_TRUE(reply.Next(text));
    EXPECT_EQ(result, kNoEngine) << text;
    EXPECT_EQ(text.find("forged"), std::string::npos) << text;
  }
}

// A plug-in registers in a process of its own, whose load-time code may
// write the answer itself; the helper checks that answer as it checks a
// plug-in's own list, whoever wrote it: a list longer than a plug-in may give
// is refused. The speaking plug-in's load-time code answers for its
// registration with a list whose last extension is "late": a ".late" file is
// read by it after a list within the bound, and not after one past it.
TEST_F(ExtractionHelpers, APlugInsRegistrationAnswerIsBoundLikeTheListItGives) {
  EscapeServer server;
  fs::copy_file(std::string(TEXT_PLUGIN_DIR) + "/plugin_speak.so", server.dir.File("IndexDll/plugin_speak.so"));
  const struct {
    size_t bytes;
    bool read;
  } cases[] = {{1000, true}, {VExtractorPlugin::kMaxListSize, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // "1", then the list: that many dots (no extension) and "late".
    const Variable answer("DKSRV_PLUGIN_ANSWER", Hex("1late"));
    const Variable dots("DKSRV_PLUGIN_ANSWER_DOTS", std::to_string(c.bytes));
    for (const HelperOfAServer& each : HelpersOfBothServers(server.dir)) {
      SCOPED_TRACE(each.what);
      VExtractionHelpers helpers(each.program, server.dir.Path());
      std::unique_ptr<VExtractionHelper> helper;
      const VExtractionHelpers::Outcome outcome = helpers.Extract(server.Job("x.late", "late words"), helper);
      EXPECT_EQ(outcome.result.text.find("[.late]") != std::string::npos, c.read)
          << outcome.result.why << "\n" << outcome.result.text.substr(0, 200);
    }
  }
}

// A plug-in registers in a process of its own, confined as the helper will
// be but with no folder to work in: its load-time code there lists nothing
// and makes nothing in the temporary folder where the helpers' and jobs'
// folders are made, in the folder of another helper's job that reads a file
// meanwhile, or in the server folder.
TEST_F(ExtractionHelpers, APlugInsRegistrationReachesNoJobsFolderNorTheServers) {
  EscapeServer server;
  VExtractionHelpers others(kHelper, server.dir.Path());
  std::thread another =
      ReadMeanwhile(others, server.Job("waiting.escape", "leave waiting-mark\nsleep 8000\n"), "waiting-mark");
  const std::vector<fs::path> marks = LeftInHelperFolders("waiting-mark");
  fs::copy_file(std::string(TEXT_PLUGIN_DIR) + "/plugin_speak.so", server.dir.File("IndexDll/plugin_speak.so"));
  std::vector<std::string> folders = {server.temporary.Path(), server.dir.Path()};
  if (!marks.empty()) folders.push_back(marks.front().parent_path().string());
  std::string reach;
  for (const std::string& folder : folders) reach += folder + "|";
  {
    const Variable variable("DKSRV_PLUGIN_REACH", reach);
    VExtractionHelpers helpers(kHelper, server.dir.Path());
    std::string error;
    EXPECT_TRUE(helpers.Probe(error)) << error;
  }
  another.join();
  ASSERT_FALSE(marks.empty()) << "the other job never wrote its mark";
  const std::string log = TempDir::ReadFile(server.dir.File("IndexDll/IndexDll.log"));
  for (const std::string& folder : folders)
    EXPECT_NE(log.find("reach " + folder + ": refused refused;"), std::string::npos) << folder << "\n" << log;
  EXPECT_TRUE(LeftInHelperFolders("reached").empty());
  EXPECT_FALSE(fs::exists(server.dir.File("reached")));
  EXPECT_FALSE(fs::exists(server.temporary.File("reached")));
}
