#pragma once
// VCommandDispatch: runs one command code on a session, the one road every
// command takes. It finds the code in the host's command table and enforces
// the entry's access rule: before a successful login only the commands
// marked for it are served (every other one is refused with
// ERR_ACCESS_DENIED, its request unread, and the session ends after the
// reply); a command for administrators refuses anyone else with
// ERR_ACCESS_DENIED once its request is read (VCommandContext's
// RequireAdministratorBeforeWork), and the session goes on. A code without
// a handler is refused with ERR_UNKNOWN_COMMAND. Whatever the handler sends
// is the session's reply, which leaves at the end of the command.
//
// Failures are caught here, in one place:
//   VCommandError  the reply so far is dropped and the error reply sent
//                  (status 4, the code, the code's text in the session's
//                  language); the session ends afterwards when the error
//                  says so;
//   a database failure a store operation let escape (VStoreResult::
//                  FromException tells it) logged (type 5, the driver's
//                  message, number 1, the statement as detail), then the
//                  error reply with code 1; the session goes on; a
//                  statement the database layer refused for a text it
//                  cannot keep is logged as a refusal (type 3, number
//                  ERR_INVALID_TEXT) instead;
// An error reply whose code is ERR_INVALID_TEXT (a client's text holds a
// byte that is no Windows-1251 character, however the refusal came) carries
// the entry's own code for an invalid value instead (VCommandEntry::
// invalidText); the log record names ERR_INVALID_TEXT, what was refused.
//   VIOException   the stream broke or cannot be followed: it leaves Run and
//                  ends the session;
//   anything else  (any std::exception, or anything at all) logged once
//                  (type 5, its text, number 2, the handler's name as
//                  detail), then the error reply with code 2; the session
//                  goes on.
// A command whose reply has no status word in front (VCommandEntry::
// emptyReply) answers its empty form in place of the error reply, whatever
// failed, unless the session ends: the client reads exactly what it expects
// and stays in step. The failure is logged all the same.
// A handler's own VCommandError does not hide what the request itself is
// refused for: when the handler did not reach past its request, the
// administrator check still due and then a text with a NUL inside are
// refused first (VCommandContext::PassAccessCheck); an access refusal of the
// handler's own stands before the NUL.
// When part of a reply has already left (a reply larger than the stream's
// buffer), an error reply could not be told from the data: the session ends
// instead.
//
// Thread rules: runs on the session's thread.
#include <cstdint>
#include <string>

class VCommandContext;
class VCommandError;
struct VCommandEntry;

class VCommandDispatch {
 public:
  // True when the command was refused or failed (the error reply was sent,
  // or the session was ended instead).
  static bool Run(VCommandContext& ctx, int32_t code);

  // The text of an error reply: the prefix and "\r\n\r\n" when given, the
  // code's text ("Нет описания ошибки." when empty), then the code in
  // parentheses, or " (код ошибки неопределен)" when the failure named no
  // code (`stale`).
  static std::string ComposeErrorText(const char* prefix, const std::string& codeText, int32_t code, bool stale);

 private:
  // `entry`: the command's row (null for a code without one).
  static void SendErrorReply(VCommandContext& ctx, const VCommandError& error, const VCommandEntry* entry = nullptr);
};
