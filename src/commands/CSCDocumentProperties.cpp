#include "commands/CSCDocumentProperties.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/ErrorCodes.h"
#include "cache/VCacheDocumentInfo.h"
#include "cache/VKeyLock.h"
#include "cache/VLockTables.h"
#include "cache/VSimpleArray.h"
#include "commands/VDocumentRequest.h"
#include "net/VIO.h"
#include "session/VCommandContext.h"
#include "store/VCacheUserInfo.h"
#include "store/VDocumentCards.h"
#include "store/VDocumentRecords.h"
#include "store/VDocumentSignatures.h"
#include "store/VDocumentVersions.h"
#include "store/VFolderCaller.h"
#include "store/VServerMemoryCache.h"
#include "store/VUsersDB.h"
#include "wire/VDocumentFileInfo.h"
#include "wire/VDocumentInfo.h"
#include "wire/VSecRights.h"
#include "wire/VURL.h"
#include "wire/VWorkingDir.h"

namespace {

constexpr size_t kMaxName = 254;
constexpr size_t kMaxValue = 32767;
// The type bits a client sets freely, and the one that needs the versions right.
constexpr int32_t kClientTypeBits = 0x4 | 0x8 | 0x100 | 0x4000;
constexpr int32_t TYPE_SINGLE_VERSION = 0x20000;

std::string ReadText(VCommandContext& ctx) {
  std::string text;
  ctx.IO().GetString(text);
  return text;
}

// A text longer than `limit` is refused; the request was read whole first,
// so the stream stays in step.
void CheckLength(VCommandContext& ctx, const std::string& text, size_t limit) {
  if (text.size() > limit) ctx.Refuse(ERR_NAME_TOO_LONG, text.substr(0, 64).c_str());
}

// What a property name stands for.
struct Property {
  enum class Kind { WorkingDir, Card, Version, ReadOnly };
  const char* name;
  Kind kind;
  VDocumentCards::CardText card = VDocumentCards::CardText::Verdict;
  VDocumentVersions::VersionText version = VDocumentVersions::VersionText::RealFileName;
  bool refusedCheckedOut = false;  // 232 refuses a checked-out version
  bool needsVersions = false;      // 232 needs the versions right
};

using Card = VDocumentCards::CardText;
using Version = VDocumentVersions::VersionText;
constexpr Property kProperties[] = {
    {"WorkingDir", Property::Kind::WorkingDir, Card::Verdict, Version::RealFileName, true},
    {"Verdict", Property::Kind::Card, Card::Verdict},
    {"RealFileName", Property::Kind::Version, Card::Verdict, Version::RealFileName, true},
    {"Encoding", Property::Kind::Card, Card::Encoding},
    {"Description", Property::Kind::Card, Card::Description},
    {"VersionComment", Property::Kind::Version, Card::Verdict, Version::UserComment, true, true},
    {"CmdLineForRead", Property::Kind::Card, Card::CmdLineForRead, Version::RealFileName, true},
    {"CmdLineForEdit", Property::Kind::Card, Card::CmdLineForEdit, Version::RealFileName, true},
    {"ShortComment", Property::Kind::Card, Card::ShortComment},
    {"RegNum", Property::Kind::ReadOnly},
    {"DocumentName", Property::Kind::ReadOnly},
    {"OriginalFileName", Property::Kind::ReadOnly},
    {"ClientFileName", Property::Kind::ReadOnly},
    {"KeyWords", Property::Kind::ReadOnly},
    {"AutoPreview", Property::Kind::ReadOnly},
};

const Property* FindProperty(const std::string& name) {
  for (const Property& property : kProperties)
    if (name == property.name) return &property;
  return nullptr;
}

// The value 233 sends for a known name.
std::string ValueOf(VCommandContext& ctx, VFolderCaller& caller, const VCacheDocumentInfo& record,
                    const std::string& name) {
  if (name == "WorkingDir") {
    VWorkingDir dir;
    caller.ClearCode();
    if (!ctx.Documents().GetWorkingDir(record, ctx.GetUser(), dir, caller)) VDocumentRequest::Fail(caller);
    return dir.GetPath();
  }
  const std::pair<const char*, const std::string*> texts[] = {
      {"Verdict", &record.Verdict},
      {"RealFileName", &record.RealFileName},
      {"Encoding", &record.DocumentCodePage},
      {"Description", &record.DocDescr},
      {"VersionComment", &record.UserComment},
      {"CmdLineForRead", &record.CmdLineForRead},
      {"CmdLineForEdit", &record.CmdLineForEdit},
      {"ShortComment", &record.ShortComment},
      {"RegNum", &record.RegNum},
      {"DocumentName", &record.DocumentName},
      {"ClientFileName", &record.ClientFileName},
      {"KeyWords", &record.AutoKeyWord},
      {"AutoPreview", &record.AutoComment},
  };
  for (const auto& [known, text] : texts)
    if (name == known) return *text;
  return "obsolete";  // OriginalFileName
}

}  // namespace

