// The working-folder, registration-number, resolution, user and group
// commands and the numbered additional commands given every shortened form
// of a valid request (as the administrator, so a request read whole would
// be carried out), and texts announced longer than
// a stream accepts: each ends in a stream failure or an error reply, never
// reads past what arrived, and changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/VIOException.h"
#include "support/CommandHarness.h"
#include "support/RecordStream.h"
#include "support/RequestBytes.h"
#include "wire/VReconciliation.h"
#include "wire/VURL.h"

namespace {

std::vector<unsigned char> ShortKey(const char* text) {
  VURL key(text);
  return std::vector<unsigned char>(key.RawBytes(), key.RawBytes() + VURL::kSize);
}

std::vector<unsigned char> Resolution() {
  VReconciliation record;
  record.DocumentKey = "D700";
  record.UserKey = "U5";
  record.RecText = "Да";
  record.DT = TIMESTAMP_STRUCT{2026, 1, 2, 10, 0, 0, 0};
  RecordStream stream;
  record.Put(stream);
  return stream.Sent();
}

// The rows the commands may write, as one figure.
long Rows(CommandHarness& h) {
  return h.Scalar("SELECT COUNT(*) FROM FolderWorkingDir") + h.Scalar("SELECT COUNT(*) FROM FolderSynchroTime") +
         h.Scalar("SELECT COUNT(*) FROM Reconciliations") + h.Scalar("SELECT COUNT(*) FROM UserActivityProtocol") +
         h.Scalar("SELECT COALESCE(SUM(RegNum),0) FROM FolderInfo") + h.Scalar("SELECT COUNT(*) FROM UserGroupInfo") +
         h.Scalar("SELECT COUNT(*) FROM UserGroupInfo WHERE Name='Другое имя'") +
         h.Scalar("SELECT COALESCE(SUM(hGroup*1000+hUserGroup),0) FROM UserGroupStruct") +
         h.Scalar("SELECT COUNT(*) FROM OnlineMessage");
}

TEST(ShortRequests, EveryShortenedRequestFailsAndChangesNothing) {
  CommandHarness h;
  h.LoginAs(5);
  using R = RequestBytes;
  const auto key = ShortKey("F2");
  const struct {
    int32_t code;
    std::vector<unsigned char> request;
  } cases[] = {
      {110, R().Int(2).Text("C:\\Работа")},
      {111, R().Int(2)},
      {112, R().Int(2)},
      {113, R().Int(2).Int(0)},
      {115, R().Int(2).Int(4)},
      {116, R().Int(2).Text("")},
      {243, R().Bytes(key.data(), key.size()).Int(1)},
      {244, R().Bytes(key.data(), key.size()).Int(1).Text("15")},
      {245, Resolution()},
      {247, Resolution()},
      {248, ShortKey("D700")},
      {304, R().Int(5).Text("Другое имя")},
      {305, R().Int(1).Text("Новая группа").Int(1)},
      {306, R().Int(5).Int(1).Int(2)},
      {307, R().Int(5).Int(1).Int(2)},
      {308, R().Int(5).Int(1)},
      {309, R().Int(2)},
      {807, R().Int(0)},
      {808, R().Bytes(key.data(), key.size()).Int(0)},
  };
  const long before = Rows(h);
  for (const auto& c : cases) {
    for (size_t length = 0; length < c.request.size(); ++length) {
      SCOPED_TRACE(std::to_string(c.code) + " cut at " + std::to_string(length));
      const std::vector<unsigned char> cut(c.request.begin(), c.request.begin() + static_cast<long>(length));
      bool failed = false;
      try {
        h.Run(c.code, cut);
        auto reply = h.Reply();
        failed = reply.Bytes().empty() || reply.Int() != 1;
      } catch (const VIOException&) {
        failed = true;
      }
      EXPECT_TRUE(failed);
    }
  }
  // A text announced far longer than any request may carry.
  for (int32_t code : {110, 116}) {
    bool failed = false;
    try {
      h.Run(code, R().Int(2).Int(0x7fffffff));
      auto reply = h.Reply();
      failed = reply.Bytes().empty() || reply.Int() != 1;
    } catch (const VIOException&) {
      failed = true;
    }
    EXPECT_TRUE(failed) << code;
  }
  EXPECT_EQ(Rows(h), before);
}

}  // namespace
