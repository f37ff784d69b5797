#pragma once
// CSCServerInfo: command 402, the server information record (296 bytes, sent
// raw without a status in front): the server's name, its UTC and local time,
// the charging flag and the two fixed folders. Served before a login.
//
// Thread rules: runs on its session's thread.
class VServerInfo;
class VCommandContext;
struct VServerInfoReply;

class CSCServerInfo {
 public:
  static void GetServerInfo(VCommandContext& ctx);
  // Fills the record from the server settings and the clocks, as now.
  static void Build(VServerInfoReply& reply, const VServerInfo& settings);
};
