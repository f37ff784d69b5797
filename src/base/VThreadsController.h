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
// Registration, removal, a membership test and the counts of a group
// (GroupCount: the threads that name a registry group, such as the sessions
// of one client host) take constant time, and a walk is linear, so that the
// registry stays cheap with thousands of sessions.
//
// The server object holds the one instance; GetInstance() returns it (null
// when none exists).
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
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
  // Calls `fn` for every registered thread, in the order they registered,
  // under the registry's lock.
  void ForEach(const std::function<void(VControllableThread&)>& fn);
  // The registered threads that name a registry group
  // (VControllableThread::GetRegistryGroup).
  size_t GroupedCount();
  // Those of them in `group`.
  size_t GroupCount(const std::string& group);
  // Waits up to `ms` milliseconds for the registry to become empty; true when
  // it is empty.
  bool WaitUntilEmpty(uint32_t ms);

 private:
  // Where a registered thread stands, and the group it was counted in when
  // it registered (a thread that leaves from its destructor can no longer
  // be asked).
  struct Entry {
    std::list<VControllableThread*>::iterator at;
    bool grouped = false;
    std::string group;
  };
  using Entries = std::unordered_map<VControllableThread*, Entry>;
  // Takes the thread of `entry` out and signals the removal; m_mutex held.
  void Remove(Entries::iterator entry);

  std::recursive_mutex m_mutex;
  std::condition_variable_any m_changed;  // signalled on every removal
  // The threads in the order they registered, and where each one stands.
  std::list<VControllableThread*> m_threads;  // guarded by m_mutex
  Entries m_where;                            // guarded by m_mutex
  // How many registered threads name each group, and all of them.
  std::unordered_map<std::string, size_t> m_groups;  // guarded by m_mutex
  size_t m_grouped = 0;                              // guarded by m_mutex
  bool m_terminating = false;                   // TerminateAll ran; guarded by m_mutex
  bool m_isInstance = false;
};
