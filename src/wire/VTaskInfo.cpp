/*
 * Resets, copies and transfers task records. Clear resets each field except the handle, the key
 * and the parent task. A copy is one memcpy of the packed image followed by a key assignment. Get
 * terminates the character fields of whatever arrived. The text variants send or receive the
 * record first, then the task text, then the report, each step running only after the one before
 * it succeeded.
 */
#include "wire/VTaskInfo.h"

#include "net/VIO.h"

#include <cstring>
#include <vector>

namespace {

// Reads one string into the scratch buffer. On success the text ends at its first NUL or at the
// buffer's end, whichever comes first; on failure the text is left untouched.
uint32_t GetText(VIO& io, std::vector<char>& buffer, std::string& text) {
  const uint32_t rc = io.GetString(buffer.data(), static_cast<uint32_t>(buffer.size()));
  if (rc == 0) text.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
  return rc;
}

}  // namespace

VTaskInfo::VTaskInfo(const VURL& key) : VTaskInfo() {
  key.GetTask(hTask);
}

void VTaskInfo::CopyFrom(const VTaskInfo& other) {
  // The static_cast to void* copies all 973 bytes at once. The key's raw bytes are overwritten
  // straight after.
  std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(VTaskInfo));
  // The key is copied as keys are: its text, nothing of what followed it.
  TaskLink = other.TaskLink;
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
  const uint32_t rc = io.Get(*this);
  // These terminators are written even when rc is non-zero, so each character field and the key
  // end within their arrays after a failed or partial read too.
  TaskName[sizeof TaskName - 1] = '\0';
  TaskDirective[sizeof TaskDirective - 1] = '\0';
  TaskControlledText[sizeof TaskControlledText - 1] = '\0';
  TaskLink.RawBytes()[VURL::kSize - 1] = '\0';
  return rc;
}

uint32_t VTaskInfo::PutWithTexts(VIO& io, const std::string& text, const std::string& report) const {
  uint32_t rc = Put(io);
  if (rc == 0) rc = io.PutString(text);
  if (rc == 0) rc = io.PutString(report);
  return rc;
}

uint32_t VTaskInfo::GetWithTexts(VIO& io, std::string& text, std::string& report) {
  // One buffer serves both texts; each GetText call overwrites what the previous one left.
  std::vector<char> buffer(kMaxText + 1);
  uint32_t rc = Get(io);
  if (rc == 0) rc = GetText(io, buffer, text);
  if (rc == 0) rc = GetText(io, buffer, report);
  return rc;
}
