#include "session/VCommandContext.h"

#include <cstring>

#include "base/VLogRecord.h"
#include "db/MyDBException.h"
#include "db/SqlDates.h"
#include "db/SqlErrorText.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "db/VSQLString.h"
#include "net/VIO.h"
#include "session/VUserLoginInfo.h"

int32_t VCommandContext::GetUser() {
  return Login().GetUser();
}

int32_t VCommandContext::GetLanguage() {
  return Login().GetLanguage();
}

void VCommandContext::ReplyOk() {
  IO().Put(REPLY_OK);
}

bool VCommandContext::ReadConfirmation() {
  int32_t value = 0;
  IO().Get(value);
  return value == 1;
}

std::string VCommandContext::ErrorText(int32_t code) {
  return GetErrorTextForLanguage(code, GetLanguage());
}

void VCommandContext::Refuse(int32_t code, const char* detail) {
  const std::string text = ErrorText(code);
  Log(VLogRecord(LOG_ERROR, text.c_str(), static_cast<uint32_t>(code), detail));
  throw VCommandError(code);
}

namespace {

// The protocol row's statement. A text over the literal limit goes in as the
// empty text: the row still records that the event happened.
VSQLString ProtocolRow(int32_t user, const char* objectKey, const char* text, int32_t operation) {
  auto literal = [](const char* value) -> const char* {
    if (value == nullptr) return "";
    return std::strlen(value) > static_cast<size_t>(g_MaxSqlLiteralLength.load()) ? "" : value;
  };
  VSQLString sql("INSERT INTO UserActivityProtocol (hUser,VURL,MsgText,EventDate,OperationID) VALUES(");
  sql.AppendLong(user);
  sql.AppendText(",");
  sql.AppendValue(literal(objectKey));
  sql.AppendText(",");
  sql.AppendValue(literal(text));
  sql.AppendText(",'");
  AppendSqlDateTime(sql);
  sql.AppendText("',");
  sql.AppendLong(operation);
  sql.AppendText(")");
  return sql;
}

}  // namespace

void VCommandContext::AddProtocolEntry(int32_t user, const char* objectKey, const char* text, int32_t operation) {
  const VSQLString sql = ProtocolRow(user, objectKey, text, operation);
  try {
    VDBStatement statement(Database().GetConnection());
    statement.ExecDirect(sql);
  } catch (const MyDBException& error) {
    Log(VLogRecord(LOG_EXCEPTION, error.GetMessage().c_str(), 1, error.GetStatement().c_str(), VLOG_HERE));
  } catch (...) {
    // The protocol row is lost; the command that asked for it goes on.
  }
}

void VCommandContext::AddProtocolEntry(VDBTransaction& tx, int32_t user, const char* objectKey, const char* text,
                                       int32_t operation) {
  // The failure is logged here; it also fails the transaction's commit, so
  // the change and its row are stored together or not at all.
  try {
    VDBStatement statement(tx.Connection());
    statement.ExecDirect(ProtocolRow(user, objectKey, text, operation));
  } catch (const MyDBException& error) {
    Log(VLogRecord(LOG_EXCEPTION, error.GetMessage().c_str(), 1, error.GetStatement().c_str(), VLOG_HERE));
  }
}

void VCommandContext::CommitWithProtocol(const std::function<void(VDBTransaction&)>& change, int32_t user,
                                         const char* objectKey, const char* text, int32_t operation) {
  VDBTransaction tx(Database());
  change(tx);
  AddProtocolEntry(tx, user, objectKey, text, operation);
  tx.Commit();
}
