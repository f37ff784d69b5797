#pragma once
// The base of every long-running worker thread (dispatchers, sessions,
// background workers, the watchdog): a name, a stop flag its loop polls, an
// activity stamp a session renews at every command, the number of the last
// error reported on the thread, and a termination request.
//
// Ownership: create with new and Start(); from then on the thread owns its
// object. When Run() returns, the thread unregisters the object and deletes
// it. An object that was never started is deleted by its creator.
//
// Termination is cooperative: Terminate() sets the stop flag and calls
// WakeUp(), which a subclass overrides to unblock its wait (a session shuts
// its transport down so a blocked read returns). No thread is ever killed, so
// none dies holding a lock, a database connection or a map entry.
//
// Thread rules: the stamps are atomics (the session writes, the watchdog
// reads); the stop flag is an atomic bool; the status and the times are
// written by the thread itself or by the registry's walkers. The name is
// read by the registry's walkers while a session's login changes it, so it
// has its own lock and is read as a copy.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/VSystemThread.h"
#include "base/VEventHandler.h"

class VControllableThread : public VEventHandler {
 public:
  explicit VControllableThread(const std::string& name = std::string());
  ~VControllableThread() override;
  VControllableThread(const VControllableThread&) = delete;
  VControllableThread& operator=(const VControllableThread&) = delete;

  // A command starts: stamp = a new random number 1..32767, stamp time = now.
  virtual void Heartbeat();
  // A command ended: stamp = 0, last seen = 0, stamp time = now.
  virtual void ResetHeartbeat();
  // The watchdog remembers the stamp for its next pass.
  virtual void RememberHeartbeat();
  // Alive when the stamp is 0 or differs from the last seen one, and the
  // stamp time is less than 1800 seconds old. Always-alive workers override.
  virtual bool IsAlive();
  virtual void SetStatus(int32_t status);
  virtual int32_t GetStatus();
  // Asks the thread to end now: terminated, stop flag, WakeUp(). Returns at
  // once; the thread unregisters itself when it has ended.
  virtual void Terminate();
  // Registers the thread, then starts it; false (and nothing registered)
  // when the system cannot create the thread.
  virtual bool Start(VThreadPriority priority = VThreadPriority::Normal);
  // A line describing what the thread is doing ("" here).
  virtual std::string GetStatusText();
  // The group the registry counts this thread in (a session: its client's
  // host), or false for none. Read as the thread registers and leaves, so it
  // must not change while the thread is registered.
  virtual bool GetRegistryGroup(std::string& group) const {
    (void)group;
    return false;
  }

  void HandleEvent(const VLogRecord& record) override;

  std::string GetName() const;
  bool IsStopRequested() const { return m_bStop.load(); }
  // Sets the stop flag (the registry's StopAll) and lets a thread that only
  // sleeps between rounds notice it at once (OnStopRequest).
  void RequestStop() {
    m_bStop.store(true);
    OnStopRequest();
  }
  bool IsTerminated() const { return m_bTerminated.load(); }
  int32_t GetStamp() const { return m_stamp.load(); }
  int32_t GetCheckpointLine() const { return m_checkpointLine; }
  const std::string& GetCheckpointFile() const { return m_checkpointFile; }

  // The worker object of the calling thread, or null on any other thread.
  static VControllableThread* Current();

 protected:
  // The thread's body; its result is the thread's exit code.
  virtual int Run() = 0;
  // Unblocks whatever the thread waits on, so it sees its stop flag soon.
  // Called from another thread by Terminate(); must not block.
  virtual void WakeUp() {}
  // Called after the stop flag was set; a worker that sleeps between rounds
  // cuts its sleep short. Must not block.
  virtual void OnStopRequest() {}

  void SetName(const std::string& name);

  std::atomic<bool> m_bStop{false};

 private:
  static void ThreadMain(void* self);

  mutable std::mutex m_nameLock;
  std::string m_name;  // guarded by m_nameLock

  std::atomic<int32_t> m_stamp{0};
  std::atomic<int32_t> m_lastSeenStamp{0};
  std::atomic<int32_t> m_status{0};
  std::atomic<bool> m_bTerminated{false};
  std::atomic<time_t> m_stampTime;
  std::atomic<time_t> m_statusTime;
  VThreadPriority m_priority = VThreadPriority::Normal;
  bool m_bLeftRegistry = false;  // set by the thread itself as it ends
  int32_t m_checkpointLine = 0;
  std::string m_checkpointFile;
};

// Stores `status` on the calling thread when it is a worker thread; does
// nothing on any other thread.
void SetThreadStatus(int32_t status);
