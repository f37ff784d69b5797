#pragma once
// VExtractionHelper: one extraction helper (the program dkextract beside the
// server) as the server drives it: started when a job needs it, kept for the
// next job while it behaves, and replaced by a fresh one after any failure.
// The helper reads no client's file itself: each job is a process of its
// own that it forks and that ends with the job (VJobProcess), so nothing one
// file makes of a reader reaches the next.
//
// Start: posix_spawn with a private work folder of its own (removed with
// the helper), then its "ready" within kStartLimit, then its limits: CPU
// seconds (which it also sets itself before it says ready: a root server
// without CAP_SYS_RESOURCE cannot set them on a helper that has given up
// root's account), its private memory (RLIMIT_DATA: what it had when ready
// plus the memory limit, which its jobs inherit; a build with a sanitizer
// passes the bound to the helper instead, whose jobs watch their resident
// memory), no core files, first in line for the kernel's out-of-memory
// killer. A missing or broken program is an error to show, never an empty
// text.
//
// A job: the server makes the job's folder (PlaceInput, in the temporary
// folder; a private copy of the file goes there), asks the helper to start
// the job's process with a channel of its own, and sends the request there;
// the whole reply must be back within the time limit (wall clock, from the
// request); after it the job and its helper are killed. The job may write in
// its folder at most the file's size and the per-file bound (Settings::
// fileBytes) beyond the copy; past that the helper ends it. The folder goes
// when the job is over (JobDone, or a failure), whatever it holds.
//
// A job or helper that died, was killed or spoke out of turn is reaped, and
// its Ending says why: Time (killed at the limit, or its CPU limit), Memory
// (it could not get memory: its own exit code), Written (its folder or a
// file passed its bound), Crashed (a fault of its own, such as SIGSEGV or
// SIGABRT, another signal only the job itself can have brought on, such as
// SIGALRM or SIGUSR1, or another exit), Killed (a signal that an outside
// killer sends and this server did not: SIGKILL, SIGTERM, SIGINT, SIGHUP,
// SIGQUIT, as the out-of-memory killer or an operator sends them; a job's
// filter ends a job that sends one of these to itself by SIGSYS, so it says
// nothing of the job's file), Stopped (it or its helper was stopped from
// outside: the same), Lost (the job started, but its helper ended without
// telling how the job ended: the same), Failed (it broke the protocol). At
// Time, StarvedAtLimit says whether the job had used far less processor
// time than the limit (a busy or stopped machine, not the file, ran out of
// time).
//
// A kept helper may end or be stopped while it waits for its next job (the
// same killers): Ready looks first, ends and reaps such a one and starts a
// fresh one, and EndedWhileIdle or StoppedWhileIdle then say so, before any
// file is given to it. Kept helpers are retired once they have used more
// than the time limit of CPU or hold more than half the memory limit.
//
// Owned by one thread, which alone calls it: the helper ends (the kernel
// kills it) when the thread that started it ends, so a helper never
// outlives its server. The destructor ends the helper and removes its
// folders.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/VChildProcess.h"
#include "platform/VJobProcess.h"
#include "text/VHelperMessage.h"

class VExtractionHelper {
 public:
  struct Settings {
    std::string program;                // the helper program
    std::string serverFolder;           // where it finds IndexDll, extensions.ini, the engine
    uint64_t memoryBytes = 0;           // 0: no bound
    std::chrono::milliseconds time{0};  // per job; 0: no bound
    bool reportPlugins = false;         // this helper reports plug-in problems
    uint64_t fileBytes = 0;             // the largest file a job may write; 0: no bound
    bool loadEngine = false;            // it loads the recognition engine before it confines itself
  };
  static constexpr std::chrono::seconds kStartLimit{30};
  using TimePoint = VChildProcess::TimePoint;

  explicit VExtractionHelper(Settings settings) : m_settings(std::move(settings)) {}
  ~VExtractionHelper();
  VExtractionHelper(const VExtractionHelper&) = delete;
  VExtractionHelper& operator=(const VExtractionHelper&) = delete;

