/*
 * Holds the password check and export of one cached user or group record. CheckPassword reads the
 * policy from the settings key, compares the typed text through MatchesPassword, then ages the
 * stored date through HasExpired. Each refusal or expiry goes through Report to the event handler,
 * and an expiry also sends an online message from the administrator when a sender is given.
 * ExportTo copies the record's fields into the wire record.
 */
#include "store/VCacheUserInfo.h"

#include "base/TextUtils.h"
#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "base/VRegKey.h"
#include "base/ErrorText.h"
#include "store/VStoredPassword.h"
#include "wire/VFixedText.h"
#include "wire/VOnlineMessage.h"
#include "wire/VPrincipals.h"
#include "wire/VUserGroupInfo.h"

namespace {

// Logs the code as an error record whose text is the code's error text in the check's language and
// whose number is the code itself.
void Report(const VCacheUserInfo::CheckEnv& env, int32_t code) {
  const std::string text = GetErrorTextForLanguage(code, env.language);
  env.reporter.HandleEvent(VLogRecord(LOG_ERROR, text.c_str(), static_cast<uint32_t>(code)));
}

}  // namespace

bool VCacheUserInfo::MatchesPassword(const std::string& typed) const {
  return VStoredPassword::Matches(typed, Password, PasswordEncrypted);
}

int32_t VCacheUserInfo::CheckPassword(const std::string& typed, const CheckEnv& env) const {
  bool emptyAllowed = true;
  // A missing setting counts as allowed. The empty test comes before matching, so an empty typed
  // password is refused as empty rather than as wrong.
  env.security.GetBool("Enable empty password", emptyAllowed, true);
  if (!emptyAllowed && typed.empty()) {
    Report(env, kEmptyPassword);
    return kEmptyPassword;
  }
  if (!MatchesPassword(typed)) {
    Report(env, kWrongPassword);
    return kWrongPassword;
  }
  // A date never set, such as the all-zero date a NULL column leaves, skips the expiry test, and
  // the password opens.
  if (!IsValidTimestamp(PasswordCreatingDate)) return 0;
  uint32_t days = 0;
  env.security.GetDWORD("Password Expired Period", days, 0u);
  if (!HasExpired(PasswordCreatingDate, days, env.now)) return 0;
  Report(env, kPasswordExpired);
  if (env.sendOnline) {
    VOnlineMessage message;
    message.hAuthor = VPrincipals::ADMINISTRATOR_USER;
    message.hAddressee = hUG;
    message.Priority = 0;
    message.SetText(
        "Время действия Вашего пароля истекло. "
        "Для смены пароля используйте команду меню Сервис-Свойства пользователя.");
    env.sendOnline(message);
  }
  return kPasswordExpired;
}

bool VCacheUserInfo::HasExpired(const TIMESTAMP_STRUCT& created, uint32_t days, time_t now) {
  if (days == 0 || !IsValidTimestamp(created)) return false;
  // The date was written in UTC (VUsersDB::SetPassword).
  const time_t then = TimestampToUtcCTime(created);
  if (then == static_cast<time_t>(-1)) return false;
  // Example: 90 days is 7,776,000 seconds, and a password set 91 days ago is 7,862,400 seconds
  // old, so it has expired. A date after now wraps to a huge unsigned age and also counts as
  // expired.
  const auto age = static_cast<uint32_t>(static_cast<int64_t>(now) - static_cast<int64_t>(then));
  return age > days * 86400u;
}

void VCacheUserInfo::ExportTo(VUserGroupInfo& info) const {
  info.hUG = hUG;
  VFixedText::Set(info.Name, Name.c_str());
  info.hSecurity = hSecurity;
  info.hWorkingFolder = VFolderHandle(hWorkingFolder);
  info.hSearchFolder = VFolderHandle(hSearchFolder);
  info.hRecentListFolder = VFolderHandle(hRecentListFolder);
  info.AsGroup = AsGroup;
  info.Type = Type;
  info.Priority = Priority;
  info.MaxLoginCount = MaxLoginCount;
  info.MemberCount = MemberCount;
  info.Predefined = Predefined;
  VFixedText::Set(info.FullName, FullName.c_str());
  VFixedText::Set(info.Descr, Descr.c_str());
  VFixedText::Set(info.EMail, EMail.c_str());
  VFixedText::Set(info.VelkorMail, VelkorMail.c_str());
  info.ICQ = ICQ;
  VFixedText::Set(info.PagerNum, PagerNum.c_str());
  VFixedText::Set(info.PagerCompanyName, PagerCompanyName.c_str());
}
