/*
 * Adapts a VRecognitionEngine to IImageRecognition inside the calling process. StartUp loads the
 * engine library and reports the library path when loading fails. ShutDown unloads it, and
 * IsStarted reports whether it is loaded. Recognize borrows the engine for one job through a
 * VRecognitionEngine::Use guard.
 */
#include "background/VEngineRecognition.h"

#include <exception>

#include "background/VImageRecognition.h"
#include "background/VRecognitionEngine.h"

IImageRecognition::Start VEngineRecognition::StartUp(const Limits&, std::string& why) {
  if (m_engine.LoadRecognitionEngine()) return Start::Started;
  why = m_engine.LibraryPath();
  return Start::NoEngine;
}

bool VEngineRecognition::ShutDown() {
  return m_engine.UnloadRecognitionEngine();
}

bool VEngineRecognition::IsStarted() {
  return m_engine.IsLoaded();
}

IImageRecognition::Outcome VEngineRecognition::Recognize(const VRecognitionJob& job, VEventHandler& log,
                                                         const std::function<bool()>& stopped) {
  Outcome outcome;
  VRecognitionEngine::Use engine(m_engine);
  if (!engine) {
    outcome.result = Result::NoEngine;
    return outcome;
  }
  if (job.byContent) {
    // A file without an extension is an image when the engine can read it.
    try {
      // The page count is discarded; only whether the call throws decides NotImage.
      engine->GetPageCount(job.imagePath);
    } catch (const std::exception& e) {
      outcome.result = Result::NotImage;
      outcome.why = e.what();
      return outcome;
    }
  }
  const bool recognised = VImageRecognition::RecognizeImageFile(*engine, job.imagePath, job.format, job.outputPath,
                                                                job.workFolder, log, stopped);
  // A failed recognition counts as Stopped only when a callback is given and reports a stop. An
  // empty callback gives NotRecognised.
  outcome.result = recognised ? Result::Recognised : (stopped && stopped()) ? Result::Stopped : Result::NotRecognised;
  return outcome;
}