  enum class Ending { Done, Time, Memory, Written, Crashed, Killed, Stopped, Lost, Failed, Cancelled, Unavailable };
  // Asked between slices of a wait: true calls the job off (the helper is
  // killed, the job gives Cancelled).
  using Cancel = std::function<bool()>;

  // Everything of the next job (the helper's start, the copy, the job
  // itself) ends by `deadline` (kNoDeadline: only the limits above).
  void SetDeadline(TimePoint deadline) { m_outerDeadline = deadline; }

  // Starts a helper when none runs, or when the kept one has ended or was
  // stopped meanwhile; false with `error` (a missing program, one that does
  // not start, is stopped or killed while it starts, or does not speak this
  // server's protocol). Called before each job. `cancelled` calls a start
  // off (false then too).
  bool Ready(std::string& error, const std::function<bool()>& cancelled = {});
  // The last Ready found the kept helper ended while it waited (its pid,
  // signal or exit code are the Last* ones until another helper ends), or
  // stopped (its pid is LastPid).
  bool EndedWhileIdle() const { return m_endedIdle; }
  bool StoppedWhileIdle() const { return m_stoppedIdle; }
  // A request the helper answers itself (the engine's probe); the time
  // limit runs from here.
  Ending Call(const VHelperMessage& request, VHelperMessage& reply, const Cancel& cancelled = {});
  // One job: its process started, `request` sent to it with `descriptors`
  // (SCM_RIGHTS; the caller keeps and closes its own), and its reply read
  // (at most VHelperMessage::kMaxMessage); the time limit runs from here.
  Ending CallWithDescriptors(const VHelperMessage& request, const std::vector<int>& descriptors,
                             VHelperMessage& reply, const Cancel& cancelled = {});
  // A private copy of the open file `input` in the next job's folder (the
  // only folder the job may read), named with `extension` and readable by
  // the helper's account; its path, or "" with `error`. `notTheFile`: the
  // copy failed for a reason that says nothing of the file (the temporary
  // folder's file system is full, or the deadline passed).
  std::string PlaceInput(int input, const std::string& extension, std::string& error, bool* notTheFile = nullptr);
  // The folder the next job's files go to ("" before PlaceInput).
  const std::string& JobFolder() const { return m_jobFolder; }
  // What the kernel could not confine of the running helper, as it said
  // when ready ("" when nothing, or before it was).
  const std::string& PartialConfinement() const { return m_partial; }
  // The account a helper of a root server runs as: the service's.
  static std::string Account();

  // Then a frame of exactly `length` raw bytes (a text), within the same
  // time limit.
  Ending ReadRaw(uint64_t length, std::string& bytes, const Cancel& cancelled = {});
  // The job's reply is in: Done. Its folder goes at once; the job ends by
  // itself, and its end is read when it has come, at the latest before the
  // next job. The helper stays for the next job unless it has used too
  // much.
  Ending JobDone();
  // Ends the helper now (after a failure of the caller's own).
  void Discard();

  // What a job writes at most in all: its companion or result (`fileBytes`,
  // the per-file bound) and, in its folder beyond the copy of its file of
  // `inputBytes`, as much again and the file's size (the copies a reader
  // makes of its parts, such as a message's attachments).
  static uint64_t WriteBound(uint64_t fileBytes, uint64_t inputBytes);
  // At Time: the job had used less than a tenth of the limit in processor
  // time, or it or its helper was stopped.
  bool StarvedAtLimit() const { return m_starved; }
  // What the folder of the job that ended last held at its end (bytes).
  uint64_t LastJobFolderBytes() const { return m_lastJob.folderBytes; }
  // The processor time of the job that answered last, its end read now if
  // it has not been (it is on its way out); false when it cannot be read.
  bool LastJobCpu(std::chrono::milliseconds& cpu);
  // What that job's counted writes added up to; false when they were not
  // counted (the kernel gave its helper no listener).
  bool LastJobWritten(uint64_t& bytes) const {
    bytes = m_lastJob.written;
    return m_lastJob.counted;
  }

