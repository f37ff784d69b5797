// The memory of texts that failed to extract is shared by every session:
// many threads remember and ask at once, it keeps its bound, forgets the
// oldest first and tells a changed file from the one that failed.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "store/VDocumentFiles.h"
#include "support/TempDir.h"

TEST(FailedTextsConcurrent, ManySessionsRememberAndAskAtOnceWithinTheBound) {
  using Failed = VDocumentFiles::FailedTexts;
  Failed failed;
  constexpr int kThreads = 8;
  constexpr int kEach = static_cast<int>(Failed::kRemembered) / 2;
  auto name = [](const char* kind, int t, int i) { return kind + std::to_string(t) + "-" + std::to_string(i); };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        failed.Remember(name("file", t, i));
        failed.Remember(name("file", t, i / 2));  // once is enough
        (void)failed.Knows(name("file", (t + 1) % kThreads, i));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Four times the bound went in, each once: exactly the bound is kept.
  size_t known = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) known += failed.Knows(name("file", t, i));
  EXPECT_EQ(known, Failed::kRemembered);
  // The bound's worth of new failures pushes every old one out.
  for (int i = 0; i < static_cast<int>(Failed::kRemembered); ++i) failed.Remember(name("new", 0, i));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) ASSERT_FALSE(failed.Knows(name("file", t, i)));
  for (int i = 0; i < static_cast<int>(Failed::kRemembered); ++i) ASSERT_TRUE(failed.Knows(name("new", 0, i)));
}

TEST(FailedTextsConcurrent, AFileRewrittenIsANewFile) {
  TempDir dir;
  const std::string path = dir.File("a.pdf");
  TempDir::WriteFile(path, "one");
  const std::string first = VDocumentFiles::FailedTexts::Identity(path);
  ASSERT_FALSE(first.empty());
  TempDir::WriteFile(path, "other");
  EXPECT_NE(VDocumentFiles::FailedTexts::Identity(path), first);
  EXPECT_TRUE(VDocumentFiles::FailedTexts::Identity(dir.File("none.pdf")).empty());
}
