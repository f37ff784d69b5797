#pragma once
// VTaskRequest: the filter of the task list (1017 bytes, received raw). A
// zero number, empty text, zero date or empty key sets no condition; in the
// three text patterns * stands for any sequence and ? for one character.
// Character fields may arrive without a terminator: read them through
// VFixedText. A plain packed value; thread rules: none of its own.
#include <cstddef>
#include <cstdint>

#include <sqltypes.h>

#include "wire/VTaskHandle.h"
#include "wire/VURL.h"

#pragma pack(push, 1)
struct VTaskRequest {
  // StateFilter bits, each adding one condition on TaskState.
  static constexpr int32_t kStateIs3 = 0x4;
  static constexpr int32_t kStateIs2Or5 = 0x10;
  static constexpr int32_t kStateIs4 = 0x20;
  static constexpr int32_t kStateIs5 = 0x40;
  static constexpr int32_t kStateIs0Or5Or2Or1 = 0x80;
  static constexpr int32_t kStateIs6 = 0x100;
  static constexpr int32_t kStateNot6 = 0x200;
  static constexpr int32_t kStateIs2Or5Or1 = 0x400;
  static constexpr int32_t kStateNot6Too = 0x800;

  VTaskHandle hTask;
  char TaskName[255];
  char TaskDirective[255];
  int32_t hTaskAuthor;
  TIMESTAMP_STRUCT TaskCreatedFrom;
  TIMESTAMP_STRUCT TaskCreatedTo;
  TIMESTAMP_STRUCT TaskStartTimeFrom;
  TIMESTAMP_STRUCT TaskStartTimeTo;
  int32_t hTaskExecutor;
  TIMESTAMP_STRUCT TaskDeadLineFrom;
  TIMESTAMP_STRUCT TaskDeadLineTo;
  VURL TaskLink;
  int32_t TaskRealExecutor;
  TIMESTAMP_STRUCT TaskExecutionTimeFrom;
  TIMESTAMP_STRUCT TaskExecutionTimeTo;
  int32_t TaskController;
  TIMESTAMP_STRUCT TaskControlledTimeFrom;
  TIMESTAMP_STRUCT TaskControlledTimeTo;
  char TaskControlledText[255];
  VTaskHandle ParentTask;  // carries no condition
  int32_t StateFilter;

  VTaskRequest() { Clear(); }
  // Every byte 0.
  void Clear();
};
#pragma pack(pop)

static_assert(sizeof(VTaskRequest) == 1017);
static_assert(offsetof(VTaskRequest, TaskName) == 4);
static_assert(offsetof(VTaskRequest, TaskDirective) == 259);
static_assert(offsetof(VTaskRequest, hTaskAuthor) == 514);
static_assert(offsetof(VTaskRequest, TaskCreatedFrom) == 518);
static_assert(offsetof(VTaskRequest, TaskCreatedTo) == 534);
static_assert(offsetof(VTaskRequest, TaskStartTimeFrom) == 550);
static_assert(offsetof(VTaskRequest, TaskStartTimeTo) == 566);
static_assert(offsetof(VTaskRequest, hTaskExecutor) == 582);
static_assert(offsetof(VTaskRequest, TaskDeadLineFrom) == 586);
static_assert(offsetof(VTaskRequest, TaskDeadLineTo) == 602);
static_assert(offsetof(VTaskRequest, TaskLink) == 618);
static_assert(offsetof(VTaskRequest, TaskRealExecutor) == 682);
static_assert(offsetof(VTaskRequest, TaskExecutionTimeFrom) == 686);
static_assert(offsetof(VTaskRequest, TaskExecutionTimeTo) == 702);
static_assert(offsetof(VTaskRequest, TaskController) == 718);
static_assert(offsetof(VTaskRequest, TaskControlledTimeFrom) == 722);
static_assert(offsetof(VTaskRequest, TaskControlledTimeTo) == 738);
static_assert(offsetof(VTaskRequest, TaskControlledText) == 754);
static_assert(offsetof(VTaskRequest, ParentTask) == 1009);
static_assert(offsetof(VTaskRequest, StateFilter) == 1013);
