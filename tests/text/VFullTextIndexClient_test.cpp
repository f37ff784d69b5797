/*
 * Drives VFullTextIndexClient against ScriptedIndex fakes that replay queued replies, pinning down
 * its busy retries, reconnections and error texts. The fixture counts pauses instead of sleeping,
 * and it counts each connection attempt made through the factory given to Start. Each attempt
 * builds a fresh ScriptedIndex from `script`, so changing `script` before a reconnection decides
 * how the next service answers. `current` always points at the newest service. In these tests a
 * reply whose first field is false makes the client reconnect, while true leaves the connection in
 * place.
 */
#include "text/VFullTextIndexClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "text/FullTextIndexFakes.h"

namespace {

// Builds a hit with the given key and position, used both as service output and as hits the caller
// already holds.
FullTextHit Hit(const char* key, int32_t position) {
  FullTextHit hit;
  hit.SetKey(key);
  hit.Position = position;
  return hit;
}

// A client over a scripted service; pauses are counted, not slept. Each
// connection makes a new service unless `refuse` is set.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every pause must be the client's fixed kPauseMs, and counting pauses instead of sleeping
    // keeps the retry tests fast.
    client.SetPause([this](uint32_t ms) {
      EXPECT_EQ(ms, VFullTextIndexClient::kPauseMs);
      ++pauses;
    });
  }
  // Starts the client with a factory that either refuses with a reason or hands out a new
  // ScriptedIndex loaded with the current script; the error text from Start is dropped.
  bool Start() {
    std::string error;
    return client.Start(
        [this](std::string& why) -> std::shared_ptr<IFullTextIndex> {
          ++connections;
          if (refuse) {
            why = "no service";
            return nullptr;
          }
          current = std::make_shared<ScriptedIndex>();
          current->replies = script;
          return current;
        },
        error);
  }

  VFullTextIndexClient client;
  std::shared_ptr<ScriptedIndex> current;
  // A single default reply, which these tests treat as success.
  std::deque<ScriptedIndex::Reply> script{ScriptedIndex::Reply{}};
  bool refuse = false;
  int pauses = 0;
  int connections = 0;
};

// Before Start, every call fails at once without touching error or hits, and Reconnect fails too.
TEST_F(ClientTest, NotStartedEveryOperationFailsAtOnceAndLeavesTheErrorAlone) {
  std::string error = "before";
  std::vector<FullTextHit> hits;
  EXPECT_FALSE(client.SearchWord("word", hits, 10, error));
  EXPECT_FALSE(client.IndexText("text", "D1-V1", error));
  EXPECT_FALSE(client.RemoveID("D1-V1", error));
  EXPECT_FALSE(client.ClearDataBase(error));
  EXPECT_FALSE(client.ReloadODBC(error));
  EXPECT_FALSE(client.Commit(error));
  EXPECT_FALSE(client.Reconnect(error));
  EXPECT_EQ(error, "before");
  EXPECT_TRUE(hits.empty());

  // A first connection that fails leaves the client not started for good.
  refuse = true;
  // After a refused first Start the client never connects again: a later operation leaves
  // connections at 1.
  EXPECT_FALSE(Start());
  refuse = false;
  EXPECT_FALSE(client.IndexText("text", "D1-V1", error));
  EXPECT_EQ(connections, 1);
}

TEST_F(ClientTest, BusyServiceIsAskedTwentyTimes) {
  // While the service answers busy, the client calls it 20 times with 19 pauses in between, then
  // reports the last message in the IndexText error text.
  script = {{true, IFullTextIndex::kBusy, "locked"}};
  ASSERT_TRUE(Start());
  std::string error;
  EXPECT_FALSE(client.IndexText("text", "D1-V1", error));
  EXPECT_EQ(current->calls, 20);
  EXPECT_EQ(pauses, 19);
  EXPECT_EQ(error, "IndexText вернул ошибку <locked>");

  // RemoveID reports only a failed status, not a busy one.
  pauses = 0;
  error.clear();
  EXPECT_FALSE(client.RemoveID("D1-V1", error));
  EXPECT_EQ(pauses, 19);
  EXPECT_EQ(error, "");

  // A search still busy keeps what the service handed back.
  current->hits = {Hit("D1-V1", 5), Hit("D2-V1", 7), Hit("D3-V1", 9)};
  current->found = 2;
  std::vector<FullTextHit> hits;
  EXPECT_FALSE(client.SearchWord("q", hits, 10, error));
  ASSERT_EQ(hits.size(), 2u) << "no more than the service found";
  EXPECT_EQ(hits[1].GetKey(), "D2-V1");
}

TEST_F(ClientTest, SearchAppendsAtMostMaxHitsAndNothingOnFailure) {
  ASSERT_TRUE(Start());
  // With found at 40 and maxHits at 2, two hits are appended in service order after the existing
  // D9 entry, giving three in all.
  current->hits = {Hit("D1-V1", 5), Hit("D2-V1", 7), Hit("D3-V1", 9)};
  current->found = 40;
  std::vector<FullTextHit> hits = {Hit("D9", -1)};
  std::string error;
  EXPECT_TRUE(client.SearchWord("q", hits, 2, error));
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[1].GetKey(), "D1-V1");
  EXPECT_EQ(hits[2].Position, 7);

  // With a failed reply whose first field is true there is no reconnection, nothing is appended
  // and the error names the search.
  current->replies = {{true, IFullTextIndex::kFailed, "bad query"}};
  hits.clear();
  EXPECT_FALSE(client.SearchWord("q", hits, 2, error));
  EXPECT_TRUE(hits.empty());
  EXPECT_EQ(error, "SearchWord вернул ошибку <bad query>");
}

