#pragma once
// VMessageManager: messages between users and the server's notices to them.
// A message goes out in the ways its flags ask: kOnline keeps it in the table
// OnlineMessage until the addressee's client fetches it, kEMail sends it to
// the addressee's e-mail address, kPager to the addressee's pager, the last
// two through the notice library (VNoticeSender). A message to a group goes
// to every member, nested groups included (each group once per message).
//
// Results: Send succeeds only when every requested way worked for every
// addressee; its failures are reported as they happen (902 when no way was
// asked, 905 when a way failed, 1 when the addressee could not be read) and
// answered as already reported, except an addressee without a row (1006),
// which the caller logs. The count and the fetch report nothing: a
// database failure is their result.
//
// Message ids are unique: drawn in order from the highest id in the table,
// under the manager's lock. A fetch removes the message by id and addressee,
// so it never removes another user's, and fetches run one at a time
// (m_fetchLock), so two never deliver one message.
//
// Ownership: the database, the user store and the notice sender are the
// process objects' and must outlive the manager. Thread rules: any session
// thread, at once; m_idLock guards the id counter only (no statement runs
// under it but the one that seeds it); m_fetchLock is held for the select
// and the delete of one fetch.
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

#include "base/ErrorCodes.h"
#include "store/VStoreReporter.h"
#include "store/VStoreResult.h"
#include "wire/VOnlineMessage.h"

class VCacheUserInfo;
class VDB;
class VEventHandler;
class VNoticeSender;
class VUsersDB;

class VMessageManager {
 public:
  static constexpr int32_t kOnline = 1;
  static constexpr int32_t kEMail = 2;
  static constexpr int32_t kPager = 4;
  // The pause after a failed pager message.
  static constexpr int kPagerFailurePauseMs = 10000;
  // Longest text a fetch returns.
  static constexpr size_t kMaxText = 32767;

  using Sleeper = std::function<void(int milliseconds)>;

  VMessageManager(VDB& db, VUsersDB& users, VNoticeSender& notices);
  VMessageManager(const VMessageManager&) = delete;
  VMessageManager& operator=(const VMessageManager&) = delete;

  // Set before use (null: the plain handler; empty: a real sleep).
  void SetEventHandler(VEventHandler* handler) { m_reporter.SetEventHandler(handler); }
  void SetSleeper(Sleeper sleeper) { m_sleep = std::move(sleeper); }

  // A message whose text (or object key) holds a byte that is no
  // Windows-1251 character is refused (111) before any addressee gets it.
  VStoreResult Send(const VOnlineMessage& message, int32_t flags);
  // Pending messages of the addressee.
  VStoreResult GetMessageCount(int32_t addressee, int32_t& count);
  // The addressee's next message (highest priority, then oldest), removed
  // from the table; `found` false when there is none.
  VStoreResult PopMessage(int32_t addressee, VOnlineMessage& out, bool& found);

 private:
  bool InsertOnlineMessage(const VOnlineMessage& message, bool report);
  bool SendEMail(const VOnlineMessage& message, bool report);
  bool SendPager(const VOnlineMessage& message, bool report);
  bool SendTo(const VOnlineMessage& message, int32_t flags, std::set<int32_t>& groups, int32_t& failure);
  int32_t NextMessageId();
  // The user's record; false when there is none or it could not be read
  // (`failed`, reported).
  bool LoadPerson(int32_t handle, VCacheUserInfo& record, bool& failed);

  VDB& m_db;
  VUsersDB& m_users;
  VNoticeSender& m_notices;
  VStoreReporter m_reporter{"Server\\dksrv\\Server\\VMessageManager"};
  Sleeper m_sleep;
  std::mutex m_fetchLock;
  std::mutex m_idLock;
  int64_t m_nextId = 0;  // 0 until seeded from the table; guarded by m_idLock
};
