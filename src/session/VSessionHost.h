#pragma once
// VSessionHost: what the connection dispatchers and the session threads need
// of the server that runs them: the process objects, its settings, its thread
// registry, whether it still serves clients, where an ending session leaves
// its traffic, and the command table. The server object implements it; tests implement it over
// fakes. The host must outlive every dispatcher and session it is given to.
//
// Thread rules: every operation may be called from any dispatcher or session
// thread at once.
#include <cstdint>

class VProcessObjects;
class VServerInfo;
class VThreadsController;
struct VCommandEntry;
struct VServerTrafficInfo;

class VSessionHost {
 public:
  virtual ~VSessionHost() = default;

  // The lock tables, caches, stores, session registry, security key and
  // wake events, started (the server builds and owns them).
  virtual VProcessObjects& GetObjects() = 0;
  virtual VServerInfo& GetSettings() = 0;
  // The registry the dispatchers and sessions are registered in.
  virtual VThreadsController& GetThreadsController() = 0;
  // False once the server is shutting down: the dispatchers stop accepting.
  virtual bool IsServerRunning() = 0;
  // An ending session adds the bytes its connection moved.
  virtual void AddEndedSessionTraffic(uint64_t received, uint64_t sent) = 0;
  // The command a code names, or null for a code the server does not know.
  virtual const VCommandEntry* FindCommand(int32_t code) = 0;
  // Fills the traffic statistics (sessions, bytes, statements, commands,
  // caches, connections). A host that keeps none leaves the record as it is.
  virtual void CollectStatistics(VServerTrafficInfo& info) { (void)info; }
  // A dispatcher's first word on whether it serves clients, after its first
  // attempt to listen (a server at which none serves stops). Ignored here.
  virtual void ReportDispatcherState(bool serving) { (void)serving; }
};
