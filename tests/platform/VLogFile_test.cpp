#include "platform/VLogFile.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/FileUtils.h"
#include "support/TempDir.h"

// A log of fixed-size records whose tail was cut short (a crash mid-write,
// bytes added by hand) is cut back to whole records, at start and before
// every record, so every record keeps its position.
TEST(VLogFile, APartialTailRecordIsCutBackSoRecordsKeepTheirPositions) {
  constexpr size_t kRecord = 812;
  TempDir dir;
  const std::string path = dir.File("main.slg");
  EXPECT_TRUE(VLogFile(path).RepairTail(kRecord));  // no log yet: nothing made
  EXPECT_FALSE(FileExists(path.c_str()));

  ASSERT_TRUE(WriteWholeFile(path.c_str(), std::string(2 * kRecord, 'a') + std::string(100, 'x')));
  EXPECT_TRUE(VLogFile(path).RepairTail(kRecord));
  uint64_t size = 0;
  ASSERT_TRUE(GetFileSize(path.c_str(), size));
  EXPECT_EQ(size, 2 * kRecord);

  std::string content;
  ASSERT_TRUE(ReadWholeFile(path.c_str(), content));
  ASSERT_TRUE(WriteWholeFile(path.c_str(), content + std::string(kRecord - 1, 'y')));
  const std::string record(kRecord, 'r');
  ASSERT_TRUE(VLogFile(path).AppendRecord(record.data(), kRecord));
  ASSERT_TRUE(ReadWholeFile(path.c_str(), content));
  ASSERT_EQ(content.size(), 3 * kRecord);
  EXPECT_EQ(content.substr(2 * kRecord), record);
}
