#include "commands/CSCUsers.h"

#include <sodium.h>

#include <chrono>
#include <thread>

#include "base/VVisualizer.h"
#include "net/VIO.h"
#include "platform/VClock.h"
#include "session/VCommandContext.h"
#include "session/VLoginThrottle.h"
#include "session/VUserLoginInfo.h"
#include "store/VCacheUserInfo.h"
#include "store/VUsersDB.h"
#include "wire/VLoginReply.h"
#include "wire/VLoginRequest.h"

namespace {

constexpr int32_t kLoginCommand = 500;
constexpr int32_t kLogoutCommand = 501;
constexpr int32_t ERR_OLD_CLIENT = 603;
// Every login waits this long before its user is looked up.
constexpr auto kLoginPause = std::chrono::milliseconds(50);

// The request holds the typed password: it is wiped whatever way the login ends.
struct WipedRequest {
  VLoginRequest request;
  ~WipedRequest() { sodium_memzero(&request, sizeof request); }
};

}  // namespace

void CSCUsers::Login(VCommandContext& ctx) {
  try {
    LoginUser(ctx);
  } catch (const VCommandError&) {
    // The attempt is recorded under the session's previous user.
    ctx.AddProtocolEntry(ctx.GetUser(), "", "Авторизация пользователя", kLoginCommand);
    throw;
  }
  ctx.AddProtocolEntry(ctx.GetUser(), "", "Авторизация пользователя", kLoginCommand);
}

void CSCUsers::LoginUser(VCommandContext& ctx) {
  WipedRequest wiped;
  VLoginRequest& request = wiped.request;
  ctx.IO().Get(request);
  const std::string peer = ctx.Login().GetPeerName();
  if (request.ClientVersion < VLoginRequest::kOldestClientVersion) ctx.Refuse(ERR_OLD_CLIENT, peer.c_str());
  std::this_thread::sleep_for(kLoginPause);

  const std::string host = VUserLoginInfo::HostOf(peer);
  VLoginThrottle& throttle = ctx.LoginThrottle();
  throttle.Wait(host);

  VCacheUserInfo user;
  bool failed = false;
  if (!ctx.Users().LoadUserByName(request.GetName(), user, &failed)) {
    if (failed) throw VCommandError(ERR_DATABASE);  // the store has reported it
    throttle.Failed(host);
    ctx.Refuse(VUsersDB::ERR_USER_NOT_FOUND);
  }
  std::string typed = request.GetPassword();
  const VCacheUserInfo::CheckEnv env{ctx.SecurityKey(), ctx.Reporter(), ctx.GetLanguage(), &ctx.Messages(),
                                     VClock::NowSeconds()};
  const int32_t verdict = user.CheckPassword(typed, env);
  sodium_memzero(typed.data(), typed.size());
  if (verdict != 0 && verdict != VCacheUserInfo::kPasswordExpired) {
    throttle.Failed(host);
    throw VCommandError(verdict);  // the check has logged its record
  }
  throttle.Succeeded(host);

  VLoginReply reply;
  reply.hUser = user.hUG;
  reply.hWorkingFolder = user.hWorkingFolder;
  reply.Flags = user.Type | VLoginReply::kFlagServer;
  ctx.ReplyOk();
  ctx.IO().Put(reply);

  ctx.Session().LoginSucceeded(user.hUG, request.Language, request.ClientVersion, request.ClientParam,
                               user.FullName.c_str(), user.Name.c_str(), request.GetWorkstation().c_str());
  const std::string shown = user.FullName.empty() ? user.Name : user.FullName;
  VVisualizer().Show("Подключился: " + shown + " с компьютера " + peer + ".");
}

void CSCUsers::Logout(VCommandContext& ctx) {
  ctx.Session().StopSession();
  ctx.AddProtocolEntry(ctx.GetUser(), "", "Завершение работы пользователя", kLogoutCommand);
}
