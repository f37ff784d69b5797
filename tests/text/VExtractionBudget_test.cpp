// The budget of one file's extraction: its deadline on a clock the test
// moves, its bound of unpacked bytes, a bound that stays hit, the text that
// names it, and the budget a thread's readers see inside and outside a Scope.
#include "text/VExtractionBudget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

struct FakeClock {
  VExtractionBudget::TimePoint now{std::chrono::hours(1000)};
  VExtractionBudget::Clock Get() {
    return [this] { return now; };
  }
};

TEST(ExtractionBudget, TheDeadlineFollowsTheClockAndStaysPassed) {
  FakeClock clock;
  VExtractionBudget budget(milliseconds(2000), VExtractionBudget::kDefaultInflatedBytes, clock.Get());
  EXPECT_TRUE(budget.InTime());
  clock.now += milliseconds(1999);
  EXPECT_TRUE(budget.InTime());
  EXPECT_FALSE(budget.Exhausted());
  clock.now += milliseconds(1);
  EXPECT_FALSE(budget.InTime());
  EXPECT_EQ(budget.Hit(), VExtractionBudget::Bound::Time);
  EXPECT_EQ(budget.Describe(), "превышено время извлечения текста (2 с)");
  clock.now -= milliseconds(5000);  // a clock that went back changes nothing
  EXPECT_FALSE(budget.InTime());
  EXPECT_FALSE(budget.Inflate(1)) << "one bound hit ends the extraction";
  EXPECT_EQ(budget.Hit(), VExtractionBudget::Bound::Time);
}

TEST(ExtractionBudget, UnpackedBytesAreCountedUpToTheirBound) {
  struct Case {
    uint64_t limit;
    std::vector<uint64_t> pieces;
    bool lastAllowed;
  };
  const Case cases[] = {
      {100, {40, 60}, true},             // exactly the bound
      {100, {40, 60, 1}, false},         // one byte past it
      {100, {UINT64_MAX, 1}, false},     // no wrap round
      {UINT64_MAX, {UINT64_MAX - 1, 1}, true},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    VExtractionBudget budget(VExtractionBudget::kNoDeadline, c.limit, clock.Get());
    bool allowed = true;
    for (uint64_t piece : c.pieces) allowed = budget.Inflate(piece);
    EXPECT_EQ(allowed, c.lastAllowed) << c.limit;
    EXPECT_EQ(budget.Exhausted(), !c.lastAllowed) << c.limit;
    if (!c.lastAllowed) {
      EXPECT_EQ(budget.Hit(), VExtractionBudget::Bound::InflatedBytes);
      EXPECT_FALSE(budget.InTime()) << "one bound hit ends the extraction";
    }
  }
  VExtractionBudget gib(milliseconds(1000), VExtractionBudget::kDefaultInflatedBytes);
  EXPECT_FALSE(gib.Inflate(VExtractionBudget::kDefaultInflatedBytes + 1));
  EXPECT_EQ(gib.Describe(), "превышен объем распакованных данных (1024 МБ)");
}

TEST(ExtractionBudget, NoDeadlineIsNeverLate) {
  FakeClock clock;
  VExtractionBudget budget(VExtractionBudget::kNoDeadline, UINT64_MAX, clock.Get());
  clock.now += std::chrono::hours(24 * 365 * 100);
  EXPECT_TRUE(budget.InTime());
  EXPECT_EQ(budget.Describe(), "");
}

TEST(ExtractionBudget, AScopeMakesTheBudgetTheThreadsOwnUntilItEnds) {
  FakeClock clock;
  VExtractionBudget outer(milliseconds(10), 100, clock.Get());
  VExtractionBudget inner(milliseconds(10), 100, clock.Get());
  EXPECT_TRUE(VExtractionBudget::Current().Inflate(UINT64_MAX)) << "without a scope: no bounds";
  {
    VExtractionBudget::Scope scope(outer);
    EXPECT_EQ(&VExtractionBudget::Current(), &outer);
    {
      VExtractionBudget::Scope nested(inner);
      EXPECT_EQ(&VExtractionBudget::Current(), &inner);
    }
    EXPECT_EQ(&VExtractionBudget::Current(), &outer);
    // Another thread has a budget of its own.
    std::thread([&] { EXPECT_NE(&VExtractionBudget::Current(), &outer); }).join();
  }
  EXPECT_NE(&VExtractionBudget::Current(), &outer);
  EXPECT_TRUE(VExtractionBudget::Current().InTime());
}

}  // namespace
