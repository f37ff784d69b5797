#include "commands/CSCUniPro.h"

#include <string>

#include "base/ErrorCodes.h"
#include "base/VEvent.h"
#include "cache/VCacheDocumentInfo.h"
#include "net/VIO.h"
#include "session/VCommandContext.h"
#include "store/VActivityProtocol.h"
#include "store/VDocumentRecords.h"
#include "store/VDocumentVersions.h"
#include "store/VFolderCaller.h"
#include "store/VSecurityChecks.h"
#include "store/VUsersDB.h"
#include "wire/VParameter.h"
#include "wire/VParameterList.h"
#include "wire/VSecRights.h"

namespace {

constexpr int32_t kCommand = 2000;

// The request's parameters, taken by position.
class Arguments {
 public:
  explicit Arguments(const VParameterList& list) : m_list(list) {}
  // The long at the next position; a missing parameter or one of another
  // kind ends the command with the error reply that names no code.
  int32_t Next() {
    VParameter parameter;
    if (!m_list.GetTyped(m_next++, parameter, VParameter::kLong)) throw VCommandError(ERR_NO_CODE);
    return parameter.GetLong();
  }

 private:
  const VParameterList& m_list;
  int32_t m_next = 0;
};

[[noreturn]] void Fail(VFolderCaller& caller) {
  throw VCommandError(caller.Code() != 0 ? caller.Code() : ERR_ACCESS_DENIED);
}

void ServerVersion(VCommandContext& ctx, Arguments& arguments) {
  arguments.Next();
  arguments.Next();
  VParameterList reply;
  reply.Add(VParameter(CSCUniPro::kServerVersionMajor, "serverVerMajor"));
  reply.Add(VParameter(CSCUniPro::kServerVersionMinor, "serverVerMinor"));
  ctx.ReplyOk();
  reply.Put(ctx.IO());
}

void QueueForRecognition(VCommandContext& ctx, Arguments& arguments) {
  const VDocumentHandle document(arguments.Next());
  const int32_t version = arguments.Next();
  const int32_t state = arguments.Next();
  int32_t strategy = arguments.Next();
  const int32_t user = ctx.GetUser();
  VFolderCaller caller(user, &ctx.Reporter());
  VCacheDocumentInfo record;
  if (!ctx.Documents().Load(document, version, true, caller, record)) Fail(caller);
  if (!ctx.Documents().CheckRights(record, user, VSecRights::kModify, true, caller)) Fail(caller);
  if ((state != 0 && state != 1) || strategy == CSCUniPro::kRefusedStrategy) throw VCommandError(ERR_NO_CODE);
  if (strategy == 0) strategy = CSCUniPro::kDefaultStrategy;
  VProtocolRow row;
  row.user = user;
  row.objectKey = "D" + std::to_string(document.GetValue());
  row.text = "Документ помещен в очередь на распознавание: " + record.DocumentName;
  row.operation = kCommand;
  ctx.Require(ctx.DocumentVersions().SetRecognition(document, version, state, strategy, user, row, ctx.Reporter()));
  ctx.Objects().GetRecognizerWakeEvent().Set();
  ctx.ReplyOk();
}

void RecognitionState(VCommandContext& ctx, Arguments& arguments) {
  const VDocumentHandle document(arguments.Next());
  const int32_t version = arguments.Next();
  // A version's state is read only by who may view its document; a document
  // that does not exist is refused alike, so the answer tells nothing more.
  // A check the database failed under answers that failure, not a refusal.
  VFolderCaller check(ctx.GetUser(), &ctx.Reporter());
  if (!ctx.Security().CheckDocumentRight(document, ctx.GetUser(), VSecRights::kView, &check)) {
    if (check.Code() == ERR_DATABASE) ctx.Require(check.Failed());
    ctx.Refuse(ERR_ACCESS_DENIED);
  }
  int32_t state = 0;
  int32_t strategy = 0;
  ctx.Require(ctx.DocumentVersions().ReadRecognition(document, version, state, strategy));
  VParameterList reply;
  reply.Add(VParameter(state, "RecognizeState"));
  reply.Add(VParameter(strategy, "RecognizeStrategy"));
  ctx.ReplyOk();
  reply.Put(ctx.IO());
}

void PurgeProtocol(VCommandContext& ctx, Arguments& arguments) {
  const int32_t days = arguments.Next();
  // Emptying the protocol erases what every user did: an administrator's.
  if (!ctx.IsAdministrator()) ctx.Refuse(ERR_ACCESS_DENIED);
  ctx.Require(ctx.Protocol().Purge(days));
  ctx.ReplyOk();
}

}  // namespace

void CSCUniPro::Execute(VCommandContext& ctx) {
  VParameterList request;
  request.Get(ctx.IO());
  Arguments arguments(request);
  switch (arguments.Next()) {
    case 1:
      ServerVersion(ctx, arguments);
      break;
    case 10:
      QueueForRecognition(ctx, arguments);
      break;
    case 11:
      RecognitionState(ctx, arguments);
      break;
    case 13:
      PurgeProtocol(ctx, arguments);
      break;
    default:
      throw VCommandError(ERR_NO_CODE);
  }
}
