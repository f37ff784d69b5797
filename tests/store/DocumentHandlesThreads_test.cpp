#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "db/VDBTransaction.h"
#include "store/DocumentFixture.h"
#include "wire/VDocumentInfo.h"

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
        if (FileDocument(10, "d", document, own))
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

// The first handle drawn for a new card is not looked up in the database:
// one a row already has is refused by the card's key and drawn again with
// the full test, and the failed attempt leaves nothing behind.
TEST_P(DocumentHandlesThreads, AHandleARowAlreadyHasIsDrawnAgainWhenTheCardIsInserted) {
  AddFolder(10, 0, 0);
  const int32_t taken = (4321 << 16) + 9;
  AddDocument(taken, 10, 0);
  placement.SetHandleDraw([taken] { return taken; });
  RecordingHandler own;
  VDocumentPlacement::HandleClaim claim;
  ASSERT_TRUE(placement.ClaimHandleToInsert(claim, own));
  EXPECT_EQ(claim.Handle().GetValue(), taken);
  VDocumentHandle created;
  VDocumentInfo card;
  card.hParentFolder = VFolderHandle(10);
  card.DocumentName = "новая";
  const VStoreResult filed = placement.FileNewDocument(claim, card, 0, VDocumentPlacement::Filing(), created, own);
  ASSERT_TRUE(filed) << filed.Text();
  EXPECT_NE(created.GetValue(), taken);
  EXPECT_FALSE(own.Has(LOG_EXCEPTION, 1)) << "a taken handle is no failure";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocumentInfo WHERE hDocument=" + std::to_string(taken)), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocStruct WHERE hDocument=" + std::to_string(taken)), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM DocStruct WHERE hDocument=" + std::to_string(created.GetValue())), 1);
}

INSTANTIATE_TEST_SUITE_P(Databases, DocumentHandlesThreads, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });
