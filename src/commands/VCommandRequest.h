#pragma once
// VCommandRequest: the pieces of a request that handlers of every group read
// the same way (a 32-bit number, a 64-byte object key).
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
};
