#pragma once
// VCommandEntry: one row of the command table: the command's code, its
// handler's name, whether it is served before the client has logged in, and
// the function that runs it (null while that command's handler is not built;
// the session then answers as for a code it does not know).
//
// Rows are constant data: any thread may read them.
#include <cstdint>

class VCommandContext;

// Runs one command: reads the request from the context's stream and writes
// the reply (see VCommandContext).
using VCommandHandler = void (*)(VCommandContext& ctx);

struct VCommandEntry {
  int32_t code;
  const char* handler;  // "CSCService::Ping"
  bool beforeLogin;     // served before a successful login
  VCommandHandler run;  // null while the handler is not built
};
