#include "session/CSCServerInfo.h"

#include <string>

#include "db/SqlDates.h"
#include "net/VIO.h"
#include "net/VServerInfoReply.h"
#include "platform/VClock.h"
#include "runtime/TextUtils.h"
#include "runtime/VRegKey.h"
#include "session/VUserThread.h"

namespace {
// PENDING-SERVER: the server settings' name.
std::string ServerName() {
  VRegKey general(std::string(kServerRegistryRoot) + "General");
  std::string name;
  general.GetCString("Server name", name, "Dokara. Сервер.", 260);
  return name;
}
}  // namespace

void CSCServerInfo::Build(VServerInfoReply& reply) {
  reply = VServerInfoReply();
  SafeStrCopy(reply.ServerName, ServerName().c_str(), sizeof reply.ServerName);
  reply.UtcTime = GetUtcSystemTime();
  reply.Charging = 0;
  reply.FixedFolder55 = 55;
  reply.FixedFolder2 = 2;
  reply.LocalTime = VClock::LocalNow();
}

void CSCServerInfo::GetServerInfo(VUserThread& session) {
  VServerInfoReply reply;
  Build(reply);
  session.GetIO().Put(reply);
}
