#pragma once
// VCacheUserInfo: one user or group in memory, a copy of its UserGroupInfo
// row as the user store loads it (VUsersDB) and the user cache keeps it.
// Texts are Windows-1251, at most 254 characters; a column that was NULL
// leaves the initial value (folders -1, numbers 0, texts empty, the password
// date all zero).
//
// CheckPassword decides whether a typed password opens the account under the
// password policy of the settings area "Security"; it changes neither the
// record nor the database, and runs its hash work outside every lock.
//
// A value: copies are handed out, never shared; thread rules: none of its own.
#include <sqltypes.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "base/ErrorCodes.h"

class VEventHandler;
class VMessageManager;
class VRegKey;
struct VUserGroupInfo;

class VCacheUserInfo {
 public:
  // Results of CheckPassword other than "opens" (0).
  static constexpr int32_t kWrongPassword = ERR_WRONG_PASSWORD;
  static constexpr int32_t kEmptyPassword = ERR_EMPTY_PASSWORD;
  static constexpr int32_t kPasswordExpired = ERR_PASSWORD_EXPIRED;  // opens all the same

  // What a password check needs besides the record.
  struct CheckEnv {
    VRegKey& security;          // the settings area "Security"
    VEventHandler& reporter;    // refusals and the expiry are reported here
    int32_t language;           // of the error texts in those records
    VMessageManager* messages;  // sends the expiry notice; null sends none
    time_t now;                 // seconds since the epoch
  };

  int32_t hUG = 0;
  std::string Name;
  int32_t hWorkingFolder = -1;
  int32_t hSearchFolder = -1;
  int32_t hRecentListFolder = -1;
  std::string Password;  // trimmed at load; plain or a stored form
  int32_t hSecurity = 0;
  int32_t MaxLoginCount = 0;
  int32_t Priority = 0;
  int32_t Type = 0;  // bit 0 set in memory for members of the administrators group
  int32_t RecentListSize = 0;
  int32_t Account = 0;
  int32_t Credit = 0;
  std::string FullName;
  std::string Descr;
  int32_t AsGroup = 0;
  int32_t MemberCount = 0;
  int32_t Predefined = 0;
  std::string EMail;
  std::string VelkorMail;
  int32_t ICQ = 0;
  std::string PagerNum;
  std::string PagerCompanyName;
  int32_t PasswordEncrypted = 0;  // VStoredPassword's forms
  TIMESTAMP_STRUCT PasswordCreatingDate{};

  bool IsAdministrator() const { return (Type & 1) != 0; }
  bool IsGroup() const { return AsGroup != 0; }

  // True when `typed` matches the stored password, whatever its form. No
  // policy, no record: the bare comparison.
  bool MatchesPassword(const std::string& typed) const;

  // The login's password check: 0 when the password opens the account,
  // kPasswordExpired when it opens it but is older than "Password Expired
  // Period" (the user then also gets an online message), kEmptyPassword when
  // "Enable empty password" is 0 and `typed` is empty, kWrongPassword when
  // it does not match. Every code but 0 is reported as a record of type 3
  // with the code's error text; the typed password never appears in it.
  int32_t CheckPassword(const std::string& typed, const CheckEnv& env) const;

  // Whether a password set at `created` (UTC) has expired at `now`
  // under a period of `days` (0: never). The age is compared as an unsigned
  // 32-bit number, so a date in the future counts as expired.
  static bool HasExpired(const TIMESTAMP_STRUCT& created, uint32_t days, time_t now);

  // Copies the record into the wire record (the password field is left as
  // the caller filled it).
  void ExportTo(VUserGroupInfo& info) const;
};
