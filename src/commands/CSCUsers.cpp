#include "commands/CSCUsers.h"

#include "session/VCommandContext.h"

namespace {
constexpr int32_t kLogoutCommand = 501;
}  // namespace

void CSCUsers::Logout(VCommandContext& ctx) {
  ctx.Session().StopSession();
  ctx.AddProtocolEntry(ctx.GetUser(), "", "Завершение работы пользователя", kLogoutCommand);
}
