/*
 * Resets a task-list filter so that no field sets a condition. Both handles are cleared, the
 * texts, numbers, dates and StateFilter are zeroed, and the key is emptied.
 */
#include "wire/VTaskRequest.h"

#include <cstring>

void VTaskRequest::Clear() {
  hTask.Clear();
  std::memset(TaskName, 0, sizeof TaskName);
  std::memset(TaskDirective, 0, sizeof TaskDirective);
  hTaskAuthor = 0;
  std::memset(&TaskCreatedFrom, 0, sizeof TaskCreatedFrom);
  std::memset(&TaskCreatedTo, 0, sizeof TaskCreatedTo);
  std::memset(&TaskStartTimeFrom, 0, sizeof TaskStartTimeFrom);
  std::memset(&TaskStartTimeTo, 0, sizeof TaskStartTimeTo);
  hTaskExecutor = 0;
  std::memset(&TaskDeadLineFrom, 0, sizeof TaskDeadLineFrom);
  std::memset(&TaskDeadLineTo, 0, sizeof TaskDeadLineTo);
  // Set(nullptr) zeroes all 64 key bytes, which keeps the record's every-byte-zero state.
  TaskLink.Set(nullptr);
  TaskRealExecutor = 0;
  std::memset(&TaskExecutionTimeFrom, 0, sizeof TaskExecutionTimeFrom);
  std::memset(&TaskExecutionTimeTo, 0, sizeof TaskExecutionTimeTo);
  TaskController = 0;
  std::memset(&TaskControlledTimeFrom, 0, sizeof TaskControlledTimeFrom);
  std::memset(&TaskControlledTimeTo, 0, sizeof TaskControlledTimeTo);
  std::memset(TaskControlledText, 0, sizeof TaskControlledText);
  ParentTask.Clear();
  StateFilter = 0;
}
