// Writers of one document's type at once: sessions adding and removing
// parts of a composite while others set and clear type bits of their own.
// Each bit ends as its last writer left it: no writer loses another's bit,
// and the composite bit follows the parts.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "db/VDBTransaction.h"
#include "store/DocumentFixture.h"
#include "store/VDocumentParts.h"

namespace {

class DocumentTypeBitsConcurrent : public DocumentFixture {};

TEST_P(DocumentTypeBitsConcurrent, NoWriterLosesAnotherWritersBit) {
  constexpr int kPartWriters = 3;
  constexpr int kBitWriters = 3;
  constexpr int kRounds = 15;
  constexpr int32_t kMaster = 500;
  constexpr int32_t kOwnBit = 0x40000000;
  AddFolder(10, 0, 0);
  AddDocumentWithFile(kMaster, 10, nullptr);
  Exec("UPDATE DocumentInfo SET Type=" + std::to_string(kOwnBit) + " WHERE hDocument=500");
  VDocumentParts parts(db, documentCache, placement);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kPartWriters; ++t) {
    threads.emplace_back([&, t] {
      const VDocumentHandle part(600 + t);
      for (int round = 0; round < kRounds; ++round) {
        if (!parts.AddPart(VDocumentHandle(kMaster), part, "часть " + std::to_string(t), t).IsOk()) ++failures;
        // The last round leaves the part in.
        if (round + 1 < kRounds && !parts.RemovePart(VDocumentHandle(kMaster), part).IsOk()) ++failures;
      }
    });
  }
  for (int t = 0; t < kBitWriters; ++t) {
    threads.emplace_back([&, t] {
      const int32_t bit = 0x100 << t;
      for (int round = 0; round < kRounds; ++round) {
        try {
          VDBTransaction tx(db);
          // Set on even rounds, cleared on odd ones; the last round sets it.
          if (!placement.SetTypeBitsOn(tx, VDocumentHandle(kMaster), bit,
                                       (round % 2 == 0 || round + 1 == kRounds) ? bit : 0)
                   .IsOk())
            ++failures;
          tx.Commit();
        } catch (...) {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ComplicateDocuments WHERE hMasterDocument=500"), kPartWriters);
  EXPECT_EQ(Scalar("SELECT Type FROM DocumentInfo WHERE hDocument=500"),
            kOwnBit | VDocumentParts::TYPE_COMPOSITE | 0x100 | 0x200 | 0x400);
}

INSTANTIATE_TEST_SUITE_P(Databases, DocumentTypeBitsConcurrent, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
