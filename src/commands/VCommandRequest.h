#pragma once
// VCommandRequest: the pieces of a request that handlers of every group read
// the same way (a 32-bit number, a 64-byte object key, a text that names a
// field with a refusal code of its own).
//
// Thread rules: stateless; runs on the session's thread with its context.
#include <cstdint>
#include <string>

#include "wire/VURL.h"

class VCommandContext;

class VCommandRequest {
 public:
  static int32_t ReadLong(VCommandContext& ctx);
  // A 64-byte object key as sent, always terminated.
  static VURL ReadKey(VCommandContext& ctx);
  // A text (VIO::GetString) whose NUL inside is refused with `invalidCode`,
  // the code that names this field, rather than the command's own code for
  // an invalid text; a mark an earlier field left stays first.
  static std::string ReadText(VCommandContext& ctx, int32_t invalidCode);
};
