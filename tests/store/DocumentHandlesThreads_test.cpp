#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "store/DocumentFixture.h"

namespace {

class DocumentHandlesThreads : public DocumentFixture {};

}  // namespace

// Every session draws the same first candidate, so each must see the rows
// the others inserted before it tests a handle.
TEST_P(DocumentHandlesThreads, SessionsCreatingDocumentsAtOnceNeverShareAHandle) {
  AddFolder(10, 0, 0);
  placement.SetHandleDraw([] { return (1234 << 16) + 7; });
  constexpr int kThreads = 8;
  constexpr int kEach = 12;
  std::vector<std::vector<int32_t>> handles(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      RecordingHandler own;
      for (int i = 0; i < kEach; ++i) {
        VDocumentHandle document;
        if (placement.CreateDocument({VFolderHandle(10), "d", "d.txt", 0, 5}, document, own))
          handles[t].push_back(document.GetValue());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<int32_t> all;
  size_t created = 0;
  for (const auto& list : handles) {
    created += list.size();
    all.insert(list.begin(), list.end());
  }
  EXPECT_EQ(created, static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(all.size(), created);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocumentInfo WHERE hParentFolder=10"), kThreads * kEach);
  EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT hDocument) FROM DocStruct WHERE hFolder=10"), kThreads * kEach);
}

INSTANTIATE_TEST_SUITE_P(Databases, DocumentHandlesThreads, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });
