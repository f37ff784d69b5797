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
// Users and groups (after a login):
//   300 GetUserDisplayName  long handle -> string (empty: no such row; 210 for 0)
//   301 GetUserInfo         long handle -> VUserGroupInfo, password empty (201)
//   302 GetMembers          long group (-1 groups, 2 users) -> ShortUserGroupInfo[]
//   303 UpdateUser          long handle, VUserGroupInfo -> nothing
//   304 RenameUserGroup     long handle, string name -> nothing (209, 206)
//   305 AddUserGroup        long parent, string name, long is-group -> long handle
//   306 MoveMember          long member, long from, long to -> nothing
//   307 AddMember           long member, long (ignored), long to -> nothing
//   308 RemoveFromGroup     long member, long group -> nothing
//   309 DeleteUserGroup     long handle -> nothing
//   310 ChangePassword      long user (0: own), string old, string new -> nothing
//   311 GetUserTree         nothing -> ShortUserGroupInfo[], VUserGroupStruct[]
//   312 FindUserByName      string name -> long handle (0: none)
// The reads are open to every session. Every change of users, groups and
// memberships (303 on another record than the session's own, 304-309) and
// another user's password need a member of the administrators group (600
// otherwise, nothing changed); a user who changes their own record keeps
// its security class and folders. Names and passwords longer than 254
// characters end the session (a transport error). Passwords never reach a
// log or a reply.
//
// Thread rules: each handler runs on its session's thread; the password is
// checked outside every lock.
class VCommandContext;
struct VUserGroupInfo;

class CSCUsers {
 public:
  static void Login(VCommandContext& ctx);
  static void Logout(VCommandContext& ctx);

  static void GetUserDisplayName(VCommandContext& ctx);
  static void GetUserInfo(VCommandContext& ctx);
  static void GetMembers(VCommandContext& ctx);
  static void UpdateUser(VCommandContext& ctx);
  static void RenameUserGroup(VCommandContext& ctx);
  static void AddUserGroup(VCommandContext& ctx);
  static void MoveMember(VCommandContext& ctx);
  static void AddMember(VCommandContext& ctx);
  static void RemoveFromGroup(VCommandContext& ctx);
  static void DeleteUserGroup(VCommandContext& ctx);
  static void ChangePassword(VCommandContext& ctx);
  static void GetUserTree(VCommandContext& ctx);
  static void FindUserByName(VCommandContext& ctx);

 private:
  // Reads the request and logs the user in, or throws VCommandError.
  static void LoginUser(VCommandContext& ctx);
  // The personal security class and folders of a new user; fills the
  // record's three folders.
  static void CreatePersonalObjects(VCommandContext& ctx, VUserGroupInfo& info);
};
