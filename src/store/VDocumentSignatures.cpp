/*
 * Reads and writes a document's signature and checks a user's signing password against the
 * UserGroupInfo row. Sign and RemoveSignature pass their writes to the placement store's row
 * statements and turn a database exception into a result. CheckSignPassword and GetSignature
 * report a database exception to the caller's folder handler, tagged with this file's source and
 * the line, and answer false. The password text read from the row is wiped with sodium_memzero
 * once it has been copied or compared.
 */
#include "store/VDocumentSignatures.h"

#include <sodium.h>

#include "base/ErrorCodes.h"
#include "base/TextUtils.h"
#include "base/VLogRecord.h"
#include "cache/VCacheDocumentInfo.h"
#include "db/MyDBException.h"
#include "db/SqlDates.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "store/VDocumentPlacement.h"
#include "store/VFolderCaller.h"
#include "store/VStoredPassword.h"
#include "wire/VSignatureInfo.h"

namespace {

constexpr char kSource[] = "Server\\dksrv\\VUserThread\\CSCDocuments";

// The record carries the failure's message and statement under the database error number, so the
// handler sees which statement failed.
void ReportFailure(VFolderCaller& caller, const MyDBException& error, int line) {
  caller.HandleEvent(
      VLogRecord(LOG_EXCEPTION, error.GetMessage().c_str(), ERR_DATABASE, error.GetStatement().c_str(), kSource, line));
}

// Equal texts, compared in time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b) {
  // Texts of different lengths are unequal at once, so only the length shows in the time taken,
  // never where the contents differ.
  if (a.size() != b.size()) return false;
  // Two empty texts are equal without calling sodium_memcmp with a zero length.
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool VDocumentSignatures::IsFrozen(const VCacheDocumentInfo& record) {
  // The type bit and a nonzero signer each freeze the record on their own, so a record with the
  // bit set stays frozen with signer 0.
  return (record.Type & TYPE_SIGNED) != 0 || record.hSignUser != 0;
}

bool VDocumentSignatures::CheckSignPassword(int32_t user, const std::string& typed, bool& failed,
                                            VFolderCaller& caller) {
  failed = false;
  std::string stored;
  try {
    VDBStatement st(m_db.GetConnection());
    st.Prepare("SELECT SignPassword FROM UserGroupInfo WHERE hUG=?");
    st.BindLong(1, user);
    char buffer[256] = "";
    st.BindCol(1, SQL_C_CHAR, buffer, sizeof buffer);
    st.Execute();
    // No row for the user is no match, and `failed` stays false.
    if (st.Fetch() != 0) return false;
    stored = buffer;
    // The bound buffer is wiped as soon as its text is copied out.
    sodium_memzero(buffer, sizeof buffer);
  } catch (const MyDBException& error) {
    // The statement names the user only; the password is not in it.
    failed = true;
    ReportFailure(caller, error, __LINE__);
    return false;
  }
  // Blanks around the stored value are dropped before comparing, while `typed` is compared as
  // given.
  TrimString(stored);
  // The column has no form flag of its own: a value in libsodium's argon2id
  // string form is tested as a hash, anything else as the password itself,
  // so archives that keep it in the clear keep working while those who set
  // it store only the hash.
  static constexpr char kModernPrefix[] = "$argon2id$";
  // rfind from position 0 only tests whether the stored value begins with the argon2id prefix; any
  // other value goes to the length-then-content comparison.
  const bool same = stored.rfind(kModernPrefix, 0) == 0
                        ? VStoredPassword::Matches(typed, stored, VStoredPassword::kArgon2id)
                        : SameSecret(stored, typed);
  // The stored copy is wiped before returning, whatever the outcome.
  sodium_memzero(stored.data(), stored.size());
  return same;
}

VStoreResult VDocumentSignatures::Sign(const VDocumentHandle& document, int32_t user, const std::string& resolution) {
  try {
    VDocumentPlacement::WriteSignature(m_db.GetConnection(), document, user, resolution);
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VDocumentSignatures::RemoveSignature(const VDocumentHandle& document) {
  try {
    VDocumentPlacement::ClearSignature(m_db.GetConnection(), document);
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

bool VDocumentSignatures::GetSignature(const VDocumentHandle& document, VSignatureInfo& out, bool& found,
                                       VFolderCaller& caller) {
  found = false;
  try {
    VDBStatement st(m_db.GetConnection());
    st.Prepare("SELECT hSignUser, SignDate, SignResolution FROM DocumentInfo WHERE hDocument=?");
    st.BindLong(1, document.GetValue());
    long signer = 0;
    TIMESTAMP_STRUCT date{};
    // One byte more than the longest resolution leaves room for the terminating NUL that the
    // driver writes.
    std::string resolution(kMaxResolution + 1, '\0');
    st.BindCol(1, &signer);
    st.BindCol(2, SQL_C_TIMESTAMP, &date, 0);
    st.BindCol(3, SQL_C_CHAR, resolution.data(), static_cast<SQLLEN>(resolution.size()));
    st.Execute();
    // No row answers true with `found` false and `out` unchanged.
    if (st.Fetch() != 0) return true;
    found = true;
    // Cuts the string back to the text the driver wrote, which ends at its first NUL.
    resolution.resize(std::char_traits<char>::length(resolution.c_str()));
    out = VSignatureInfo(static_cast<int32_t>(signer), date, resolution.c_str());
    return true;
  } catch (const MyDBException& error) {
    ReportFailure(caller, error, __LINE__);
    return false;
  }
}
