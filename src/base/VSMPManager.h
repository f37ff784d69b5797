#pragma once
// The thread watchdog: every "Check thread timeout" minutes (area "SMP",
// default 30, outside 2..1440 replaced by 30 with a message) it runs one pass
// of the thread registry, which asks every thread that is not alive to end.
// Itself always alive.
//
// Owned by its thread once started (see VControllableThread). Its sleep ends
// early on a stop request or termination.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/VControllableThread.h"
#include "base/VRegKey.h"

class VSMPManager : public VControllableThread, public VRegKey {
 public:
  explicit VSMPManager(const std::string& keyPath);
  bool IsAlive() override { return true; }

  // Minutes of this round: the setting, or 30 (with a message) when it is
  // outside 2..1440; the registry keeps what it holds.
  uint32_t ReadCheckInterval();

 protected:
  int Run() override;
  void WakeUp() override { Interrupt(); }
  void OnStopRequest() override { Interrupt(); }
  // Length of one minute of the interval (tests shorten it).
  virtual uint32_t MinuteMs() { return 60000; }

 private:
  void Interrupt();

  std::mutex m_sleepMutex;
  std::condition_variable m_sleepEnd;  // signalled by a stop request
};
