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

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "support/OutsideKill.h"
#include "platform/VHelperSide.h"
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
