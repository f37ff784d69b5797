#pragma once
// CSCUsers: the commands of a client's own session.
//   500 Login    VLoginRequest (777 bytes, raw)
//                -> status 1 and VLoginReply (12 bytes, raw), or an error:
//                   603 client older than version 300, 201 no such user,
//                   212 empty password forbidden, 208 wrong password
//                A failed login leaves the session open and its login state
//                as it was; consecutive failures from one client host are
//                slowed down (VLoginThrottle). A protocol row records every
//                attempt.
//   501 Logout   nothing   -> nothing; the session ends and the connection
//                             closes (a protocol row records it)
// Login and logout are served before a login as well: a client that gives
// up after a failed login ends its session the same way.
//
// Thread rules: each handler runs on its session's thread; the password is
// checked outside every lock.
class VCommandContext;

class CSCUsers {
 public:
  static void Login(VCommandContext& ctx);
  static void Logout(VCommandContext& ctx);

 private:
  // Reads the request and logs the user in, or throws VCommandError.
  static void LoginUser(VCommandContext& ctx);
};
