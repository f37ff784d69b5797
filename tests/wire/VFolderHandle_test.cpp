/*
 * Checks the three handle types: default values, validity and root tests, decimal text appended to
 * SQL, four-byte little-endian images and bare stream transfer. It also checks that no handle
 * converts to another kind or to int32_t.
 */
#include "wire/VFolderHandle.h"

#include <gtest/gtest.h>

#include "GoldenImage.h"
#include "support/RecordStream.h"
#include "wire/VDocumentHandle.h"
#include "wire/VTaskHandle.h"

TEST(Handles, DefaultsValidityAndRoot) {
  VFolderHandle folder;
  // A folder handle defaults to -1, which is invalid. 0 is both valid and the root.
  EXPECT_EQ(folder.GetValue(), -1);
  EXPECT_FALSE(folder.IsValid());
  EXPECT_FALSE(folder.IsRoot());
  VFolderHandle root(0);
  EXPECT_TRUE(root.IsValid());
  EXPECT_TRUE(root.IsRoot());
  EXPECT_TRUE(folder != root);
  EXPECT_EQ(folder.Assign(0).GetValue(), 0);
  EXPECT_TRUE(folder == root);

  VDocumentHandle document;
  EXPECT_FALSE(document.IsValid());
  // A document handle defaults to 0, which is invalid, while a negative value such as -5 counts as
  // valid.
  EXPECT_TRUE(VDocumentHandle(-5).IsValid());

  VTaskHandle task;
  EXPECT_FALSE(task.IsValid());
  task.SetValue(-3);
  VTaskHandle other;
  other.SetValue(2);
  EXPECT_TRUE(task < other);  // signed comparison
  EXPECT_TRUE(other > task);
  task.Clear();
  // Clear sets a task handle to 0.
  EXPECT_EQ(task.GetValue(), 0);
}

TEST(Handles, AppendDecimalToSqlAndTravelAsFourBytes) {
  std::string sql = "WHERE hDocument=";
  VDocumentHandle(-5).AppendTo(sql);
  EXPECT_EQ(sql, "WHERE hDocument=-5");
  sql = "F=";
  // INT32_MIN and INT32_MAX are written as full decimals, and AddTo does the same for a task
  // handle.
  VFolderHandle(INT32_MIN).AppendTo(sql);
  EXPECT_EQ(sql, "F=-2147483648");
  VTaskHandle task;
  task.SetValue(INT32_MAX);
  sql.clear();
  task.AddTo(sql);
  EXPECT_EQ(sql, "2147483647");

  // The image is little-endian: 0x01020304 becomes 04 03 02 01. A default document handle is four
  // zeros, and a default folder handle four 0xFF bytes, its -1.
  EXPECT_EQ(BytesOf(VFolderHandle(0x01020304)), (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(BytesOf(VDocumentHandle()), Bytes(4, 0));
  EXPECT_EQ(BytesOf(VFolderHandle()), Bytes(4, 0xFF));
}

TEST(Handles, TypedStreamTransfers) {
  RecordStream io;
  VTaskHandle task;
  task.SetValue(-2);
  ASSERT_EQ(VDocumentHandle(0x0A0B0C0D).Put(io), 0u);
  ASSERT_EQ(VFolderHandle(-1).Put(io), 0u);
  ASSERT_EQ(task.Put(io), 0u);
  // Put sends the bare four bytes with no frame, so -1 and -2 appear as FF FF FF FF and FE FF FF
  // FF.
  EXPECT_EQ(io.Sent(), (Bytes{0x0D, 0x0C, 0x0B, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF}));

  io.Loop();
  VDocumentHandle document;
  ASSERT_EQ(io.Get(document), 0u);
  // The folder starts at 5, so reading -1 shows that Get overwrites it. io.Get(document) reads a
  // handle the same way the member Get does.
  VFolderHandle folder(5);
  ASSERT_EQ(folder.Get(io), 0u);
  VTaskHandle back;
  ASSERT_EQ(back.Get(io), 0u);
  EXPECT_EQ(document.GetValue(), 0x0A0B0C0D);
  EXPECT_EQ(folder.GetValue(), -1);
  EXPECT_EQ(back.GetValue(), -2);
}

// Each handle is its own type: one kind never stands for another.
static_assert(!std::is_convertible_v<VFolderHandle, VDocumentHandle>);
static_assert(!std::is_convertible_v<VDocumentHandle, VFolderHandle>);
static_assert(!std::is_convertible_v<VTaskHandle, VFolderHandle>);
static_assert(!std::is_convertible_v<VFolderHandle, int32_t>);