void CSCDocumentProperties::GetAutoKeyWords(VCommandContext& ctx) {
  const VDocumentHandle document = VDocumentRequest::ReadDocument(ctx);
  int32_t version = 0;
  ctx.IO().Get(version);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  const VCacheDocumentInfo record = VDocumentRequest::Load(ctx, caller, document, 0, VSecRights::kOpen);
  if (version == 0) version = record.hCurrentSubVersion;
  std::string text;
  ctx.Require(ctx.DocumentVersions().ReadAutoKeyWords(document, version, text));
  ctx.ReplyOk();
  ctx.IO().PutString(text);
}

void CSCDocumentProperties::SetDocumentProperty(VCommandContext& ctx) {
  const VDocumentHandle document = VDocumentRequest::ReadDocument(ctx);
  int32_t version = 0;
  ctx.IO().Get(version);
  const std::string name = ReadText(ctx);
  const std::string value = ReadText(ctx);
  CheckLength(ctx, name, kMaxName);
  CheckLength(ctx, value, kMaxValue);
  const int32_t user = ctx.GetUser();
  VFolderCaller caller(user, &ctx.Reporter());
  // The tests and the change are one step for the other writers of the
  // document (check-out, signing, version changes).
  VKeyLock<VDocumentHandle> lock(document, 1, ctx.Locks());
  const VCacheDocumentInfo record = VDocumentRequest::Load(ctx, caller, document, version, VSecRights::kModify);
  if (version == 0) version = record.hSubVersion;
  if (name != "WorkingDir" && VDocumentSignatures::IsFrozen(record)) ctx.Refuse(ERR_DOCUMENT_FROZEN);
  const Property* property = FindProperty(name);
  if (property == nullptr || property->kind == Property::Kind::ReadOnly) ctx.Refuse(ERR_UNKNOWN_PROPERTY, name.c_str());
  if (property->refusedCheckedOut && record.IsCheckedOut()) ctx.Refuse(ERR_CHECKED_OUT);
  if (property->needsVersions && !ctx.Documents().CheckRights(record, user, VSecRights::kVersions, true, caller))
    VDocumentRequest::Fail(caller);
  switch (property->kind) {
    case Property::Kind::WorkingDir:
      ctx.Require(ctx.DocumentCards().SetWorkingDir(document, user, value));
      break;
    case Property::Kind::Card:
      ctx.Require(ctx.DocumentCards().SetCardText(document, property->card, value, version));
      break;
    case Property::Kind::Version:
      ctx.Require(ctx.DocumentVersions().SetVersionText(document, version, property->version, value));
      break;
    case Property::Kind::ReadOnly:
      break;
  }
  ctx.ReplyOk();
}

void CSCDocumentProperties::GetDocumentProperty(VCommandContext& ctx) {
  const VDocumentHandle document = VDocumentRequest::ReadDocument(ctx);
  int32_t version = 0;
  ctx.IO().Get(version);
  const std::string name = ReadText(ctx);
  CheckLength(ctx, name, kMaxName);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  const VCacheDocumentInfo record = VDocumentRequest::Load(ctx, caller, document, version, VSecRights::kOpen);
  if (FindProperty(name) == nullptr) ctx.Refuse(ERR_UNKNOWN_PROPERTY, name.c_str());
  const std::string text = ValueOf(ctx, caller, record, name);
  ctx.ReplyOk();
  ctx.IO().PutString(text);
}

