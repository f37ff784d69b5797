// A handler reaches the right checks through its context, over the process
// objects' database, and a refusal reaches the session's log.
#include <gtest/gtest.h>

#include "net/VIO.h"
#include "session/VCommandContext.h"
#include "support/CommandHarness.h"
#include "wire/VPrincipals.h"

namespace {

// Request: folder handle, mask. Reply: success when the session's user holds
// the mask on the folder.
void CheckFolder(VCommandContext& ctx) {
  int32_t folder = 0;
  int32_t mask = 0;
  ctx.IO().Get(folder);
  ctx.IO().Get(mask);
  int32_t refusal = 0;
  if (!ctx.Security().CheckFolderRight(VFolderHandle(folder), ctx.GetUser(), mask, true, &ctx.Reporter(), &refusal))
    ctx.Refuse(refusal != 0 ? refusal : ERR_ACCESS_DENIED);
  ctx.ReplyOk();
}

std::vector<unsigned char> Request(int32_t folder, int32_t mask) {
  std::vector<unsigned char> bytes(8);
  std::memcpy(bytes.data(), &folder, 4);
  std::memcpy(bytes.data() + 4, &mask, 4);
  return bytes;
}

}  // namespace

TEST(SecurityOnContext, HandlersCheckRightsThroughTheirContext) {
  CommandHarness h;
  h.host.commands.push_back({7001, "Test::CheckFolder", VCommandAccess::BeforeLogin, &CheckFolder});
  h.LoginSucceeded(77, 1, 0, 0, "Петров", "petrov", "ws");

  h.Run(7001, Request(2, VSecRights::kOpen));  // the default class: every user opens
  EXPECT_EQ(h.Reply().Int(), VCommandContext::REPLY_OK);

  h.Run(7001, Request(2, VSecRights::kCreateInside));  // only the Administrators create
  auto reply = h.Reply();
  EXPECT_EQ(reply.Int(), VCommandContext::REPLY_ERROR);
  EXPECT_EQ(reply.Int(), 600);
  bool quiet = false;
  for (const auto& record : h.Logged()) quiet = quiet || (record.type == LOG_QUIET && record.number == 600);
  EXPECT_TRUE(quiet) << "the check's code reached the session's log";

  h.LoginSucceeded(VPrincipals::ADMINISTRATOR_USER, 1, 0, 0, "", "admin", "ws");
  h.Run(7001, Request(2, VSecRights::kCreateInside));
  EXPECT_EQ(h.Reply().Int(), VCommandContext::REPLY_OK);
}
