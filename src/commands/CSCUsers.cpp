#include "commands/CSCUsers.h"

#include "session/VUserThread.h"

namespace {
constexpr int32_t kLogoutCommand = 501;
}  // namespace

void CSCUsers::Logout(VUserThread& session) {
  session.StopSession();
  session.AddProtocolEntry(session.GetUser(), "", "Завершение работы пользователя", kLogoutCommand);
}
