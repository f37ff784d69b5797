#pragma once
// The one registry of worker threads: starting a worker registers it, its
// end removes it. Shutdown, the watchdog, the console, the statistics and the
// connection limits walk it.
//
// Thread rules: every operation and every walk holds the registry's own
// (recursive) lock, so registration, removal and walks never meet half-done.
// A thread that ends removes itself before its object is destroyed, and that
// removal waits for any walk in progress: a walker never sees a freed thread.
// A walk's callback may call Unregister or Terminate, but must not wait for
// another thread to end.
//
// TerminateAll holds for the rest of the registry's life: a thread
// registered afterwards (a session a dispatcher accepted while the server
// stopped) is terminated as it registers, before its system thread runs, so
// no worker can miss the termination and outlive the shutdown. StopAll
// concerns only the threads registered at the time (a worker may be stopped
// and started anew).
//
// The server object holds the one instance; GetInstance() returns it (null
// when none exists).
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "base/VEventHandler.h"

class VControllableThread;

class VThreadsController : public VEventHandler {
 public:
  VThreadsController();
  ~VThreadsController() override;
  VThreadsController(const VThreadsController&) = delete;
  VThreadsController& operator=(const VThreadsController&) = delete;

  static VThreadsController* GetInstance();

  bool Register(VControllableThread* thread);
  void Unregister(VControllableThread* thread);
  size_t GetCount();
  bool IsRegistered(const VControllableThread* thread);
  // Sets every registered thread's stop flag.
  void StopAll();
  // Asks every registered thread, and every one registered from now on, to
  // end now (cooperative); entries stay until each thread has ended.
  void TerminateAll();
  // One watchdog pass: every thread that is not alive is shown and asked to
  // end; every live one has its stamp remembered.
  void CheckThreads();
  // Calls `fn` for every registered thread, under the registry's lock.
  void ForEach(const std::function<void(VControllableThread&)>& fn);
  // Waits up to `ms` milliseconds for the registry to become empty; true when
  // it is empty.
  bool WaitUntilEmpty(uint32_t ms);

 private:
  std::recursive_mutex m_mutex;
  std::condition_variable_any m_changed;        // signalled on every removal
  std::vector<VControllableThread*> m_threads;  // guarded by m_mutex
  bool m_terminating = false;                   // TerminateAll ran; guarded by m_mutex
  bool m_isInstance = false;
};
