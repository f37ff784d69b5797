/*
 * Checks the 1017-byte task search request, which is all zeros when new. Each date is held as a
 * From/To pair at fixed offsets, and Clear returns every byte to zero.
 */
#include "wire/VTaskRequest.h"

#include <gtest/gtest.h>

#include "GoldenImage.h"
#include "wire/VFixedText.h"

TEST(VTaskRequest, GoldenImageOfDistinctValuesAndClear) {
  VTaskRequest request;
  EXPECT_EQ(BytesOf(request), Bytes(1017, 0));

  request.hTask.SetValue(1);
  VFixedText::Set(request.TaskName, "*отчёт?");
  VFixedText::Set(request.TaskDirective, "dir*");
  request.hTaskAuthor = 2;
  request.TaskCreatedFrom = MakeDate(2020, 1, 1, 0, 0, 0, 0);
  request.TaskCreatedTo = MakeDate(2020, 1, 2, 0, 0, 0, 0);
  request.TaskStartTimeFrom = MakeDate(2020, 1, 3, 0, 0, 0, 0);
  request.TaskStartTimeTo = MakeDate(2020, 1, 4, 0, 0, 0, 0);
  request.hTaskExecutor = 3;
  request.TaskDeadLineFrom = MakeDate(2020, 1, 5, 0, 0, 0, 0);
  request.TaskDeadLineTo = MakeDate(2020, 1, 6, 0, 0, 0, 0);
  request.TaskLink.SetFolder(VFolderHandle(8));
  request.TaskRealExecutor = 4;
  request.TaskExecutionTimeFrom = MakeDate(2020, 1, 7, 0, 0, 0, 0);
  request.TaskExecutionTimeTo = MakeDate(2020, 1, 8, 0, 0, 0, 0);
  request.TaskController = 5;
  request.TaskControlledTimeFrom = MakeDate(2020, 1, 9, 0, 0, 0, 0);
  request.TaskControlledTimeTo = MakeDate(2020, 1, 10, 0, 0, 0, 0);
  VFixedText::Set(request.TaskControlledText, "ok");
  request.ParentTask.SetValue(6);
  // The state filter is a bit set; these two flags together are stored as 0x44.
  request.StateFilter = VTaskRequest::kStateIs3 | VTaskRequest::kStateIs5;

  GoldenImage expected(1017);
  expected.Long(0, 1).Text(4, "*отчёт?").Text(259, "dir*").Long(514, 2);
  expected.Date(518, 2020, 1, 1, 0, 0, 0, 0).Date(534, 2020, 1, 2, 0, 0, 0, 0);
  expected.Date(550, 2020, 1, 3, 0, 0, 0, 0).Date(566, 2020, 1, 4, 0, 0, 0, 0).Long(582, 3);
  // The link is a 64-byte key starting at 618, so the real executor follows at 682.
  expected.Date(586, 2020, 1, 5, 0, 0, 0, 0).Date(602, 2020, 1, 6, 0, 0, 0, 0).Text(618, "F8").Long(682, 4);
  expected.Date(686, 2020, 1, 7, 0, 0, 0, 0).Date(702, 2020, 1, 8, 0, 0, 0, 0).Long(718, 5);
  expected.Date(722, 2020, 1, 9, 0, 0, 0, 0).Date(738, 2020, 1, 10, 0, 0, 0, 0).Text(754, "ok");
  // TaskControlledText fills 754..1008, so the parent task is at 1009 and the filter takes the
  // last 4 bytes, from 1013.
  expected.Long(1009, 6).Long(1013, 0x44);
  EXPECT_EQ(BytesOf(request), expected.GetBytes());

  request.Clear();
  // Clear zeroes the handle, the link and the parent too, which VTaskInfo's Clear keeps.
  EXPECT_EQ(BytesOf(request), Bytes(1017, 0));
}
