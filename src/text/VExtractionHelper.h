#pragma once
// VExtractionHelper: one extraction helper process (the program dkextract
// beside the server) as the server drives it: started when a job needs it,
// given one job at a time, kept for the next job while it behaves, and
// replaced by a fresh one after any failure.
//
// Start: posix_spawn with a private work folder of its own (removed with
// the helper), then its "ready" within kStartLimit, then its limits: CPU
// seconds, its private memory (RLIMIT_DATA: what it had when ready plus the
// memory limit; a build with a sanitizer passes the bound to the helper
// instead, which watches its resident memory), no core files, first in line
// for the kernel's out-of-memory killer. A missing or broken program is an
// error to show, never an empty text.
//
// A job: the request goes out and the whole reply must be back within the
// time limit (wall clock, from the request); after it the helper is killed.
// A helper that died, was killed or spoke out of turn is reaped, and its
// Ending says why: Time (killed at the limit, or its CPU limit), Memory (it
// could not get memory: its own exit code), Crashed (a fault of its own, such
// as SIGSEGV or SIGABRT, or another exit), Killed (a signal this server did
// not send, such as the out-of-memory killer's or an operator's SIGKILL: it
// says nothing of the job's file), Failed (it broke the protocol).
//
// A kept helper may end while it waits for its next job (the same killers):
// Ready looks first, reaps one that has ended and starts a fresh one, and
// EndedWhileIdle then says so, before any file is given to it. Kept helpers are retired once they
// have used more than the time limit of CPU or hold more than half the
// memory limit, so every job starts with its whole allowance.
//
// Owned by one thread, which alone calls it: the helper ends (the kernel
// kills it) when the thread that started it ends, so a helper never
// outlives its server. The destructor ends the helper and removes its
// folder.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/VChildProcess.h"
#include "text/VHelperMessage.h"

class VExtractionHelper {
 public:
  struct Settings {
    std::string program;                // the helper program
    std::string serverFolder;           // where it finds IndexDll, extensions.ini, the engine
    uint64_t memoryBytes = 0;           // 0: no bound
    std::chrono::milliseconds time{0};  // per job; 0: no bound
    bool reportPlugins = false;         // this helper reports plug-in problems
    uint64_t fileBytes = 0;             // the largest file it may write; 0: no bound
    bool loadEngine = false;            // it loads the recognition engine before it confines itself
  };
  static constexpr std::chrono::seconds kStartLimit{30};

  explicit VExtractionHelper(Settings settings) : m_settings(std::move(settings)) {}
  ~VExtractionHelper();
  VExtractionHelper(const VExtractionHelper&) = delete;
  VExtractionHelper& operator=(const VExtractionHelper&) = delete;

  enum class Ending { Done, Time, Memory, Crashed, Killed, Failed, Cancelled, Unavailable };
  // Asked between slices of a wait: true calls the job off (the helper is
  // killed, the job gives Cancelled).
  using Cancel = std::function<bool()>;

  // Starts a helper when none runs, or when the kept one has ended
  // meanwhile; false with `error` (a missing program, one that does not
  // start or does not speak this server's protocol). Called before each job.
  bool Ready(std::string& error);
  // The last Ready found the kept helper ended while it waited (its pid,
  // signal or exit code are the Last* ones until another helper ends).
  bool EndedWhileIdle() const { return m_endedIdle; }
  // One job: sends `request` and reads the reply (at most
  // VHelperMessage::kMaxMessage); the time limit runs from here.
  Ending Call(const VHelperMessage& request, VHelperMessage& reply, const Cancel& cancelled = {});
  // Call with `descriptors` passed along with the request (SCM_RIGHTS); the
  // caller keeps and closes its own.
  Ending CallWithDescriptors(const VHelperMessage& request, const std::vector<int>& descriptors,
                             VHelperMessage& reply, const Cancel& cancelled = {});
  // A private copy of the open file `input` in the helper's work folder
  // (the only folder it may read), named with `extension` and readable by
  // the helper's account; its path, or "" with `error`. The copy is the
  // caller's to remove (RemoveInput) once the job is over.
  std::string PlaceInput(int input, const std::string& extension, std::string& error);
  static void RemoveInput(const std::string& copy);
  // The helper's work folder ("" while none runs): where its job's files go.
  const std::string& Folder() const { return m_folder; }
  // What the kernel could not confine of the running helper, as it said
  // when ready ("" when nothing, or before it was).
  const std::string& PartialConfinement() const { return m_partial; }
  // The account a helper of a root server runs as: the service's.
  static std::string Account();

  // Then a frame of exactly `length` raw bytes (a text), within the same
  // time limit.
  Ending ReadRaw(uint64_t length, std::string& bytes, const Cancel& cancelled = {});
  // The job is over: the helper stays for the next one unless it has used
  // too much.
  void JobDone();
  // Ends the helper now (after a failure of the caller's own).
  void Discard();

  // Of the helper that ended last: how (a signal number, an exit code) and
  // its process id, and the text of a failure to start.
  int LastSignal() const { return m_lastExit.signal; }
  int LastExitCode() const { return m_lastExit.exited ? m_lastExit.code : -1; }
  pid_t LastPid() const { return m_lastPid; }
  // How the helper that ended last ended, for a log line: "по сигналу
  // SIGKILL" or "с кодом 3".
  std::string LastEndText() const;
  // The running helper's process id; -1 when none runs.
  pid_t Pid() const { return m_child ? m_child->Pid() : -1; }
  // The peak resident memory of the helper that ended last (bytes).
  uint64_t LastPeakResident() const { return m_lastPeak; }
  const Settings& GetSettings() const { return m_settings; }

 private:
  Ending Start(std::string& error);
  // Reads one message (at most VHelperMessage::kMaxMessage) by the
  // deadline; a frame that is not one ends the helper (Failed).
  Ending ReadMessage(VHelperMessage& message, const Cancel& cancelled);
  // Reads exactly `size` bytes by the job's deadline, slice by slice.
  Ending ReadExactly(char* data, size_t size, const Cancel& cancelled);
  // Kills and reaps the helper; the ending of a failure seen at `io`.
  Ending Fail(VChildProcess::Io io, bool cancelled);
  void End(bool kill);
  // The helper's arguments of its confinement (VHelperDescriptors.cpp).
  void AddConfinementArguments(std::vector<std::string>& arguments) const;

  Settings m_settings;
  std::unique_ptr<VChildProcess> m_child;
  std::string m_folder;           // its work folder
  uint64_t m_baselineMemory = 0;  // its data (or resident, with a sanitizer) when ready
  VChildProcess::TimePoint m_deadline = VChildProcess::kNoDeadline;
  VChildProcess::Exit m_lastExit;
  bool m_lastKilledHere = false;  // the helper that ended last was killed by this object
  bool m_endedIdle = false;
  pid_t m_lastPid = -1;
  uint64_t m_lastPeak = 0;
  std::string m_partial;
  unsigned long m_inputs = 0;  // copies placed so far
};
