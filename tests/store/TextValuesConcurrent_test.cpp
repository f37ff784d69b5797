// Sessions storing named texts at the same moment, many of them under one
// name: every name ends with exactly one row, holding one of the texts sent,
// and no store fails (the table has no unique constraint of its own).
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/SecurityFixture.h"
#include "store/VTextValues.h"

namespace {

class TextValuesConcurrent : public SecurityFixture {};

TEST_P(TextValuesConcurrent, OneRowPerNameWhateverTheInterleaving) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 10;
  constexpr int kNames = 2;
  VTextValues store(db);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Most rounds on one name, so that the stores meet there.
        const std::string name = "имя '" + std::to_string(r % 5 == 0 ? t % kNames : 0) + "'";
        if (!store.Set(name, "текст " + std::to_string(t) + "/" + std::to_string(r)).IsOk()) ++failures;
        std::string read;
        if (r % 5 == 0 && (!store.Get(name, read).IsOk() || read.empty())) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM TextValues"), kNames);
  EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT Name) FROM TextValues"), kNames);
}

INSTANTIATE_TEST_SUITE_P(Databases, TextValuesConcurrent, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
