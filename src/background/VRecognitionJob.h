#pragma once
// VRecognitionJob: one recognition of a scanned image (VImageRecognition)
// as a job of the extraction helper, which holds the engine library
// (VRecognitionEngine) in its own process, under the recognition's time and
// memory limits: whatever an image makes of the engine, the server does not
// pay for it. The server copies the image into the job's folder and sends
// the job with a descriptor of the result file it made; the helper exports
// into its folder and copies the export into that descriptor, so the server
// reads only a file it made itself. The helper sends back how the
// recognition ended and the records it logged, which the thread logs as its
// own.
//
// "engine" asks whether the helper can load the engine (the thread's start);
// "recognize" recognises one image. A file named without an extension is an
// image only when the engine can read it (`byContent`).
//
// Values. The helper runs the job with VEngineRecognition.
#include <cstdint>
#include <string>
#include <vector>

#include "background/frengine/FREngine.h"
#include "text/VHelperMessage.h"

struct VRecognitionJob {
  std::string imagePath;
  int32_t format = FREngine::kExportText;
  std::string outputPath;
  std::string workFolder;  // for the page files of a multi-page image
  bool byContent = false;
  // The exported result is handed over in a descriptor the server made,
  // which travels with the request; the helper's side: one came.
  bool resultToCome = false;

  static constexpr const char* kKind = "recognize";
  static constexpr const char* kProbeKind = "engine";
  VHelperMessage Request() const;
  static VHelperMessage ProbeRequest();
  // After its kind; false for a damaged request.
  static bool FromRequest(VHelperMessage& request, VRecognitionJob& job);

  enum class Result { Recognised, NotRecognised, NotImage, NoEngine };
  // A record the recognition logged.
  struct LogLine {
    int32_t type = 0;
    uint32_t number = 0;
    std::string text;
    std::string detail;
    std::string source;
    int32_t line = 0;
  };
  struct Reply {
    Result result = Result::NoEngine;
    std::string notImage;  // NotImage: what the engine said of the file
    std::vector<LogLine> log;
  };
  static constexpr size_t kMaxLogLines = 64;
  // A reply to a "recognize" or an "engine" request (Recognised: the engine
  // is there); false for a damaged one.
  static bool FromReply(VHelperMessage& reply, Reply& result);

  // The helper's reply.
  static VHelperMessage MakeReply(Result result, const std::string& notImage, const std::vector<LogLine>& log);
};
