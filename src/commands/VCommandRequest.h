#pragma once
// VCommandRequest: the pieces of a request that handlers of every group read
// the same way (a 32-bit number, a 64-byte object key), and the test of
// whether the session's user acts as an administrator.
//
// Thread rules: stateless; runs on the session's thread with its context.
#include <cstdint>

#include "wire/VURL.h"

class VCommandContext;

class VCommandRequest {
 public:
  static int32_t ReadLong(VCommandContext& ctx);
  // A 64-byte object key as sent, always terminated.
  static VURL ReadKey(VCommandContext& ctx);
  // The built-in administrator or a member of the administrators group; a
  // database failure throws (the dispatch answers 1).
  static bool IsAdministrator(VCommandContext& ctx);
  // Refuses (600) anyone else.
  static void RequireAdministrator(VCommandContext& ctx);
};
