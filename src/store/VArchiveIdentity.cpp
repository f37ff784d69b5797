#include "store/VArchiveIdentity.h"

#include <random>

#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VSQLString.h"

namespace {
// The table has one row, in this slot.
constexpr long kSlot = 1;
}  // namespace

VStoreResult VArchiveIdentity::Read(std::string& identity, bool& found) {
  identity.clear();
  found = false;
  try {
    VSQLString select("SELECT ArchiveId FROM ArchiveIdentity WHERE Slot=");
    select.AppendLong(kSlot);
    char text[kDigits * 2 + 1] = "";
    VDBStatement st(m_db.GetConnection());
    st.Prepare(select);
    st.BindCol(1, SQL_C_CHAR, text, sizeof text);
    st.Execute();
    if (st.Fetch() != 0) return VStoreResult::Ok();
    identity = text;
    found = true;
  } catch (const MyDBException& error) {
    identity.clear();
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VArchiveIdentity::Keep(std::string& identity) {
  try {
    VSQLString insert("INSERT INTO ArchiveIdentity (Slot, ArchiveId) VALUES (");
    insert.AppendLong(kSlot);
    insert += ",";
    insert.AppendValue(identity);
    insert += ")";
    VDBStatement(m_db.GetConnection()).ExecDirect(insert);
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    // Refused because another start stored one first: that one is the
    // archive's. Any other failure leaves no row, and is the answer.
    std::string stored;
    bool found = false;
    if (Read(stored, found).IsOk() && found) {
      identity = stored;
      return VStoreResult::Ok();
    }
    return VStoreResult::Database(error);
  }
}

VStoreResult VArchiveIdentity::ReadMarkedRoots(std::vector<std::string>& volumePaths) {
  volumePaths.clear();
  try {
    char text[256] = "";  // the column holds 255 characters
    VDBStatement st(m_db.GetConnection());
    st.Prepare("SELECT VolumePath FROM ArchiveRoots ORDER BY VolumePath");
    st.BindCol(1, SQL_C_CHAR, text, sizeof text);
    st.Execute();
    while (st.Fetch() == 0) {
      volumePaths.push_back(text);
      text[0] = '\0';
    }
  } catch (const MyDBException& error) {
    volumePaths.clear();
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VArchiveIdentity::RecordMarkedRoot(const std::string& volumePath) {
  try {
    VSQLString insert("INSERT INTO ArchiveRoots (VolumePath) VALUES (");
    insert.AppendValue(volumePath);
    insert += ")";
    VDBStatement(m_db.GetConnection()).ExecDirect(insert);
    return VStoreResult::Ok();
  } catch (const MyDBException& error) {
    // Refused because it is recorded (another start at once, or an earlier
    // one): that is the answer wanted.
    std::vector<std::string> marked;
    if (ReadMarkedRoots(marked).IsOk())
      for (const std::string& one : marked)
        if (one == volumePath) return VStoreResult::Ok();
    return VStoreResult::Database(error);
  }
}

VStoreResult VArchiveIdentity::MoveMarkedRoot(const std::string& from, const std::string& to) {
  // Recorded under its new path first: a failure between the two leaves the
  // root marked under both, never under neither.
  const VStoreResult recorded = RecordMarkedRoot(to);
  if (!recorded.IsOk() || from == to) return recorded;
  try {
    VSQLString remove("DELETE FROM ArchiveRoots WHERE VolumePath=");
    remove.AppendValue(from);
    VDBStatement(m_db.GetConnection()).ExecDirect(remove);
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

std::string VArchiveIdentity::Make() {
  std::random_device source;  // the system's random source
  std::uniform_int_distribution<int> digit(0, 15);
  std::string identity;
  for (size_t i = 0; i < kDigits; ++i) identity += "0123456789abcdef"[digit(source)];
  return identity;
}

bool VArchiveIdentity::IsIdentity(const std::string& text) {
  if (text.size() != kDigits) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}
