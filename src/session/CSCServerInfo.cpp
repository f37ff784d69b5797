#include "session/CSCServerInfo.h"

#include "db/SqlDates.h"
#include "net/VIO.h"
#include "net/VServerInfoReply.h"
#include "platform/VClock.h"
#include "runtime/TextUtils.h"
#include "runtime/VDKServer.h"
#include "session/VUserThread.h"

void CSCServerInfo::Build(VServerInfoReply& reply) {
  reply = VServerInfoReply();
  if (VDKServer* server = GetServer())
    SafeStrCopy(reply.ServerName, server->GetSettings().GetServerName().c_str(), sizeof reply.ServerName);
  reply.UtcTime = GetUtcSystemTime();
  reply.Charging = IsChargingEnabled() ? 1 : 0;
  reply.FixedFolder55 = 55;
  reply.FixedFolder2 = 2;
  reply.LocalTime = VClock::LocalNow();
}

void CSCServerInfo::GetServerInfo(VUserThread& session) {
  VServerInfoReply reply;
  Build(reply);
  session.GetIO().Put(reply);
}
