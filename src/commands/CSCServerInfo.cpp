/*
 * Builds the raw server information record from a reset record: the configured name truncated to
 * its field, both clocks, the charging flag and two fixed folder values; GetServerInfo sends it
 * with no status first.
 */
#include "commands/CSCServerInfo.h"

#include "base/CalendarDates.h"
#include "net/VIO.h"
#include "wire/VServerInfoReply.h"
#include "platform/VClock.h"
#include "base/TextUtils.h"
#include "base/VServerInfo.h"
#include "session/VCommandContext.h"

void CSCServerInfo::Build(VServerInfoReply& reply, const VServerInfo& settings) {
  reply = VServerInfoReply();
  SafeStrCopy(reply.ServerName, settings.GetServerName().c_str(), sizeof reply.ServerName);
  reply.UtcTime = GetUtcSystemTime();
  reply.Charging = settings.IsChargingEnabled() ? 1 : 0;
  reply.FixedFolder55 = 55;
  reply.FixedFolder2 = 2;
  reply.LocalTime = VClock::LocalNow();
}

void CSCServerInfo::GetServerInfo(VCommandContext& ctx) {
  VServerInfoReply reply;
  Build(reply, ctx.Settings());
  ctx.IO().Put(reply);
}
