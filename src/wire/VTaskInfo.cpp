#include "wire/VTaskInfo.h"

#include "net/VIO.h"

#include <cstring>

VTaskInfo::VTaskInfo(const VURL& key) : VTaskInfo() {
  key.GetTask(hTask);
}

void VTaskInfo::Clear() {
  std::memset(TaskName, 0, sizeof TaskName);
  std::memset(TaskDirective, 0, sizeof TaskDirective);
  hTaskAuthor = 0;
  std::memset(&TaskCreated, 0, sizeof TaskCreated);
  std::memset(&TaskStartTime, 0, sizeof TaskStartTime);
  TaskPriority = kDefaultPriority;
  TaskExpectedTime = 0;
  hTaskExecutor = 0;
  std::memset(&TaskDeadLine, 0, sizeof TaskDeadLine);
  TaskState = kDefaultState;
  TaskExecutePercent = 0;
  std::memset(&TaskModifiedTime, 0, sizeof TaskModifiedTime);
  TaskRealExecutor = 0;
  std::memset(&TaskExecutionTime, 0, sizeof TaskExecutionTime);
  TaskType = 0;
  TaskExpendedTime = 0;
  TaskController = 0;
  std::memset(&TaskControlledTime, 0, sizeof TaskControlledTime);
  std::memset(TaskControlledText, 0, sizeof TaskControlledText);
}

uint32_t VTaskInfo::Put(VIO& io) const {
  return io.Put(*this);
}

uint32_t VTaskInfo::Get(VIO& io) {
  return io.Get(*this);
}
