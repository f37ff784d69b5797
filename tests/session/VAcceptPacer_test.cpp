// The pause after each served connection, kept per client host.
#include "session/VAcceptPacer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/VNetSocketIO.h"

namespace {

// One step at a time `at` (milliseconds): a connection `id` of `host`
// offered (served at once or not), or the kept connections taken that are
// due then (their ids, in order).
struct Step {
  uint64_t at;
  const char* host;  // null: take the due ones
  int id;
  bool servedAtOnce;
  std::vector<int> due;
};

void Walk(uint32_t pause, const std::vector<Step>& steps, const char* what) {
  VAcceptPacer pacer(pause);
  std::map<const VNetIO*, int> ids;
  for (const Step& step : steps) {
    if (step.host != nullptr) {
      auto transport = std::make_unique<VNetSocketIO>();
      ids[transport.get()] = step.id;
      const bool served = pacer.Offer(step.host, std::move(transport), step.at) != nullptr;
      EXPECT_EQ(served, step.servedAtOnce) << what << ": connection " << step.id;
      continue;
    }
    std::vector<int> due;
    while (auto t = pacer.NextDue(step.at)) due.push_back(ids[t.get()]);
    EXPECT_EQ(due, step.due) << what << " at " << step.at;
  }
  EXPECT_EQ(pacer.Waiting(), 0u) << what;
}

TEST(VAcceptPacer, EachHostIsPacedAloneAndInOrder) {
  Walk(100,
       {{0, "10.0.0.1", 1, true, {}},
        {10, "10.0.0.1", 2, false, {}},
        {20, "10.0.0.1", 3, false, {}},
        {99, nullptr, 0, false, {}},
        {100, nullptr, 0, false, {2}},
        {150, nullptr, 0, false, {}},
        {200, nullptr, 0, false, {3}},
        {300, "10.0.0.1", 4, true, {}}},
       "one host: one connection served per pause, the rest in order");
  Walk(100,
       {{0, "10.0.0.1", 1, true, {}},
        {1, "10.0.0.1", 2, false, {}},
        {2, "10.0.0.12", 3, true, {}},
        {3, "10.0.0.12", 4, false, {}},
        {4, "10.0.0.2", 5, true, {}},
        {100, nullptr, 0, false, {2}},
        {102, nullptr, 0, false, {4}}},
       "another host is served at once, whatever the first one waits for");
  Walk(0, {{0, "10.0.0.1", 1, true, {}}, {0, "10.0.0.1", 2, true, {}}}, "no pause");
}

TEST(VAcceptPacer, SaysWhenTheNextKeptConnectionIsDue) {
  VAcceptPacer pacer(100);
  EXPECT_EQ(pacer.UntilDue(0), -1);
  ASSERT_NE(pacer.Offer("a", std::make_unique<VNetSocketIO>(), 0), nullptr);
  EXPECT_EQ(pacer.UntilDue(0), -1) << "nothing kept";
  ASSERT_EQ(pacer.Offer("a", std::make_unique<VNetSocketIO>(), 30), nullptr);
  ASSERT_NE(pacer.Offer("b", std::make_unique<VNetSocketIO>(), 40), nullptr);
  ASSERT_EQ(pacer.Offer("b", std::make_unique<VNetSocketIO>(), 50), nullptr);
  EXPECT_EQ(pacer.UntilDue(60), 40);
  EXPECT_EQ(pacer.Waiting("a"), 1u);
  EXPECT_EQ(pacer.Waiting(), 2u);
  EXPECT_EQ(pacer.UntilDue(500), 0);
}

}  // namespace
