/*
 * Checks the 973-byte raw task record: its defaults, each field's offset, what Clear keeps,
 * construction from a key, and its stream forms. Put sends the raw record; PutWithTexts adds two
 * length-prefixed strings, which GetWithTexts accepts up to kMaxText bytes. A received record with
 * no terminators is read with each text cut to fit its field.
 */
#include "wire/VTaskInfo.h"

#include <gtest/gtest.h>

#include "GoldenImage.h"
#include "net/VIOException.h"
#include "support/RecordStream.h"
#include "wire/VFixedText.h"

namespace {

// Gives each field a distinct value, so a shifted offset shows up in the golden image.
VTaskInfo DistinctTask() {
  VTaskInfo task;
  task.hTask.SetValue(0x11223344);
  VFixedText::Set(task.TaskName, "Подготовить отчёт");
  VFixedText::Set(task.TaskDirective, "к пятнице");
  task.hTaskAuthor = 5;
  task.TaskCreated = MakeDate(2026, 1, 1, 1, 1, 1, 1);
  task.TaskStartTime = MakeDate(2026, 2, 2, 2, 2, 2, 2);
  task.TaskPriority = 7;
  task.TaskExpectedTime = 8;
  task.hTaskExecutor = 9;
  task.TaskDeadLine = MakeDate(2026, 3, 3, 3, 3, 3, 3);
  task.TaskState = 4;
  task.TaskExecutePercent = 50;
  task.TaskModifiedTime = MakeDate(2026, 4, 4, 4, 4, 4, 4);
  task.TaskLink.SetDocument(VDocumentHandle(12), 3);
  task.TaskRealExecutor = 10;
  task.TaskExecutionTime = MakeDate(2026, 5, 5, 5, 5, 5, 5);
  task.TaskType = 11;
  task.TaskExpendedTime = 12;
  task.TaskController = 13;
  task.TaskControlledTime = MakeDate(2026, 6, 6, 6, 6, 6, 6);
  VFixedText::Set(task.TaskControlledText, "проверено");
  task.ParentTask.SetValue(-77);
  return task;
}

}  // namespace

TEST(VTaskInfo, NewTaskHasPriority3State1AndZerosElsewhere) {
  VTaskInfo task;
  // Only the priority (3) and the state (1) are non-zero in a new task.
  EXPECT_EQ(BytesOf(task), GoldenImage(973).Long(550, 3).Long(578, 1).GetBytes());
}

TEST(VTaskInfo, GoldenImageOfDistinctValues) {
  GoldenImage expected(973);
  // Name fields are 255 bytes, dates 16 and the link a 64-byte key. For example, TaskName covers
  // 4..258, TaskDirective 259..513, and the author follows at 514.
  expected.Long(0, 0x11223344).Text(4, "Подготовить отчёт").Text(259, "к пятнице").Long(514, 5);
  expected.Date(518, 2026, 1, 1, 1, 1, 1, 1).Date(534, 2026, 2, 2, 2, 2, 2, 2).Long(550, 7).Long(554, 8);
  expected.Long(558, 9).Date(562, 2026, 3, 3, 3, 3, 3, 3).Long(578, 4).Long(582, 50);
  expected.Date(586, 2026, 4, 4, 4, 4, 4, 4).Text(602, "D12-V3").Long(666, 10);
  expected.Date(670, 2026, 5, 5, 5, 5, 5, 5).Long(686, 11).Long(690, 12).Long(694, 13);
  expected.Date(698, 2026, 6, 6, 6, 6, 6, 6).Text(714, "проверено").Long(969, -77);
  EXPECT_EQ(BytesOf(DistinctTask()), expected.GetBytes());

  auto back = FromBytes<VTaskInfo>(expected.GetBytes());
  EXPECT_EQ(back.ParentTask.GetValue(), -77);
  TIMESTAMP_STRUCT controlled = back.TaskControlledTime;
  EXPECT_TRUE(SameDate(controlled, MakeDate(2026, 6, 6, 6, 6, 6, 6)));
}