// Whatever the service answers, no position is left for later afterwards:
// the ones it could not look up have none, and known ones stay.
TEST_F(ClientTest, PositionsLeftForLaterAreLookedUpOrHaveNone) {
  // The first hit is left for a later lookup, while the second already has position 7.
  const std::vector<FullTextHit> asked = {Hit("D1-V1", FullTextHit::kPositionLater), Hit("D2-V1", 7)};
  struct Case {
    const char* name;
    bool start;
    ScriptedIndex::Reply reply;
    bool done;
    int32_t first;
  };
  // A working service fills in 42, while a failing or never-started client returns false and sets
  // -1; position 7 always stays.
  for (const Case& c : {Case{"looked up", true, {}, true, 42},
                        Case{"failed", true, {true, IFullTextIndex::kFailed, "broken"}, false, -1},
                        Case{"not started", false, {}, false, -1}}) {
    SCOPED_TRACE(c.name);
    // A separate client per case keeps one case's connection out of the next, and its pauses are
    // ignored.
    VFullTextIndexClient fresh;
    fresh.SetPause([](uint32_t) {});
    if (c.start) {
      std::string error;
      ASSERT_TRUE(fresh.Start(
          [&](std::string&) -> std::shared_ptr<IFullTextIndex> {
            auto index = std::make_shared<ScriptedIndex>();
            index->replies = {c.reply};
            index->laterPosition = 42;
            return index;
          },
          error));
    }
    std::vector<FullTextHit> hits = asked;
    std::string error;
    EXPECT_EQ(fresh.HitPositions("q", hits, error), c.done);
    EXPECT_EQ(hits[0].Position, c.first);
    EXPECT_EQ(hits[1].Position, 7);
  }
}

TEST_F(ClientTest, FailedCallReconnectsOnceAndRepeats) {
  // The first service fails every call; the one after the reconnection works.
  script = {{false, IFullTextIndex::kFailed, "disk error"}};
  ASSERT_TRUE(Start());
  std::shared_ptr<ScriptedIndex> first = current;
  script = {ScriptedIndex::Reply{}};
  std::string error;
  EXPECT_EQ(client.GetConnectionCount(), 1u);
  EXPECT_TRUE(client.IndexText("text", "D1-V1", error));
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(connections, 2);
  EXPECT_EQ(client.GetConnectionCount(), 2u) << "a caller sees that its earlier changes went to another connection";
  EXPECT_NE(current, first);
  // The new service saw exactly one indexing call, for D1-V1, recorded in the fake's own key
  // format.
  EXPECT_EQ(current->keys, std::vector<std::string>{"+D1-V1"});
  EXPECT_EQ(error, "IndexText вернул ошибку <disk error>") << "a success through a reconnection keeps the first text";

  // The repeated call fails too.
  script = {{false, IFullTextIndex::kFailed, "still broken"}};
  // Both the current service and the next one fail, so error holds the first text followed
  // directly by the text of the repeated call.
  current->replies = script;
  error.clear();
  EXPECT_FALSE(client.IndexText("text", "D1-V1", error));
  EXPECT_EQ(error, "IndexText вернул ошибку <still broken>IndexText при повторном вызове вернул ошибку <still broken>");

  // The reconnection itself fails.
  current->replies = script;
  refuse = true;
  error.clear();
  EXPECT_FALSE(client.RemoveID("D1-V1", error));
  EXPECT_EQ(error, "RemoveID вернул ошибку <still broken>\nПопытка переподключения вернула ошибку: no service");
  EXPECT_FALSE(client.IsConnected());

  // Still started: the next operation connects first.
  refuse = false;
  script = {ScriptedIndex::Reply{}};
  // Though disconnected, the client is still started, so this call first connects to a working
  // service.
  EXPECT_TRUE(client.IndexText("text", "D2-V1", error));
}

TEST_F(ClientTest, CommitAndClearAreNeverRepeatedOnANewConnection) {
  // Commit reconnects, so connections becomes 2, but it is not repeated on the new service, which
  // records zero calls.
  script = {{false, IFullTextIndex::kFailed, "io"}};
  ASSERT_TRUE(Start());
  std::shared_ptr<ScriptedIndex> first = current;
  script = {ScriptedIndex::Reply{}};
  std::string error;
  EXPECT_FALSE(client.Commit(error)) << "what the lost connection held is not committed by a new one";
  EXPECT_EQ(error, "Commit вернул ошибку <io>");
  EXPECT_EQ(connections, 2);
  EXPECT_EQ(current->calls, 0);

  current->replies = {{true, IFullTextIndex::kFailed, "refused"}};
  // A failed status without a reconnection gives the ClearDataBase text, and the next reply lets
  // ReloadODBC succeed.
  EXPECT_FALSE(client.ClearDataBase(error));
  EXPECT_EQ(error, "ClearDataBase вернул ошибку <refused>");
  current->replies = {ScriptedIndex::Reply{}};
  EXPECT_TRUE(client.ReloadODBC(error));
}

TEST_F(ClientTest, DisconnectReleasesOnlyTheClientsOwnReference) {
  ASSERT_TRUE(Start());
  // The weak pointer watches the service's lifetime, while heldByACall stands in for a call still
  // using it.
  std::weak_ptr<ScriptedIndex> watched = current;
  std::shared_ptr<ScriptedIndex> heldByACall = current;
  current.reset();
  client.Disconnect();
  EXPECT_FALSE(client.IsConnected());
  EXPECT_FALSE(watched.expired()) << "a call in progress keeps its service";
  heldByACall.reset();
  EXPECT_TRUE(watched.expired());

  std::string error;
  // After Disconnect the next operation connects again at once, with no pause.
  EXPECT_TRUE(client.IndexText("text", "D1-V1", error));
  EXPECT_EQ(connections, 2);
  EXPECT_EQ(pauses, 0);
}

}  // namespace
