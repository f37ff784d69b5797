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

std::string VCommandRequest::ReadText(VCommandContext& ctx, int32_t invalidCode) {
  VIO& io = ctx.IO();
  const int32_t earlier = io.TakeTextWithNul();
  std::string text;
  io.GetString(text);
  const bool inner = io.TakeTextWithNul() != 0;
  if (earlier != 0)
    io.MarkTextWithNul(earlier);
  else if (inner)
    io.MarkTextWithNul(invalidCode);
  return text;
}
