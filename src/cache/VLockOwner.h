#pragma once
// VLockOwner: the identity by which key locks name the thread that holds them.
//
// Every thread gets, on its first call, a process-unique id that is never 0
// and never reused, so a thread that starts after another one ended can never
// be mistaken for the holder of that one's keys. The id stays registered as
// alive until the thread ends; a waiter for a key whose holder is no longer
// alive may take the key over (a key lock is never left held by a thread that
// ended). Thread-safe; both calls may be made from any thread.
class VLockOwner {
 public:
  // The calling thread's id.
  static long Current();

  // Whether the thread with this id is still running.
  static bool IsAlive(long id);
};
