#pragma once
// IImageRecognition: how the recognition thread has one scanned image
// recognised (VRecognitionJob): started when the thread starts, asked for
// one image at a time, stopped when the thread ends. The server's is
// VHelperRecognition (the engine in the extraction helper, under the
// recognition's time and memory limits); VEngineRecognition runs an engine
// in the calling process (tests give it engines of their own).
//
// Called by the recognition thread only, except IsStarted (any thread).
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "background/VRecognitionJob.h"

class VEventHandler;

class IImageRecognition {
 public:
  virtual ~IImageRecognition() = default;

  // What one recognition may spend (0: no bound).
  struct Limits {
    std::chrono::milliseconds time{0};
    uint64_t memoryBytes = 0;
  };
  enum class Start { Started, NoEngine, NoHelper };
  // Makes the engine available; `why` names what is missing.
  virtual Start StartUp(const Limits& limits, std::string& why) = 0;
  // Lets the engine go; false when it would not be unloaded.
  virtual bool ShutDown() = 0;
  virtual bool IsStarted() = 0;

  // NoEngine: the engine went away (a stop); Unavailable: the helper
  // could not be started again.
  enum class Result { Recognised, NotRecognised, NotImage, NoEngine, Unavailable, Stopped, Time, Memory, Crashed };
  struct Outcome {
    Result result = Result::NoEngine;
    // NotImage: what the engine said; Unavailable, Time, Memory, Crashed:
    // the cause, for the log line.
    std::string why;
  };
  // Recognises the job's image into its output; what the recognition logs
  // goes to `log`. `stopped` is asked between attempts and pages (in the
  // helper: between slices of the wait): true ends it (Stopped).
  virtual Outcome Recognize(const VRecognitionJob& job, VEventHandler& log, const std::function<bool()>& stopped) = 0;
};
