#pragma once
// VCommandTable: the session's dispatch table, one entry for each of the 121
// command codes a client may send. An entry names the command's handler,
// whether the command is served before the client has logged in, and the
// function that runs it (null until that command's handler is built; the
// session then answers as for a code it does not know).
//
// The table is constant data: any thread may read it.
#include <cstddef>
#include <cstdint>

class VUserThread;

// Runs one command on its session: reads the request from the session's
// stream and writes the reply.
using VCommandHandler = void (*)(VUserThread& session);

struct VCommandEntry {
  int32_t code;
  const char* handler;  // "CSCService::Ping"
  bool beforeLogin;     // served before a successful login
  VCommandHandler run;  // null while the handler is not built
};

class VCommandTable {
 public:
  // The entry of a code, or null for a code the server does not know.
  static const VCommandEntry* Find(int32_t code);
  static size_t GetCount();
  static const VCommandEntry& GetAt(size_t index);
};
