#pragma once
// VUserThreadMap: the online-session registry. Every session thread enters
// itself under its system thread id when its connection starts and leaves
// when it ends, so code deep inside a command (a right check, the lookup of
// an error text) learns the current user and language from the id of the
// calling thread alone. A thread that is no session has no entry: user 0,
// language 0 (the English texts).
//
// The process objects hold the one instance, which is the error texts'
// language source while the server runs (SetLanguageSource).
//
// Thread rules: every operation, look-ups included, holds the map's lock, so
// no look-up meets a map that another thread is changing. A session pointer
// handed out by Find stays valid only while that session cannot end: use it
// for the calling thread's own session (its entry changes only with its own
// start and end, or a disconnect), or inside ForEach.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

class VUserThread;

class VUserThreadMap {
 public:
  VUserThreadMap();
  ~VUserThreadMap();
  VUserThreadMap(const VUserThreadMap&) = delete;
  VUserThreadMap& operator=(const VUserThreadMap&) = delete;

  // Enters the session under its thread id; an existing entry for that id is
  // kept unchanged. Always true.
  bool Add(VUserThread* session);
  // The same under an explicit id.
  bool Add(uint64_t threadId, VUserThread* session);
  // Removes the entry of the id when there is one.
  void Remove(uint64_t threadId);
  // The session running on the thread, or null.
  VUserThread* Find(uint64_t threadId);
  // The error-text language of the thread's session; 0 (English) when the
  // thread has no session.
  int32_t GetLanguageOfThread(uint64_t threadId);
  size_t GetCount();
  // Calls `fn` for every entry, under the lock: the sessions cannot leave
  // meanwhile. `fn` must not call back into the map.
  void ForEach(const std::function<void(VUserThread&)>& fn);

  // An administrator's disconnect: asks the session of `user` running on
  // `threadId` that has a connection to end now (its stop flag, its
  // transport shut so a blocked read or write returns); the session then
  // ends by its own road (its locks and connections given back, no
  // abnormal-end row) and leaves the map. False when no such session is
  // there. Returns at once.
  bool Disconnect(int32_t user, uint64_t threadId);
  // Waits up to `ms` milliseconds for the entry of `threadId` to leave;
  // true when it has (or never was there).
  bool WaitUntilGone(uint64_t threadId, uint32_t ms);

  // On: error texts (GetErrorText) follow the language of the calling
  // thread's session in this map; off: language 0 everywhere. Switched while
  // no other thread looks texts up (start-up, shutdown); a map destroyed
  // while on switches itself off.
  void SetLanguageSource(bool on);

  // The error-text language of the calling thread's session (as above).
  int32_t GetCurrentLanguage();

 private:
  std::mutex m_mutex;
  std::condition_variable m_removed;            // signalled on every removal
  std::map<uint64_t, VUserThread*> m_sessions;  // guarded by m_mutex
  bool m_languageSource = false;
};
