#pragma once
// CSCAdmin: the administrator's commands: the checked-out versions of a user
// or of everyone (700), the connected sessions (702), disconnecting a session
// (703), the activity protocol (704), one SQL statement run as it stands
// (705) and the traffic statistics (706).
//
// Rights: 702, 703, 705 and 706 serve only a member of the administrators
// group; anyone else is refused with 600 and nothing happens. 700 lists the
// caller's own versions to anyone and another user's (or everyone's) to an
// administrator; 704 shows an administrator every row and anyone else only
// their own rows.
//
// A disconnect asks the other session to end and lets it end by its own
// road (VUserThreadMap::Disconnect), then waits up to kDisconnectWaitMs for
// it to be gone before it answers.
//
// Thread rules: each handler runs on its session's thread.
#include <cstdint>

class VCommandContext;

class CSCAdmin {
 public:
  // How long a disconnect waits for the session to be gone.
  static constexpr uint32_t kDisconnectWaitMs = 5000;

  static void GetCheckedOutDocuments(VCommandContext& ctx);
  static void GetOnlineUsers(VCommandContext& ctx);
  static void DisconnectUser(VCommandContext& ctx);
  static void GetActivityProtocol(VCommandContext& ctx);
  static void ExecuteSql(VCommandContext& ctx);
  static void GetTrafficStatistics(VCommandContext& ctx);
};
