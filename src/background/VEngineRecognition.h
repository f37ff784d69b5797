#pragma once
// VEngineRecognition: IImageRecognition in the calling process, over an
// engine held by a VRecognitionEngine (the library, or an engine a test
// gives). No limits apply: the server recognises in its helper instead
// (VHelperRecognition). The engine object must outlive this one.
#include "background/IImageRecognition.h"

class VRecognitionEngine;

class VEngineRecognition final : public IImageRecognition {
 public:
  explicit VEngineRecognition(VRecognitionEngine& engine) : m_engine(engine) {}

  Start StartUp(const Limits& limits, std::string& why) override;
  bool ShutDown() override;
  bool IsStarted() override;
  Outcome Recognize(const VRecognitionJob& job, VEventHandler& log, const std::function<bool()>& stopped) override;

 private:
  VRecognitionEngine& m_engine;
};