void CSCDocumentProperties::GetDocumentInfos(VCommandContext& ctx) {
  uint32_t count = 0;
  ctx.IO().GetCount(count, VURL::kSize);
  std::string bytes;
  ctx.IO().GetGrowing(bytes, static_cast<size_t>(count) * VURL::kSize);
  std::vector<VURL> keys;
  keys.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    char key[VURL::kSize] = {};
    std::memcpy(key, bytes.data() + static_cast<size_t>(i) * VURL::kSize, VURL::kSize - 1);
    keys.emplace_back(key);
  }
  const int32_t user = ctx.GetUser();
  VFolderCaller caller(user, &ctx.Reporter());
  // A warm-up: what it could not read, each load below reads alone.
  (void)ctx.Documents().LoadAhead(keys, user, caller);
  VSimpleArray<VDocumentInfo> infos;
  for (const VURL& key : keys) {
    VCacheDocumentInfo record;
    // A document the caller may not see is left out (its refusal logged);
    // a database failure is an error, not a shorter list (with no status in
    // front, the command answers it with the empty list).
    caller.ClearCode();
    if (!ctx.Documents().LoadByKey(key, user, VSecRights::kView, true, true, caller, record)) {
      if (caller.Code() == ERR_DATABASE) VDocumentRequest::Fail(caller);
      continue;
    }
    VDocumentInfo info;
    if (!ctx.Documents().ExportDocumentInfo(record, user, caller, info)) VDocumentRequest::Fail(caller);
    infos.Add(info);
  }
  infos.Put(ctx.IO());
}

void CSCDocumentProperties::SetDocumentType(VCommandContext& ctx) {
  const VURL key = VDocumentRequest::ReadKey(ctx);
  int32_t type = 0;
  int32_t typeEx = 0;
  ctx.IO().Get(type);
  ctx.IO().Get(typeEx);
  const int32_t user = ctx.GetUser();
  VFolderCaller caller(user, &ctx.Reporter());
  std::optional<VKeyLock<VDocumentHandle>> lock;
  if (VDocumentHandle document(0); key.GetDocument(document) && document.GetValue() != 0)
    lock.emplace(document, 1, ctx.Locks());
  const VCacheDocumentInfo record = VDocumentRequest::LoadByKey(ctx, caller, key, VSecRights::kModify);
  if (record.IsCheckedOut()) ctx.Refuse(ERR_CHECKED_OUT);
  if (record.hSignUser == user) ctx.Refuse(ERR_DOCUMENT_FROZEN);
  VCacheUserInfo userRecord;
  caller.ClearCode();
  bool found = false;
  ctx.Require(ctx.Users().LoadUser(user, userRecord, found));
  if (!found) VDocumentRequest::Fail(caller);
  int32_t mask = kClientTypeBits;
  if (((type ^ record.Type) & TYPE_SINGLE_VERSION) != 0) {
    caller.ClearCode();
    if (!ctx.Documents().CheckRights(record, user, VSecRights::kVersions, true, caller)) VDocumentRequest::Fail(caller);
    mask |= TYPE_SINGLE_VERSION;
  }
  ctx.Require(ctx.DocumentCards().SetTypeBits(record.hDocument, mask, type, &typeEx));
  ctx.ReplyOk();
  ctx.MemoryCache().InvalidateDocument(record.hDocument);
  ctx.MemoryCache().InvalidateFolderDocuments(record.hParentFolder, &user);
}

void CSCDocumentProperties::GetDocumentInfo(VCommandContext& ctx) {
  const VURL key = VDocumentRequest::ReadKey(ctx);
  int32_t version = 0;
  key.GetVersion(version);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  VCacheDocumentInfo record;
  if (version == 0) {
    record = VDocumentRequest::LoadByKey(ctx, caller, key, VSecRights::kView);
  } else {
    VDocumentHandle document(0);
    if (!key.GetDocument(document) || document.GetValue() == 0) ctx.Refuse(ERR_BAD_DOCUMENT_URL, key.GetText());
    // Any version's statistics show the document: the view right holds for all.
    record = VDocumentRequest::Load(ctx, caller, document, version, VSecRights::kView);
  }
  VDocumentFileInfo info;
  caller.ClearCode();
  if (!ctx.Documents().GetDocumentFileInfo(record, caller, info)) VDocumentRequest::Fail(caller);
  ctx.ReplyOk();
  info.Put(ctx.IO());
}
