#pragma once
// VPipeConnectionDispatcher: the thread ("pipe dispatcher") that waits for
// clients on the server's local pipe, one at a time, and hands every admitted
// client to a new session thread. Settings, area "PIPE": "Enable" (0: serve
// nobody), "PipeName" (default "\\.\pipe\VelkorDocArchive"), "Connection
// timeout" (pause in milliseconds after each served client; a client over
// its limit is closed at once, without one).
//
// A failure of the pipe itself (listening, taking a client, reading its user
// name) is logged and ends the dispatcher. The pipe listens before the first
// client is awaited, so a pipe held by another live server (a second server
// in the same folder) fails at once.
//
// Thread rules: see VConnectionDispatcher.
#include <string>

#include "session/VConnectionDispatcher.h"
#include "base/VRegKey.h"

class VPipeConnectionDispatcher : public VConnectionDispatcher {
 public:
  static constexpr const char* kDefaultPipeName = "\\\\.\\pipe\\VelkorDocArchive";

  // `keyPath`: the registry key of the area ("...\3.0\PIPE").
  // `host`: see VConnectionDispatcher.
  VPipeConnectionDispatcher(const std::string& keyPath, VSessionHost& host);
  ~VPipeConnectionDispatcher() override;

  // Reads the pipe name and the pause.
  void InitInstance();

 protected:
  int Run() override;
  // Stops listening on the pipe so that the wait for a client returns.
  void WakeUp() override;

 private:
  VRegKey m_key;
  std::string m_pipeName;
};
