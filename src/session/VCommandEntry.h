#pragma once
// VCommandEntry: one row of the command table: the command's code, its
// handler's name, who may run it, and the function that runs it (null while
// that command's handler is not built; the session then answers as for a
// code it does not know). The command dispatch enforces `access`; a handler
// never checks it again.
//
// Rows are constant data: any thread may read them.
#include <cstdint>

#include "base/ErrorCodes.h"

class VCommandContext;
class VIO;

// Runs one command: reads the request from the context's stream and writes
// the reply (see VCommandContext).
using VCommandHandler = void (*)(VCommandContext& ctx);

// Writes a command's reply with nothing in it (an empty list, a zeroed
// record, an empty text, or nothing at all): what a command whose reply has
// no status word in front answers when it fails (see VCommandEntry).
using VEmptyReply = void (*)(VIO& io);

// Who may run a command.
enum class VCommandAccess : uint8_t {
  // Anyone, before a login as after it: the connection tests, the server
  // information, the login and the logout.
  BeforeLogin,
  // Any user who has logged in (the handler checks the rights on the
  // objects it touches).
  User,
  // A logged-in administrator: the built-in Administrator or a member of the
  // Administrators group. Anyone else is refused with ERR_ACCESS_DENIED once
  // the request is read, and the session goes on.
  Administrator,
};

struct VCommandEntry {
  constexpr VCommandEntry(int32_t code_, const char* handler_, VCommandAccess access_, VCommandHandler run_,
                          int32_t invalidText_ = ERR_INVALID_TEXT, VEmptyReply emptyReply_ = nullptr)
      : code(code_), handler(handler_), access(access_), run(run_), invalidText(invalidText_), emptyReply(emptyReply_) {}

  int32_t code;
  const char* handler;    // "CSCService::Ping"
  VCommandAccess access;  // enforced by the dispatch
  VCommandHandler run;    // null while the handler is not built
  // What the command answers for a client's text that holds a byte with no
  // Windows-1251 character, or a NUL with more text after it: its own code
  // for an invalid value of the object it changes, where it has one;
  // otherwise ERR_INVALID_TEXT itself.
  int32_t invalidText;
  // Null for a command whose reply begins with a status word. A command
  // whose reply has none (its data alone) has no room for an error reply:
  // the client would read the status, the code and the text as its data and
  // lose step with every later reply. Such a command answers this empty
  // form for any failure that leaves the session going (the failure is
  // logged as any other).
  VEmptyReply emptyReply;
};
