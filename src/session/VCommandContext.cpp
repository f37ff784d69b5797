#include "session/VCommandContext.h"

#include "base/VLogRecord.h"
#include "base/ErrorText.h"
#include "net/VIO.h"
#include "session/VUserLoginInfo.h"
#include "store/VActivityProtocol.h"
#include "store/VStoreResult.h"
#include "store/VUsersDB.h"
#include "wire/VPrincipals.h"

int32_t VCommandContext::GetUser() {
  return Login().GetUser();
}

int32_t VCommandContext::GetLanguage() {
  return Login().GetLanguage();
}

bool VCommandContext::IsAdministrator() {
  // A check still due answers it (or refuses): one lookup, not two.
  if (m_administratorCheckDue) {
    CheckAdministrator();
    return true;
  }
  return LookUpAdministrator();
}

bool VCommandContext::LookUpAdministrator() {
  const int32_t user = GetUser();
  if (user == VPrincipals::ADMINISTRATOR_USER) return true;
  bool administrator = false;
  Answer(m_host.GetObjects().GetUsers().IsAdministrator(user, administrator));
  return administrator;
}

void VCommandContext::CheckAdministrator() {
  m_administratorCheckDue = false;
  if (!LookUpAdministrator()) Refuse(ERR_ACCESS_DENIED);
}

void VCommandContext::RefuseTextWithNul() {
  Refuse(IO().TakeTextWithNul(), "текст содержит нулевой байт внутри");
}

void VCommandContext::ReplyOk() {
  PassAccessCheck();
  IO().Put(REPLY_OK);
}

std::string VCommandContext::ErrorText(int32_t code) {
  return GetErrorTextForLanguage(code, GetLanguage());
}

void VCommandContext::Refuse(int32_t code, const char* detail) {
  // A denial is logged as one whatever the request's texts hold.
  if (code == ERR_ACCESS_DENIED)
    PassAdministratorCheck();
  else
    PassAccessCheck();
  const std::string text = ErrorText(code);
  Log(VLogRecord(LOG_ERROR, text.c_str(), static_cast<uint32_t>(code), detail));
  throw VCommandError(code);
}

void VCommandContext::AddProtocolEntry(int32_t user, const char* objectKey, const char* text, int32_t operation) {
  PassAccessCheck();
  Protocol().Record(Row(user, objectKey, text, operation), m_reporter);
}

void VCommandContext::AddProtocolEntry(VStoreTransaction& tx, int32_t user, const char* objectKey, const char* text,
                                       int32_t operation) {
  PassAccessCheck();
  VActivityProtocol::Add(tx, Row(user, objectKey, text, operation), m_reporter);
}

VProtocolRow VCommandContext::Row(int32_t user, const char* objectKey, const char* text, int32_t operation) {
  VProtocolRow row;
  row.user = user;
  row.objectKey = objectKey != nullptr ? objectKey : "";
  row.text = text != nullptr ? text : "";
  row.operation = operation;
  return row;
}

void VCommandContext::Require(const VStoreResult& result) {
  PassAccessCheck();
  Answer(result);
}

void VCommandContext::Answer(const VStoreResult& result) {
  if (result.IsOk()) return;
  if (result.IsReported()) throw VCommandError(result.Code());
  if (result.IsDatabaseFailure()) {
    result.ReportTo(m_reporter, result.Source(), result.Line());
    throw VCommandError(ERR_DATABASE);
  }
  const std::string text = result.Text().empty() ? ErrorText(result.Code()) : result.Text();
  Log(VLogRecord(LOG_ERROR, text.c_str(), static_cast<uint32_t>(result.Code()),
                 result.Detail().empty() ? nullptr : result.Detail().c_str()));
  throw VCommandError(result.Code(), result.Text());
}

void VCommandContext::CommitWithProtocol(const VActivityProtocol::Change& change, int32_t user,
                                         const char* objectKey, const char* text, int32_t operation) {
  Protocol().Commit(change, Row(user, objectKey, text, operation), m_reporter);
}
