#include "net/VFolderHandle.h"

#include <gtest/gtest.h>

#include "GoldenImage.h"
#include "net/VDocumentHandle.h"
#include "net/VTaskHandle.h"

TEST(Handles, DefaultsValidityAndRoot)
{
    VFolderHandle folder;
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
    EXPECT_TRUE(VDocumentHandle(-5).IsValid());

    VTaskHandle task;
    EXPECT_FALSE(task.IsValid());
    task.SetValue(-3);
    VTaskHandle other;
    other.SetValue(2);
    EXPECT_TRUE(task < other);  // signed comparison
    EXPECT_TRUE(other > task);
    task.Clear();
    EXPECT_EQ(task.GetValue(), 0);
}

TEST(Handles, AppendDecimalToSqlAndTravelAsFourBytes)
{
    std::string sql = "WHERE hDocument=";
    VDocumentHandle(-5).AppendTo(sql);
    EXPECT_EQ(sql, "WHERE hDocument=-5");
    sql = "F=";
    VFolderHandle(INT32_MIN).AppendTo(sql);
    EXPECT_EQ(sql, "F=-2147483648");
    VTaskHandle task;
    task.SetValue(INT32_MAX);
    sql.clear();
    task.AddTo(sql);
    EXPECT_EQ(sql, "2147483647");

    EXPECT_EQ(BytesOf(VFolderHandle(0x01020304)), (Bytes{4, 3, 2, 1}));
    EXPECT_EQ(BytesOf(VDocumentHandle()), Bytes(4, 0));
    EXPECT_EQ(BytesOf(VFolderHandle()), Bytes(4, 0xFF));
}
