#pragma once
// CSCAdditional: the small services beside the archive proper: online
// messages between users (800 send, 801 receive the next, 803 count), the
// distinct values of a document-card column (802), a statistics text about
// the server (807), a probe of the caches (808) and named texts kept on the
// server (809 store, 810 read). 805 and 806 read and answer nothing.
//
// A message that cannot be delivered is answered with the message
// manager's code (902 no way asked, 905 a way failed, 201 no such
// addressee), never as success. 802 accepts only a column of the document
// cards (410 for any other name, 107 for a name over 254 characters).
//
// Thread rules: each handler runs on its session's thread.
class VCommandContext;

class CSCAdditional {
 public:
  static void SendOnlineMessage(VCommandContext& ctx);
  static void ReceiveOnlineMessages(VCommandContext& ctx);
  static void GetDistinctValues(VCommandContext& ctx);
  static void GetOnlineMessageCount(VCommandContext& ctx);
  static void Unsupported805(VCommandContext& ctx);
  static void Unsupported806(VCommandContext& ctx);
  static void GetServerStatistics(VCommandContext& ctx);
  static void IsCached(VCommandContext& ctx);
  static void SetTextValue(VCommandContext& ctx);
  static void GetTextValue(VCommandContext& ctx);
};
