#include "commands/VCommandRequest.h"

#include "base/ErrorCodes.h"
#include "net/VIO.h"
#include "session/VCommandContext.h"
#include "store/VUsersDB.h"
#include "wire/VPrincipals.h"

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

bool VCommandRequest::IsAdministrator(VCommandContext& ctx) {
  const int32_t user = ctx.GetUser();
  return user == VPrincipals::ADMINISTRATOR_USER || ctx.Users().IsAdministrator(user);
}

void VCommandRequest::RequireAdministrator(VCommandContext& ctx) {
  if (!IsAdministrator(ctx)) ctx.Refuse(ERR_ACCESS_DENIED);
}
