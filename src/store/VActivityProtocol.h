#pragma once
// VActivityProtocol: the owner of the table UserActivityProtocol, the user
// activity protocol: one row per recorded action (the user, the object's
// key, a text, the operation's command code, the time).
//
// A row is written either on its own or on the transaction of the change it
// records, so the two commit (or roll back) together and cost one commit. A
// row that cannot be written is reported to the handler given (type 5,
// number 1, the statement as detail) and lost: the action goes on. A text
// or key over the literal limit goes in as the empty text: the row still
// records that the action happened.
//
// The process holds one instance over the archive's database, through which
// the command handlers write their rows and open the transaction that joins
// a change to its row (Commit); the store modules that join rows to their
// own transactions use the static forms. Any thread at once.
//
// Rows recorded on their own (Record) by many sessions at once are written
// in groups: the first caller writes its row and every row queued behind it
// meanwhile (up to kMaxGroup) in one transaction, in the order they were
// recorded, while the others wait for it; then the next queued caller writes
// the next group. Thousands of clients leaving together (each leaving an
// abnormal-end row) thus cost a few commits on one connection instead of a
// connection and a commit each, for which their threads queued at the
// connection pool for many seconds. Every caller returns once its own row is
// stored (or reported lost), as when it wrote alone. When a group's
// transaction fails, it is rolled back and each of its rows is written on
// its own, so a failure is reported and lost per row as before and no row is
// stored twice. Record is not called inside a transaction of the caller's
// (such a row goes on the transaction, Add).
//
// The rows are read and purged through an instance (the process objects
// hold one over the server's database): a query by object, user, operation
// and age, and the purge of the rows older than a number of days. Ages are
// counted from now (UTC) minus whole days; on the database file the limit
// is the start of that day, on a data source the exact time, so each
// database compares its own way. An object key matches a row whose key is
// that key or holds it as whole parts ("D1" finds "D1" and "P2-D1", never
// "D10"). Both answer a VStoreResult (ERR_BAD_DATE for a number of days no
// date can be computed for; a database failure); nothing is logged there.
//
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "store/VStoreResult.h"
#include "wire/VProtocolEntry.h"

#include "store/VStoreTransaction.h"

class VDB;
class VEventHandler;

struct VProtocolRow {
  int32_t user = 0;
  std::string objectKey;  // "D12", "P3F7", ...; empty: none
  std::string text;
  int32_t operation = 0;  // the command code
};

// Which rows a query returns: every condition that is set applies.
struct VProtocolQuery {
  static constexpr int32_t kChangesOfFolders = 1;      // folder and document changes
  static constexpr int32_t kChangesAndReadings = 2;  // the same, with listings and file reads

  std::string objectKey;  // rows about this object (see above); empty: any
  int32_t objectUser = 0;  // rows of this user; 0: any
  int32_t user = 0;        // rows of this user too; 0: any
  int32_t filter = 0;      // kChangesOfFolders or kChangesAndReadings; other values: any operation
  int32_t operation = 0;   // rows of this command code; 0: any
  long days = 10;          // rows newer than this many days
};

class VActivityProtocol {
 public:
  // The rows' operation codes that the query filters select.
  static constexpr int32_t kFolderChanges[] = {102, 103, 104, 105, 204, 205, 206, 207, 212};
  static constexpr int32_t kFolderReadings[] = {106, 203};

  // A change joined to its protocol row: store writes on the transaction.
  using Change = std::function<void(VStoreTransaction&)>;

  // The most rows one group transaction writes.
  static constexpr size_t kMaxGroup = 500;

  explicit VActivityProtocol(VDB& db) : m_db(db) {}
  VActivityProtocol(const VActivityProtocol&) = delete;
  VActivityProtocol& operator=(const VActivityProtocol&) = delete;

  static void Add(VDB& db, const VProtocolRow& row, VEventHandler& reporter);
  static void Add(VStoreTransaction& tx, const VProtocolRow& row, VEventHandler& reporter);

  // A row on its own, written with the rows other threads record at the
  // same moment (see above).
  void Record(const VProtocolRow& row, VEventHandler& reporter);
  // Rows recorded and not yet taken into a group (the tests wait on it).
  size_t GetQueuedCount();
  // Opens a transaction, runs `change` on it, adds the row and commits, so
  // the change and its row are stored together or not at all. Throws
  // MyDBException when the change, its row or the commit fails (the
  // transaction is then rolled back).
  void Commit(const Change& change, const VProtocolRow& row, VEventHandler& reporter);

  // The rows the query selects, newest first (the key cut to 62 characters,
  // the text to 254).
  VStoreResult Query(const VProtocolQuery& query, std::vector<VProtocolEntry>& rows);
  // Removes the rows older than `days` days; 0 removes every row.
  VStoreResult Purge(long days);

 private:
  struct Waiter;
  // Writes the rows of `group` in one transaction; each on its own when that
  // fails. Never throws.
  void WriteGroup(const std::vector<Waiter*>& group);

  // The end of m_incoming while a group is written (see there).
  static Waiter* WritingMark();
  // Moves the rows recorded meanwhile (m_incoming) to the back of
  // m_backlog, oldest first. The writer only.
  void TakeIncoming();
  // After a group: the caller who writes the next one (the oldest row
  // waiting), or null when none waits and no group is being written now.
  // The writer only.
  Waiter* NextWriter();

  VDB& m_db;
  // The rows recorded while a group is written, newest first, each linked to
  // the one recorded before it down to WritingMark(); WritingMark() alone: a
  // group is being written and no row came since the writer last looked;
  // null: no group is being written. Callers add their rows with one atomic
  // exchange, never a lock: thousands of sessions ending together queued on
  // a shared lock for seconds, the writer of the next group among them.
  std::atomic<Waiter*> m_incoming{nullptr};
  // The rows taken from m_incoming and not yet into a group, oldest first.
  // Only the caller writing a group touches it; the role passes on with
  // Waiter::Tell, or through m_incoming (null, then taken).
  std::deque<Waiter*> m_backlog;
  std::atomic<size_t> m_queued{0};  // rows recorded and not yet taken into a group
};
