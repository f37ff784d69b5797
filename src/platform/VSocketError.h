#pragma once
// VSocketError: the one mapping from the system's errno values to the error
// codes the transports report. Socket and local-pipe failures keep the Windows
// Sockets codes (ECONNRESET -> 10054, ECONNREFUSED -> 10061, ...), so their
// texts come from the transport's own table; an errno without such a code is
// reported as itself and described by the system's message. Stateless; any
// thread may call it.

#include <cstdint>
#include <string>

class VSocketError {
 public:
  // The code for an errno value.
  static uint32_t FromErrno(int error);
  // The code for the calling thread's current errno.
  static uint32_t Last();
  // The system's one-line message for a code outside the transport's tables, or
  // "" when the system has none.
  static std::string SystemMessage(uint32_t code);
};
