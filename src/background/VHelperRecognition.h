#pragma once
// VHelperRecognition: the server's IImageRecognition: the engine library is
// loaded in an extraction helper (dkextract, VRecognitionJob), never in the
// server, and each image is recognised in a process of its own that the
// helper starts for it, under the recognition's limits: wall-clock time
// (the job is killed at the limit), CPU, memory and what it writes (its
// pages and result: VExtractionHelper::WriteBound of the memory limit). The
// result comes back in a file this object made and whose descriptor it
// hands the job, never through a name the job could choose. An image past a
// limit, or one that crashes the engine, gives no result and a cause to log
// (Time, Memory, Crashed); the next image gets a fresh helper. A job
// stopped from outside, or one starved of the processor until its time
// ran out, says nothing of the image (Unavailable: it waits). The helper
// is kept between images while it behaves, with the engine loaded. A kept helper that ended while it waited is replaced (and
// logged) before the next image; an image whose helper was ended by a signal
// this server did not send (the out-of-memory killer, an operator) is given
// once more to a fresh helper, with a log line, before it counts as failed.
//
// StartUp starts a helper and asks it to load the engine: NoHelper when the
// helper program cannot be started (a missing or broken program), NoEngine
// when the engine library is missing. Owned by the server; used by the
// recognition thread alone (which starts and stops it, so the helper ends
// with that thread), IsStarted from any thread.
#include <atomic>
#include <memory>
#include <string>

#include "background/IImageRecognition.h"
#include "text/VExtractionHelper.h"

class VHelperRecognition final : public IImageRecognition {
 public:
  // `program`: the helper; `serverFolder`: where it finds the engine library.
  VHelperRecognition(std::string program, std::string serverFolder)
      : m_program(std::move(program)), m_serverFolder(std::move(serverFolder)) {}

  Start StartUp(const Limits& limits, std::string& why) override;
  bool ShutDown() override;
  bool IsStarted() override { return m_started.load(); }
  Outcome Recognize(const VRecognitionJob& job, VEventHandler& log, const std::function<bool()>& stopped) override;
  // The running helper's process id; -1 when none runs.
  pid_t HelperPid() const { return m_helper ? m_helper->Pid() : -1; }

 private:
  VExtractionHelper::Settings Settings() const;
  // One run of the job in the kept helper (started when needed), its files
  // placed in the helper's folder: the helper's ending, with the engine's
  // answer when Done and its result copied back (`resultCopied`);
  // Unavailable with `outcome.why` when no helper starts; `placeFailed`
  // with `outcome.why` when the image could not be given to it.
  VExtractionHelper::Ending RunOnce(const VRecognitionJob& job, VEventHandler& log,
                                    const std::function<bool()>& stopped, VRecognitionJob::Reply& answer,
                                    Outcome& outcome, bool& placeFailed, bool& resultCopied);
  // The job's image copied into the running helper's folder, its result and
  // pages named there; false with `why` when the copy failed.
  bool PlaceJobFiles(VRecognitionJob& sent, std::string& why);

  std::string m_program;
  std::string m_serverFolder;
  Limits m_limits;
  std::unique_ptr<VExtractionHelper> m_helper;
  uint64_t m_imageBytes = 0;  // the size of the image in work
  std::atomic<bool> m_started{false};
};
