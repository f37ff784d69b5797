/*
 * Handlers for the small services. Each one reads its arguments from the session's stream, calls
 * one store or manager through the context, and answers status 1 followed by its payload. A store
 * failure passes through ctx.Require, and a refusal goes through ctx.Refuse or a thrown
 * VCommandError, so a failing handler sends no payload. GetServerStatistics is the exception: it
 * writes its text with no status in front. The helpers in the anonymous namespace only format
 * numbers for that text.
 */
#include "commands/CSCAdditional.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/ErrorCodes.h"
#include "base/VLogRecord.h"
#include "base/VServerInfo.h"
#include "base/VThreadsController.h"
#include "cache/FolderForUser.h"
#include "commands/CSCSearch.h"
#include "commands/VCommandRequest.h"
#include "net/VIO.h"
#include "platform/FileUtils.h"
#include "session/VCommandContext.h"
#include "session/VUserThread.h"
#include "session/VUserThreadMap.h"
#include "store/VArchiveFigures.h"
#include "store/VFileAllocator.h"
#include "store/VMessageManager.h"
#include "store/VSecurityChecks.h"
#include "store/VServerMemoryCache.h"
#include "store/VTextValues.h"
#include "wire/VOnlineMessage.h"
#include "wire/VPrincipals.h"
#include "wire/VStringArray.h"
#include "wire/VURL.h"

namespace {

// The longest column name 802 takes.
constexpr size_t kMaxColumnName = 254;

// "n%" of a part of a whole: integer per cent, `whole` 0 gives `empty`.
std::string Percent(int32_t part, int32_t whole, const char* empty) {
  // The multiplication is done in 64 bits, so large counts do not overflow: 30,000,000 of
  // 40,000,000 gives 3,000,000,000 / 40,000,000 = 75. The division truncates, so 2 of 3 gives 66.
  if (whole == 0) return empty;
  return std::to_string(static_cast<int64_t>(part) * 100 / whole);
}

// Free megabytes of the volume holding `path`, as a signed 32-bit number.
std::string FreeMegabytes(const std::string& path) {
  // The bytes are divided by 1048576, so 5,368,709,120 free bytes give 5120 and the remainder is
  // dropped.
  return std::to_string(static_cast<int32_t>(GetFreeDiskSpace(path.c_str()) / 1048576));
}

}  // namespace

void CSCAdditional::SendOnlineMessage(VCommandContext& ctx) {
  VOnlineMessage message;
  // The message is read before the flags because that is the order the client sends them in. The
  // author is then overwritten with the session's user, so any author the client put in the
  // message is not used.
  message.Get(ctx.IO());
  const int32_t flags = VCommandRequest::ReadLong(ctx);
  message.hAuthor = ctx.GetUser();
  int32_t failure = 0;
  if (ctx.Messages().Send(message, flags, &failure)) {
    ctx.ReplyOk();
    return;
  }
  // The manager has reported its own refusals and failures.
  if (failure == ERR_USER_NOT_FOUND) ctx.Refuse(ERR_USER_NOT_FOUND);
  throw VCommandError(failure != 0 ? failure : ERR_SEND_FAILED);
}

void CSCAdditional::ReceiveOnlineMessages(VCommandContext& ctx) {
  VOnlineMessage message;
  // None waiting: the error reply that names no code.
  if (!ctx.Messages().PopMessage(ctx.GetUser(), message)) throw VCommandError(ERR_NO_CODE);
  // Each call takes one message off the user's queue; 803 tells how many remain.
  ctx.ReplyOk();
  message.Put(ctx.IO());
}

