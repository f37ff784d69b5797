#pragma once
// SessionServer: the connection road of the server, run inside a test
// program: a temporary server folder (settings file, errmsg.ini, an SQLite
// database holding the activity protocol), the server object with its
// settings and thread registry, and the TCP and pipe dispatchers that start
// real session threads. Clients talk
// to it with WireClient over loopback and the local pipe.
//
// One instance per process at a time (the registry, the settings store and
// the database are process-wide). The destructor ends every session and
// dispatcher and waits for them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "session/VConnectionDispatcher.h"
#include "server/VDKServer.h"
#include "support/ProcessSandbox.h"

class SessionServer {
 public:
  struct Options {
    VConnectionDispatcher::Limits limits;
    bool tcp = true;
    bool pipe = true;
    // Where errmsg.ini and SQL/MDB_Init.sql are copied from (the server's
    // shipped files).
    std::string dataDir;
    // The encryption library to place in the server folder (none: the
    // connections run plain).
    std::string encryptionLibrary;
    // "Handshake timeout" in seconds (0: the server's default).
    uint32_t handshakeTimeout = 0;
    // "Login timeout" in seconds (0: the server's default).
    uint32_t loginTimeout = 0;
  };

  // The server's shipped files and its encryption library, from the
  // build's server folder; no connection limits of its own.
  static Options DefaultOptions();

  explicit SessionServer(const Options& options);
  ~SessionServer();
  SessionServer(const SessionServer&) = delete;
  SessionServer& operator=(const SessionServer&) = delete;

  uint16_t Port() const { return m_port; }
  const std::string& PipeName() const { return m_pipeName; }
  const TempDir& Folder() const { return m_sandbox.Dir(); }
  // Status lines shown so far.
  std::vector<std::string> Shown() { return m_sandbox.Shown(); }
  VDKServer& Server() { return *m_server; }
  // The server's online-session registry.
  VUserThreadMap& Sessions() { return m_server->GetObjects().GetSessions(); }

  // Rows of the activity protocol, oldest first.
  struct ProtocolRow {
    int32_t user = 0;
    std::string key;
    std::string text;  // Windows-1251
    int32_t operation = 0;
  };
  std::vector<ProtocolRow> ProtocolRows();
  // Waits until the protocol holds at least `count` rows (up to `ms`).
  std::vector<ProtocolRow> WaitForProtocolRows(size_t count, uint32_t ms);
  // Registered session threads.
  size_t SessionCount();
  // Waits until exactly `count` sessions are registered (up to `ms`).
  bool WaitForSessions(size_t count, uint32_t ms);
  // The records that main.slg holds: their numbers, in order.
  std::vector<uint32_t> LoggedNumbers();

 private:
  ProcessSandbox m_sandbox;  // server folder and settings file; outlives the server
  std::unique_ptr<VDKServer> m_server;
  uint16_t m_port = 0;
  std::string m_pipeName;
};
