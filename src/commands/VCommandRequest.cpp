#include "commands/VCommandRequest.h"

#include "net/VIO.h"
#include "session/VCommandContext.h"

int32_t VCommandRequest::ReadLong(VCommandContext& ctx) {
  int32_t value = 0;
  ctx.IO().Get(value);
  return value;
}

VURL VCommandRequest::ReadKey(VCommandContext& ctx) {
  char bytes[VURL::kSize] = {};
  ctx.IO().Get(bytes, sizeof bytes);
  bytes[sizeof bytes - 1] = '\0';
  return VURL(bytes);
}
