#pragma once
// VExtractionHelpers: how the server gets the text of a stored file: every
// job (VTextJob) runs in a process of its own that an extraction helper
// starts for it (VExtractionHelper: the program dkextract beside the server,
// under kernel limits), never in the server, so no reader, filter or
// plug-in can take the server's memory, time or life, nor reach another
// file's job. The indexing thread's preparing threads and the sessions that
// extract a text anew come here.
//
// Each calling thread keeps its own helper across its jobs (a slot it
// passes in, null at first), so a helper is started by the thread that uses
// it and ends with it. A job's outcome is the helper's result, checked
// (VTextJobResult::FromReply), or no text with one reason that names the
// file and the cause: the time limit, the memory limit, the bound of what a
// job writes, the signal or exit that ended the job, or a helper that could
// not be started. A helper that failed is replaced at the next job; a job
// killed while it wrote the text companion leaves no half-written companion
// behind.
//
// Whether the file is to blame (Outcome::notTheFile): not when the copy
// into the temporary folder failed for space, when no helper could be
// started, when the job or its helper was stopped or killed from outside
// (a job that sends itself the signal of an outside killer is ended by
// SIGSYS, its own fault), when its helper ended without saying how the job
// ended, or when the job had had far less processor time than its limit
// when the limit struck; the caller then tries the file again later rather
// than setting it aside (Outcome::putOff says for which of these causes,
// which the caller counts).
//
// The limits: the job's own time (its budget, which the helper applies and
// the server enforces by killing it at the deadline), the job's deadline
// (everything of it, the helper's start and the copy too), the memory limit
// (set here; the indexing thread sets it from its settings at its start, 0:
// no bound), and the bound of a text (MaxTextSize of the extractor), of
// which follow the companion's bound and what a job may write in all
// (VExtractionHelper::WriteBound). Any thread may call at once; settings may
// change between jobs.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "text/VExtractionHelper.h"
#include "text/VTextJob.h"

class VExtractionHelpers {
 public:
  // `program`: the helper (empty: dkextract beside the server's program);
  // `serverFolder`: where it finds IndexDll, extensions.ini and the engine.
  VExtractionHelpers(std::string program, std::string serverFolder);
  VExtractionHelpers(const VExtractionHelpers&) = delete;
  VExtractionHelpers& operator=(const VExtractionHelpers&) = delete;

  static std::string DefaultProgram();
  const std::string& Program() const { return m_program; }
  const std::string& ServerFolder() const { return m_serverFolder; }

  void SetMemoryLimit(uint64_t bytes) { m_memoryBytes = bytes; }
  uint64_t MemoryLimit() const { return m_memoryBytes.load(); }
  void SetTextCap(uint64_t bytes) { m_textCap = bytes; }
  uint64_t TextCap() const { return m_textCap.load(); }

  // Starts a helper that reports the plug-ins' problems to their log, checks
  // that it answers, and ends it: false with a text for the console.
  // `partial`, when given, gets what the kernel could not confine of it.
  // `cancelled` calls a slow start off (false then).
  bool Probe(std::string& error, std::string* partial = nullptr, const VExtractionHelper::Cancel& cancelled = {}) const;

  // How a job ended for the caller.
  enum class Cause { None, NoText, Time, Memory, Written, Crashed, Unavailable, Cancelled };
  // Why a job that said nothing of its file (jobOnly) ended: the causes a
  // caller puts a file off for, each counted on its own.
  enum class PutOff { None, Starved, Outside, Lost };
  static constexpr size_t kPutOffCauses = 3;
  struct Outcome {
    Cause cause = Cause::None;  // None: the result holds the text
    VTextJobResult result;      // with `why` for every other cause
    std::string reason;         // the cause alone, as `why` ends
    // The cause says nothing of the file (above): try it again later.
    bool notTheFile = false;
    // ... and nothing of the next file either: its job alone was stopped,
    // starved or killed from outside (not: no helper starts, no room).
    bool jobOnly = false;
    PutOff putOff = PutOff::None;  // with jobOnly
    // No helper could be started for the job (its program missing or
    // broken, one stopped or killed while it started, no process or folder
    // to be had): every job would fare the same until one starts.
    bool helperNotStarted = false;
    uint64_t helperPeak = 0;    // of a job or helper that ended with this job: its peak resident bytes
    uint64_t folderBytes = 0;   // what the job's folder held when the job ended
    bool counted = false;       // the job's writes were counted: `written`
    uint64_t written = 0;
    // For the log, empty when nothing of the kind happened: the kept helper
    // had ended while it waited; the job was run again after its helper was
    // killed from outside.
    std::string helperEndedIdle;
    std::string retried;
  };
  Outcome Extract(const VTextJob& job, std::unique_ptr<VExtractionHelper>& helper,
                  const VExtractionHelper::Cancel& cancelled = {}) const;

  static constexpr uint64_t kDefaultMemoryMegabytes = 512;
  // The largest companion of a text of at most `textCap` bytes: the helper's
  // file-size limit (0: none).
  static uint64_t CompanionBound(uint64_t textCap);

 private:
  // Sends the job, its input copied into the job's folder and its
  // companion's descriptor passed (when the job has them); Unavailable with
  // `error` when the copy could not be made (`notTheFile`: for a reason
  // that says nothing of the file).
  static VExtractionHelper::Ending CallConfined(VExtractionHelper& helper, VTextJob& sent, VHelperMessage& reply,
                                                const VExtractionHelper::Cancel& cancelled, std::string& error,
                                                bool& notTheFile);
  VExtractionHelper::Settings HelperSettings(const VTextJob& job) const;
  // One run of the job in `helper` (started when needed): the helper's
  // ending, with the checked result in `outcome` when Done.
  // `companion`: the descriptor the helper writes the text into (-1: none),
  // emptied first. `unreadable`: the stored file could not be given to the
  // helper (`error` says why; `outcome.notTheFile` when that was not the
  // file's fault).
  VExtractionHelper::Ending RunOnce(const VTextJob& job, int companion, VExtractionHelper& helper,
                                    const VExtractionHelper::Cancel& cancelled, Outcome& outcome, std::string& error,
                                    bool& unreadable) const;

  std::string m_program;
  std::string m_serverFolder;
  std::atomic<uint64_t> m_memoryBytes{kDefaultMemoryMegabytes << 20};
  std::atomic<uint64_t> m_textCap{32u << 20};
};
