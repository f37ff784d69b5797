#pragma once
// CSCUsers: the commands of a client's own session.
//   501 Logout   nothing   -> nothing; the session ends and the connection
//                             closes (a protocol row records it)
// Logout is served before a login as well: a client that gives up after a
// failed login ends its session the same way.
//
// Thread rules: each handler runs on its session's thread.
class VCommandContext;

class CSCUsers {
 public:
  static void Logout(VCommandContext& ctx);
};