void CSCAdditional::GetDistinctValues(VCommandContext& ctx) {
  std::string column;
  ctx.IO().GetString(column);
  // A name longer than kMaxColumnName is refused before any query runs.
  if (column.size() > kMaxColumnName) ctx.Refuse(ERR_NAME_TOO_LONG);
  std::vector<std::string> values;
  // Only the values of documents the user may view: a list of every
  // document's name or description would show what the rights hide.
  // The Administrator views every document: the database makes the values
  // distinct.
  const std::uint64_t generation = ctx.Security().ClassGeneration();
  // The class generation is read once, so every row of the query is judged against the same value.
  // The filter stays empty for the Administrator.
  VArchiveFigures::DocumentFilter visible;
  if (ctx.GetUser() != VPrincipals::ADMINISTRATOR_USER)
    visible = [&](const VSearchQuery::DocumentRow& row) { return CSCSearch::MayViewRow(ctx, row, generation); };
  ctx.Require(ctx.ArchiveFigures().DistinctValues(column, values, visible));
  VStringArray list;
  for (const std::string& value : values) list.Add(value.c_str());
  ctx.ReplyOk();
  list.Put(ctx.IO());
}

void CSCAdditional::GetOnlineMessageCount(VCommandContext& ctx) {
  const int32_t count = ctx.Messages().GetMessageCount(ctx.GetUser());
  ctx.ReplyOk();
  ctx.IO().Put(count);
}

void CSCAdditional::Unsupported805(VCommandContext& ctx) {
  (void)ctx;
}

void CSCAdditional::Unsupported806(VCommandContext& ctx) {
  (void)ctx;
}

void CSCAdditional::GetServerStatistics(VCommandContext& ctx) {
  (void)VCommandRequest::ReadLong(ctx);
  VArchiveFigures::Counts counts;
  const VStoreResult read = ctx.ArchiveFigures().ReadCounts(counts);
  if (!read) {
    // The text goes out all the same, the failed counts as 0.
    ctx.Log(VLogRecord(LOG_EXCEPTION, read.Text().c_str(), ERR_DATABASE, read.Detail().c_str(), VLOG_HERE));
  }
  std::string text = "Dokara.Сервер: '" + ctx.Settings().GetServerName() + "'\r\n";
  text += "Всего документов: " + std::to_string(counts.documents) + "\r\n";
  // Each percentage goes through Percent. Subversions against documents give "0" when there are no
  // documents, while indexed and unsupported against subversions give "100" when there are no
  // subversions.
  text += "Всего подверсий: " + std::to_string(counts.versions) + " (" +
          Percent(counts.versions, counts.documents, "0") + "%)\r\n";
  text += "Всего папок: " + std::to_string(counts.folders) + "\r\n";
  text += "Классов безопасности: " + std::to_string(counts.securityClasses) + "\r\n";
  text += "Всего пользователей: " + std::to_string(counts.users) + "\r\n";
  // Two user counts appear in the text. This one comes from the session registry; the later one
  // counts controller threads that are user sessions with a transport.
  text += "Активных пользователей: " + std::to_string(ctx.Sessions().GetCount()) + "\r\n";
  text += "Обработано запросов: " + std::to_string(ctx.Settings().GetProcessedRequests()) + "\r\n";
  text += "Проиндексировано " + Percent(counts.indexed, counts.versions, "100") + "% (" +
          std::to_string(counts.indexed) + " из " + std::to_string(counts.versions) + ")\r\n";
  const VIndexingQueue& indexing = ctx.Objects().GetIndexingQueue();
  text += "Не поддерживаемых: " + Percent(counts.unsupported, counts.versions, "100") + "% (" +
          std::to_string(counts.unsupported) + " из " + std::to_string(counts.versions) + ")\r\nТекст:" +
          std::to_string(indexing.GetIndexedCharCount()) + "(зн.), время:" +
          std::to_string(indexing.GetIndexingSeconds()) + "(сек)";
  text += "\r\nРаспознано: " + std::to_string(counts.recognized) + "\r\n\tв очереди: " +
          std::to_string(counts.recognitionQueued) + "\r\nДоп.:\r\n " + ctx.Settings().GetAdditionalStatusText() +
          "\r\n";
  int32_t seen = 0;
  // A thread that is not a user session, or a session without a transport, is skipped and not
  // counted.
  ctx.Host().GetThreadsController().ForEach([&](VControllableThread& thread) {
    auto* session = dynamic_cast<VUserThread*>(&thread);
    if (session == nullptr || session->GetTransport() == nullptr) return;
    text += "Пользователь: " + session->GetLoginInfo().GetFullName() + "\r\n";
    ++seen;
  });
  text += "\r\nВсего активных пользователей: " + std::to_string(seen);
  const VFileAllocator& allocator = ctx.FileAllocator();
  text += "\r\nСвободное место на дисках:\r\n  DOCBASE : " + FreeMegabytes(allocator.GetMainPath()) + "Mb.";
  // Volume slots run from 1 to kConfiguredVolumes, and a slot with an empty path is skipped. The
  // DOCBASE line above is always written first.
  for (int slot = 1; slot <= VFileAllocator::kConfiguredVolumes; ++slot) {
    const VStorageVolume& volume = allocator.Volume(slot);
    if (volume.path.empty()) continue;
    // A volume that failed its test has no local root: no free space.
    text += "\r\n  " + volume.path + " : " + FreeMegabytes(volume.root) + "Mb.";
  }
  // The text alone, with no status in front.
  ctx.IO().PutString(text);
}

