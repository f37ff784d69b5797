#pragma once
// VTaskInfo: one task as the task commands send and receive it (973 bytes,
// raw). The memo and the report of a task travel separately. Dates are the
// 16-byte ODBC timestamps; in this packed record they may be misaligned, so
// copy one out before passing it by reference. A plain packed value; thread
// rules: none of its own.
#include <cstddef>
#include <cstdint>
#include <string>

#include <sqltypes.h>

#include "wire/VTaskHandle.h"
#include "wire/VURL.h"

class VIO;

#pragma pack(push, 1)
struct VTaskInfo {
  static constexpr int32_t kDefaultPriority = 3;
  static constexpr int32_t kDefaultState = 1;
  // Longest task text or report a request carries (characters).
  static constexpr uint32_t kMaxText = 32767;

  VTaskHandle hTask;
  char TaskName[255];
  char TaskDirective[255];
  int32_t hTaskAuthor;
  TIMESTAMP_STRUCT TaskCreated;
  TIMESTAMP_STRUCT TaskStartTime;
  int32_t TaskPriority;
  int32_t TaskExpectedTime;
  int32_t hTaskExecutor;
  TIMESTAMP_STRUCT TaskDeadLine;
  int32_t TaskState;
  int32_t TaskExecutePercent;
  TIMESTAMP_STRUCT TaskModifiedTime;
  VURL TaskLink;
  int32_t TaskRealExecutor;
  TIMESTAMP_STRUCT TaskExecutionTime;
  int32_t TaskType;
  int32_t TaskExpendedTime;
  int32_t TaskController;
  TIMESTAMP_STRUCT TaskControlledTime;
  char TaskControlledText[255];
  VTaskHandle ParentTask;

  VTaskInfo() { Clear(); }
  // Copies the record at once (a field-by-field copy would bind references
  // to the misaligned dates); the key as keys are copied, its text alone.
  VTaskInfo(const VTaskInfo& other) { CopyFrom(other); }
  VTaskInfo& operator=(const VTaskInfo& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }
  // An empty task whose hTask is the key's T level (0 without one).
  explicit VTaskInfo(const VURL& key);

  // Every field to its value after construction (texts, numbers and dates
  // zero, TaskPriority 3, TaskState 1) except hTask, TaskLink and ParentTask.
  void Clear();

  // The 973 raw bytes; 0 or the stream's error code. Get leaves every
  // character field and the key terminated within its array, whatever came.
  uint32_t Put(VIO& io) const;
  uint32_t Get(VIO& io);

  // The record, then the task text, then the report: a save request and the
  // reply of a single task. A text over kMaxText characters is a stream
  // error (the characters stay unread); a text ends at its first NUL.
  uint32_t PutWithTexts(VIO& io, const std::string& text, const std::string& report) const;
  uint32_t GetWithTexts(VIO& io, std::string& text, std::string& report);

 private:
  void CopyFrom(const VTaskInfo& other);
};
#pragma pack(pop)

static_assert(sizeof(VTaskInfo) == 973);
static_assert(offsetof(VTaskInfo, TaskName) == 4);
static_assert(offsetof(VTaskInfo, TaskDirective) == 259);
static_assert(offsetof(VTaskInfo, hTaskAuthor) == 514);
static_assert(offsetof(VTaskInfo, TaskCreated) == 518);
static_assert(offsetof(VTaskInfo, TaskStartTime) == 534);
static_assert(offsetof(VTaskInfo, TaskPriority) == 550);
static_assert(offsetof(VTaskInfo, TaskExpectedTime) == 554);
static_assert(offsetof(VTaskInfo, hTaskExecutor) == 558);
static_assert(offsetof(VTaskInfo, TaskDeadLine) == 562);
static_assert(offsetof(VTaskInfo, TaskState) == 578);
static_assert(offsetof(VTaskInfo, TaskExecutePercent) == 582);
static_assert(offsetof(VTaskInfo, TaskModifiedTime) == 586);
static_assert(offsetof(VTaskInfo, TaskLink) == 602);
static_assert(offsetof(VTaskInfo, TaskRealExecutor) == 666);
static_assert(offsetof(VTaskInfo, TaskExecutionTime) == 670);
static_assert(offsetof(VTaskInfo, TaskType) == 686);
static_assert(offsetof(VTaskInfo, TaskExpendedTime) == 690);
static_assert(offsetof(VTaskInfo, TaskController) == 694);
static_assert(offsetof(VTaskInfo, TaskControlledTime) == 698);
static_assert(offsetof(VTaskInfo, TaskControlledText) == 714);
static_assert(offsetof(VTaskInfo, ParentTask) == 969);