  // Of the helper or job that ended last: how (a signal number, an exit
  // code) and its process id, and the text of a failure to start.
  int LastSignal() const { return m_lastExit.signal; }
  int LastExitCode() const { return m_lastExit.exited ? m_lastExit.code : -1; }
  pid_t LastPid() const { return m_lastPid; }
  // How the helper or job that ended last ended, for a log line: "по
  // сигналу SIGKILL" or "с кодом 3".
  std::string LastEndText() const;
  // The running helper's process id; -1 when none runs.
  pid_t Pid() const { return m_child ? m_child->Pid() : -1; }
  // The peak resident memory of the helper or job that ended last (bytes).
  uint64_t LastPeakResident() const { return m_lastPeak; }
  const Settings& GetSettings() const { return m_settings; }

 private:
  Ending Start(std::string& error, const std::function<bool()>& cancelled = {});
  // The deadline of what starts now and may take `limit` (zero: none).
  TimePoint DeadlineIn(std::chrono::milliseconds limit) const;
  // The job's process, started with a channel of its own (m_jobChannel),
  // on which `request` (a frame) and its `descriptors` wait for it.
  Ending StartJob(const std::string& request, const std::vector<int>& descriptors, const Cancel& cancelled);
  // Reads one message (at most VHelperMessage::kMaxMessage) from the
  // helper's channel (`job` false) or the job's by the deadline; a frame
  // that is not one ends the helper (Failed).
  Ending ReadMessage(VHelperMessage& message, bool job, const Cancel& cancelled);
  // Reads exactly `size` bytes by the deadline, slice by slice, looking
  // between slices whether the helper or its job was stopped.
  Ending ReadExactly(char* data, size_t size, bool job, const Cancel& cancelled);
  // The next frame from the helper by `deadline`, read on from where an
  // earlier call stopped; false when it is not whole yet (or broken).
  bool NextHelperFrame(VHelperMessage& message, TimePoint deadline);
  // The helper's "started" (m_jobPid) and "ended" (m_lastJob) of the job in
  // work, by `deadline`; false when they did not come.
  bool TakeStarted(TimePoint deadline);
  bool ReadJobEnd(TimePoint deadline);
  // The answered job's end read (or its helper ended when it does not
  // come), its folder removed; the helper retired when it has used too much.
  void SettleJob();
  // Kills and reaps the helper (and its job); the ending of a failure seen
  // at `io`.
  Ending Fail(VChildProcess::Io io, bool cancelled, bool stopped = false);
  // How the job ended, from the helper's "ended" (m_lastJob).
  Ending JobEnding() const;
  void End(bool kill);
  // The job's channel closed, its folder removed.
  void EndJob();
  void RemoveJobFolder();
  // The helper's arguments of its confinement (VHelperDescriptors.cpp).
  void AddConfinementArguments(std::vector<std::string>& arguments) const;
  uint64_t CpuSeconds() const;

  Settings m_settings;
  std::unique_ptr<VChildProcess> m_child;
  std::string m_folder;           // its work folder
  uint64_t m_baselineMemory = 0;  // its data (or resident, with a sanitizer) when ready
  TimePoint m_deadline = VChildProcess::kNoDeadline;
  TimePoint m_outerDeadline = VChildProcess::kNoDeadline;
  VChildProcess::Exit m_lastExit;
  bool m_lastKilledHere = false;  // the helper or job that ended last was killed by this object
  bool m_endedIdle = false;
  bool m_stoppedIdle = false;
  bool m_starved = false;
  pid_t m_lastPid = -1;
  uint64_t m_lastPeak = 0;
  std::string m_partial;
  // The job in work.
  std::string m_jobFolder;
  uint64_t m_jobInputBytes = 0;   // the size of its file
  uint64_t m_jobFolderStart = 0;  // what its folder held before it ran (the copy)
  int m_jobChannel = -1;
  bool m_jobOpen = false;      // started and not yet settled
  bool m_jobAnswered = false;  // its answer was read whole (JobDone)
  pid_t m_jobPid = -1;         // from its "started"; -1 before
  bool m_jobEnded = false;     // its "ended" was read: m_lastJob
  VJobProcess::Ending m_lastJob;
  // A frame of the helper's channel read in part.
  char m_frameHeader[VHelperMessage::kHeaderSize] = {};
  size_t m_frameGot = 0;
  std::string m_frameBody;
  size_t m_frameBodyGot = 0;
};
