#pragma once
// Stop requests from the system: SIGTERM and SIGINT set a flag and wake the
// main loop through a pipe (the handler does nothing else, so it is safe at
// any moment). SIGPIPE is ignored, so a closed peer is an error code, never a
// process exit. Thread-safe.
class VSignals {
 public:
  // Installs the handlers once; later calls do nothing.
  static bool Install();
  // True once SIGTERM or SIGINT arrived (or RequestStop was called).
  static bool StopRequested();
  // What a signal does, for callers on other threads (and tests).
  static void RequestStop();
  // Readable after a stop request or Wake(); for poll().
  static int WakeFd();
  // Wakes a waiter on WakeFd() without asking for a stop.
  static void Wake();
  // Forgets a stop request (tests that run several servers in one process).
  static void Clear();
  // Empties the wake pipe.
  static void Drain();
};