void CSCAdditional::IsCached(VCommandContext& ctx) {
  char bytes[VURL::kSize] = {};
  ctx.IO().Get(bytes, sizeof bytes);
  // The last byte is forced to zero, so the key text ends inside the buffer even when the client
  // filled every byte.
  bytes[sizeof bytes - 1] = '\0';
  const VURL key(bytes);
  const int32_t flags = VCommandRequest::ReadLong(ctx);
  VServerMemoryCache& cache = ctx.MemoryCache();
  // Starting at true means an unknown kind, or a key whose handle cannot be read, answers 1. Each
  // flag bit can then only narrow the answer.
  bool cached = true;
  switch (GetObjectKind(key.GetText())) {
    case 'D': {
      VDocumentHandle document(0);
      // Bit 8 asks about the document card; without bit 8, a document key answers 1.
      if ((flags & 8) != 0 && key.GetDocument(document)) cached = cache.IsDocumentInfoCached(document);
      break;
    }
    case 'F': {
      VFolderHandle folder(0);
      if (!key.GetFolder(folder)) break;
      // Bits 1, 2 and 4 ask about the folder's card, its subfolder list and its document list for
      // this user, and once one check gives false the rest are skipped. For example, flags 3 for a
      // folder whose card is cached but whose subfolder list is not answer 0.
      if ((flags & 1) != 0) cached = cache.IsFolderInfoCached(folder);
      const FolderForUser entry(folder, ctx.GetUser());
      if (cached && (flags & 2) != 0) cached = cache.m_subFoldersCache.Contains(entry);
      if (cached && (flags & 4) != 0) cached = cache.m_folderDocumentsCache.Contains(entry);
      break;
    }
    default:
      break;
  }
  ctx.ReplyOk();
  // The answer is an int32, 1 or 0, sent after status 1.
  ctx.IO().Put(static_cast<int32_t>(cached ? 1 : 0));
}

void CSCAdditional::SetTextValue(VCommandContext& ctx) {
  std::string name;
  std::string value;
  ctx.IO().GetString(name);
  ctx.IO().GetString(value);
  // A store failure becomes the error reply through Require, before any status 1 goes out.
  ctx.Require(ctx.TextValues().Set(name, value));
  ctx.ReplyOk();
}

void CSCAdditional::GetTextValue(VCommandContext& ctx) {
  std::string name;
  ctx.IO().GetString(name);
  std::string value;
  // The value is sent only after Get has succeeded, so a failed read sends no text.
  ctx.Require(ctx.TextValues().Get(name, value));
  ctx.ReplyOk();
  ctx.IO().PutString(value);
}
