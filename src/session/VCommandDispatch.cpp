#include "session/VCommandDispatch.h"

#include <exception>

#include "base/VLogRecord.h"
#include "net/VIO.h"
#include "net/VIOException.h"
#include "session/VCommandContext.h"
#include "session/VCommandEntry.h"
#include "session/VUserLoginInfo.h"
#include "store/VStoreResult.h"

bool VCommandDispatch::Run(VCommandContext& ctx, int32_t code) {
  VCommandSession& session = ctx.Session();
  // A mark a refused request left (its handler gave up before the check)
  // belongs to no later command.
  static_cast<void>(ctx.IO().TakeTextWithNul());
  session.BeginReply();
  const VCommandEntry* entry = ctx.Host().FindCommand(code);
  // The handler's name for the log record of a failure it let escape.
  const char* handler = entry != nullptr ? entry->handler : nullptr;
  bool failed = true;
  try {
    if (entry != nullptr && entry->access != VCommandAccess::BeforeLogin && !ctx.Login().IsLoggedIn()) {
      // Nobody has proved who this client is: every right check would run
      // for a principal nobody authenticated. Its request is not read (only
      // the handler knows its length, and a stranger may announce any), so
      // the connection ends after the refusal: what the client sent with the
      // command is never taken for commands of its own.
      const std::string text = ctx.ErrorText(ERR_ACCESS_DENIED);
      ctx.Log(VLogRecord(LOG_ERROR, text.c_str(), ERR_ACCESS_DENIED, entry->handler));
      throw VCommandError(ERR_ACCESS_DENIED, std::string(), VCommandError::Then::EndSession);
    } else if (entry == nullptr || entry->run == nullptr) {
      ctx.Log(VLogRecord(LOG_ERROR, nullptr, ERR_UNKNOWN_COMMAND));
      throw VCommandError(ERR_UNKNOWN_COMMAND);
    }
    // A logged-in user who is no administrator is refused once the request
    // is read, and the session goes on.
    if (entry->access == VCommandAccess::Administrator) ctx.RequireAdministratorBeforeWork();
    try {
      entry->run(ctx);
    } catch (const VCommandError& own) {
      // A refusal of the handler's own, made before it reached past its
      // request (the checks have run otherwise): who may not run the
      // command is refused for that, and a request with a NUL inside a text
      // for that, before what the handler found wrong; a denial of the
      // handler's own stands before the NUL.
      if (!own.EndsSession()) {
        if (own.GetCode() == ERR_ACCESS_DENIED)
          ctx.PassAdministratorCheck();
        else
          ctx.PassAccessCheck();
      }
      throw;
    }
    // A handler that reached nothing past its request: the check is still
    // due, and a refusal drops what it wrote.
    ctx.PassAccessCheck();
    failed = false;
  } catch (const VCommandError& error) {
    SendErrorReply(ctx, error, entry);
  } catch (const VIOException&) {
    throw;  // the stream itself failed: nothing more can be answered
  } catch (const std::exception& error) {
    if (const std::optional<VStoreResult> database = VStoreResult::FromException(error)) {
      if (database->IsDatabaseFailure()) {
        ctx.Log(
            VLogRecord(LOG_EXCEPTION, database->Text().c_str(), ERR_DATABASE, database->Detail().c_str(), VLOG_HERE));
      } else {
        const std::string text = ctx.ErrorText(database->Code());
        ctx.Log(
            VLogRecord(LOG_ERROR, text.c_str(), static_cast<uint32_t>(database->Code()), database->Detail().c_str()));
      }
      SendErrorReply(ctx, VCommandError(database->Code()), entry);
    } else {
      ctx.Log(VLogRecord(LOG_EXCEPTION, error.what(), ERR_INTERNAL, handler, VLOG_HERE));
      SendErrorReply(ctx, VCommandError(ERR_INTERNAL), entry);
    }
  } catch (...) {
    ctx.Log(VLogRecord(LOG_EXCEPTION, "unknown exception", ERR_INTERNAL, handler, VLOG_HERE));
    SendErrorReply(ctx, VCommandError(ERR_INTERNAL), entry);
  }
  session.EndReply();
  return failed;
}

void VCommandDispatch::SendErrorReply(VCommandContext& ctx, const VCommandError& error, const VCommandEntry* entry) {
  VCommandSession& session = ctx.Session();
  if (!session.DiscardReply()) {
    session.StopSession();
    return;
  }
  if (entry != nullptr && entry->emptyReply != nullptr && !error.EndsSession()) {
    entry->emptyReply(ctx.IO());
    return;
  }
  const bool stale = error.GetCode() == 0;
  int32_t code = stale ? ERR_INTERNAL : error.GetCode();
  if (code == ERR_INVALID_TEXT && entry != nullptr) code = entry->invalidText;
  const std::string text = ComposeErrorText(error.GetPrefix().empty() ? nullptr : error.GetPrefix().c_str(),
                                            ctx.ErrorText(code), code, stale);
  VIO& io = ctx.IO();
  io.Put(VCommandContext::REPLY_ERROR);
  io.Put(code);
  io.PutString(text);
  if (error.EndsSession()) session.StopSession();
}

std::string VCommandDispatch::ComposeErrorText(const char* prefix, const std::string& codeText, int32_t code,
                                               bool stale) {
  std::string text;
  if (prefix != nullptr) {
    text += prefix;
    text += "\r\n\r\n";
  }
  text += codeText.empty() ? std::string("Нет описания ошибки.") : codeText;
  if (stale)
    text += " (код ошибки неопределен)";
  else
    text += "\r\n(ошибка " + std::to_string(code) + ")";
  return text;
}
