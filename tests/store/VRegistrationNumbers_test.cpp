// The registration-number store's library numbers: where the library of a
// setting is looked for, and many threads drawing at once (8 x 100 numbers,
// all distinct, the counter saved past the last one).
#include "store/VRegistrationNumbers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/VRegKey.h"
#include "platform/VPaths.h"
#include "support/CommandHarness.h"

namespace {

// Examples from the cases below: "numbers\\my.dll" becomes dir + "numbers/libmy.so". The ".dll"
// suffix turns into a "lib" prefix with ".so", the name keeps its case, and backslashes become
// slashes. An absolute path stays as it is, and a drive letter is dropped.
TEST(RegistrationNumbersLibrary, TheSettingNamesALibraryOfTheServerFolder) {
  const std::string dir = VPaths::ProgramDirectory();
  struct Case {
    const char* setting;
    std::string path;
  };
  const Case cases[] = {
      {"serialn.dll", dir + "libserialn.so"},           {"SERIALN.DLL", dir + "libSERIALN.so"},
      {"libserialn.so", dir + "libserialn.so"},         {"numbers\\my.dll", dir + "numbers/libmy.so"},
      {"/opt/numbers/libx.so", "/opt/numbers/libx.so"}, {"C:\\Numbers\\x.dll", "/Numbers/libx.so"},
  };
  for (const Case& c : cases) EXPECT_EQ(VRegistrationNumbers::LibraryPath(c.setting), c.path) << c.setting;
}

TEST(RegistrationNumbersConcurrent, EightThreadsDrawEightHundredDistinctNumbers) {
  CommandHarness h;
  // The built numbering library is copied into the harness folder, where the library setting is
  // looked up.
  std::filesystem::copy_file(std::string(DKSRV_BINARY_DIR) + "/server/libserialn.so", h.dir.File("libserialn.so"));
  constexpr int kThreads = 8;
  constexpr int kEach = 100;
  std::vector<std::vector<std::string>> drawn(kThreads);
  std::vector<std::thread> threads;
  VRegistrationNumbers& numbers = h.host.objects.GetRegistrationNumbers();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string number;
        // Only successful draws are kept, so a list of 100 entries means no draw failed.
        if (numbers.NextLibraryNumber(VRegistrationNumbers::TYPE_OUTGOING, "поток", number).IsOk())
          drawn[t].push_back(number);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> distinct;
  for (const auto& list : drawn) {
    EXPECT_EQ(list.size(), static_cast<size_t>(kEach));
    distinct.insert(list.begin(), list.end());
  }
  // All 800 numbers are distinct, and both "1" and "800" were drawn, so the counter started at 1
  // and reached 800.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(distinct.count("1"), 1u);
  EXPECT_EQ(distinct.count(std::to_string(kThreads * kEach)), 1u);
  VRegKey key(std::string(kServerRegistryRoot) + "RegNum");
  uint32_t next = 0;
  // The stored counter holds the next number to give, 801. The default of 1 applies only when the
  // value is missing.
  key.GetDWORD("Outgoing", next, 1u);
  EXPECT_EQ(next, static_cast<uint32_t>(kThreads * kEach + 1));
}

}  // namespace