TEST(VTaskInfo, ClearKeepsHandleLinkAndParent) {
  VTaskInfo task = DistinctTask();
  task.Clear();
  GoldenImage expected(973);
  // Clear keeps the handle, the link and the parent, and resets everything else to a new task's
  // values, priority 3 and state 1 included.
  expected.Long(0, 0x11223344).Long(550, 3).Long(578, 1).Text(602, "D12-V3").Long(969, -77);
  EXPECT_EQ(BytesOf(task), expected.GetBytes());
}

TEST(VTaskInfo, ConstructionFromAKeyTakesTheTask) {
  // Only a T key sets the task handle; a D key leaves it at 0.
  EXPECT_EQ(VTaskInfo(VURL("T42")).hTask.GetValue(), 42);
  EXPECT_EQ(VTaskInfo(VURL("D42")).hTask.GetValue(), 0);
}

TEST(VTaskInfo, TravelsAsItsRawBytes) {
  RecordStream io;
  ASSERT_EQ(DistinctTask().Put(io), 0u);
  // Put writes the 973 bytes with no count or framing.
  EXPECT_EQ(io.Sent(), BytesOf(DistinctTask()));
  io.Loop();
  VTaskInfo back;
  ASSERT_EQ(back.Get(io), 0u);
  EXPECT_EQ(BytesOf(back), BytesOf(DistinctTask()));
}

TEST(VTaskInfo, WithTextsTravelsAsRecordThenTwoStrings) {
  RecordStream io;
  ASSERT_EQ(DistinctTask().PutWithTexts(io, "abc", ""), 0u);
  Bytes expected = BytesOf(DistinctTask());
  // The record is followed by two length-prefixed strings; the empty one is its zero length alone.
  const Bytes texts = ImageWriter().Text("abc").Text("").GetBytes();
  expected.insert(expected.end(), texts.begin(), texts.end());
  EXPECT_EQ(io.Sent(), expected);
  io.Loop();
  VTaskInfo back;
  // The preset values show that GetWithTexts overwrites both strings.
  std::string text = "x", report = "y";
  ASSERT_EQ(back.GetWithTexts(io, text, report), 0u);
  EXPECT_EQ(BytesOf(back), BytesOf(DistinctTask()));
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(report, "");
}

TEST(VTaskInfo, TextsOfTheLongestLengthPassAndOneMoreIsAStreamError) {
  // kMaxText characters pass. One more makes GetWithTexts fail either by exception or by a
  // non-zero code, and both are caught here.
  for (uint32_t length : {VTaskInfo::kMaxText, VTaskInfo::kMaxText + 1}) {
    RecordStream io;
    VTaskInfo().PutWithTexts(io, std::string(length, 'z'), "r");
    io.Loop();
    VTaskInfo back;
    std::string text, report;
    uint32_t rc = 0;
    try {
      rc = back.GetWithTexts(io, text, report);
    } catch (const VIOException& e) {
      rc = e.GetCode();
    }
    if (length == VTaskInfo::kMaxText) {
      EXPECT_EQ(rc, 0u);
      EXPECT_EQ(text.size(), length);
      EXPECT_EQ(report, "r");
    } else {
      EXPECT_NE(rc, 0u);
    }
  }
}

TEST(VTaskInfo, AnUnterminatedRecordIsReadTerminated) {
  // 973 bytes of 'x', with no NUL anywhere.
  Bytes raw(973, 'x');
  RecordStream io(raw);
  VTaskInfo back;
  ASSERT_EQ(back.Get(io), 0u);
  // The name keeps 254 characters and the link key 63, each with a terminator in its last byte.
  EXPECT_EQ(VFixedText::Get(back.TaskName).size(), 254u);
  EXPECT_EQ(std::string(back.TaskLink.GetText()).size(), 63u);
}
