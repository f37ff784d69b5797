/*
 * Serves the task commands over the task store: each handler reads its request, applies the rights
 * and rules, calls the store through ctx.Require and only then replies. SaveTask runs its helpers
 * in a fixed order: ApplyChangeRights merges a change with the stored version, Validate checks the
 * result, Complete fills the derived fields, Executors expands a new task's group, and Notify
 * sends messages for each version the store returns. GetTaskList and GetTask filter what they show
 * through MaySee.
 */
#include "commands/CSCTasks.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "base/ErrorCodes.h"
#include "base/TextUtils.h"
#include "cache/VCacheDocumentInfo.h"
#include "base/CalendarDates.h"
#include "commands/VQuietRefusals.h"
#include "net/VIO.h"
#include "platform/VClock.h"
#include "session/VCommandContext.h"
#include "store/VCacheUserInfo.h"
#include "store/VDocumentRecords.h"
#include "store/VMessageManager.h"
#include "store/VSecurityDB.h"
#include "store/VStoreResult.h"
#include "store/VTaskStore.h"
#include "store/VUsersDB.h"
#include "wire/VFixedText.h"
#include "wire/VOnlineMessage.h"
#include "wire/VTaskRequest.h"
#include "wire/VURL.h"

namespace {

// Operation codes written to the protocol rows of a save and of a list request.
constexpr int32_t kSaveTask = 1002;
constexpr int32_t kGetTaskList = 1003;
// Skipped by PrincipalsOf, so a person filter does not widen to the all-users group.
constexpr int32_t kAllUsersGroup = 2;
constexpr size_t kMaxName = 254;

// The store and protocol key of a task, e.g. task 42 gives T42.
std::string TaskKey(const VTaskHandle& task) {
  return "T" + std::to_string(task.GetValue());
}

// Whether the session's user may see the task: one of its people, an
// administrator, or a user who may view the document it names. A refusal
// hides the task quietly; a database failure while the document is loaded
// or checked answers error 1 (logged once), never "may not see".
bool MaySee(VCommandContext& ctx, const VTaskInfo& task, bool administrator) {
  const int32_t user = ctx.GetUser();
  if (administrator || user == task.hTaskAuthor || user == task.hTaskExecutor || user == task.TaskRealExecutor ||
      user == task.TaskController)
    return true;
  VDocumentHandle document;
  // A task whose link names no document, or document 0, is hidden from anyone not listed above.
  if (!task.TaskLink.GetDocument(document) || document.GetValue() == 0) return false;
  VQuietRefusals quiet(user, ctx.Reporter());
  VCacheDocumentInfo record;
  const VStoreResult seen =
      ctx.Documents().LoadByKey(task.TaskLink, user, VDocumentRecords::RIGHTS_VIEW, true, false, quiet, record);
  // Only a database failure ends the command; any other refusal of the load just hides the task.
  if (seen.IsDatabaseFailure()) ctx.Require(seen);
  return seen.IsOk();
}

// A user record, or the reply: 1 when the database failed, 201 when none.
VCacheUserInfo LoadUser(VCommandContext& ctx, int32_t handle) {
  VCacheUserInfo record;
  bool found = false;
  ctx.Require(ctx.Users().LoadUser(handle, record, found));
  if (!found) ctx.Refuse(ERR_USER_NOT_FOUND, std::to_string(handle).c_str());
  return record;
}

// The users a new task goes to: the executor, or every user of its group
// and of the groups within it (each once).
std::vector<int32_t> Executors(VCommandContext& ctx, int32_t executor) {
  std::vector<int32_t> users;
  // seen starts with the executor so no principal is queued twice; e.g. group 10 of user 11 and
  // group 12, where 12 holds 11 and 13, gives users 11 and 13, each once.
  std::set<int32_t> seen{executor};
  std::vector<int32_t> pending{executor};
  while (!pending.empty()) {
    const int32_t handle = pending.front();
    pending.erase(pending.begin());
    const VCacheUserInfo record = LoadUser(ctx, handle);
    if (!record.IsGroup()) {
      users.push_back(handle);
      continue;
    }
    std::vector<int32_t> members;
    ctx.Require(ctx.Users().GetMembers(handle, members));
    for (int32_t member : members)
      if (seen.insert(member).second) pending.push_back(member);
  }
  // A group whose expansion yields no plain user fails with ERR_TASK_INVALID rather than saving no
  // task.
  if (users.empty()) ctx.Refuse(ERR_TASK_INVALID, "в группе исполнителей нет пользователей");
  return users;
}

// The filter's person field: the user and its groups (not the all-users
// group); empty when the field is not used.
std::vector<int32_t> PrincipalsOf(VCommandContext& ctx, int32_t user) {
  if (user == 0) return {};
  std::vector<int32_t> principals;
  if (!ctx.SecurityDB().GetPrincipals(user, principals)) ctx.Refuse(ERR_DATABASE);
  std::vector<int32_t> out{user};
  // Skips 0, -1, the all-users group and duplicates; e.g. user 7 with principals 2, 9, 9 gives 7,
  // 9.
  for (int32_t p : principals)
    if (p != 0 && p != -1 && p != kAllUsersGroup && std::find(out.begin(), out.end(), p) == out.end())
      out.push_back(p);
  return out;
}

void Validate(VCommandContext& ctx, const VTaskInfo& t) {
  const TIMESTAMP_STRUCT created = t.TaskCreated, start = t.TaskStartTime, modified = t.TaskModifiedTime;
  if (!IsValidTimestamp(created)) ctx.Refuse(ERR_TASK_INVALID, "не указана дата создания поручения");
  if (!IsValidTimestamp(start)) ctx.Refuse(ERR_TASK_INVALID, "не указана дата начала работ");
  if (t.TaskPriority == 0) ctx.Refuse(ERR_TASK_INVALID, "неверно установлен приоритет поручения");
  if (t.hTaskExecutor == 0) ctx.Refuse(ERR_TASK_INVALID, "не указан исполнитель поручения");
  // Only a stored task (non-zero handle) must carry a modification time; a new one may omit it,
  // since Complete sets it.
  if (t.hTask.GetValue() != 0 && !IsValidTimestamp(modified))
    ctx.Refuse(ERR_TASK_INVALID, "не указана дата последней модификации поручения");
  if (t.TaskState == VTaskStore::TASK_STATE_DONE && t.TaskExecutePercent != 100)
    ctx.Refuse(ERR_TASK_INVALID, "процент выполнения задачи не равен 100");
}

// A change of a stored task: the rights, and what the saving user may not
// change put back from the stored version.
void ApplyChangeRights(VCommandContext& ctx, VTaskInfo& t, std::string& text, bool administrator) {
  const int32_t user = ctx.GetUser();
  VTaskInfo stored;
  std::string storedText;
  const VStoreResult loaded = ctx.Tasks().LoadTask(VURL(TaskKey(t.hTask).c_str()), stored, &storedText);
  // A database failure answers as such; a task that is simply absent answers ERR_TASK_ROW_MISSING
  // with its key as detail.
  if (loaded.IsDatabaseFailure()) ctx.Require(loaded);
  if (!loaded) ctx.Refuse(ERR_TASK_ROW_MISSING, TaskKey(t.hTask).c_str());
  // full covers the administrator, the stored author and the stored controller; the stored
  // executor may only report progress; anyone else is refused.
  const bool full = administrator || user == stored.hTaskAuthor || user == stored.TaskController;
  if (!full && user != stored.hTaskExecutor) ctx.Refuse(ERR_ACCESS_DENIED);
  if (!full) {
    // The executor reports progress; the task itself stays as it was.
    VTaskInfo progress = stored;
    progress.TaskState = t.TaskState;
    progress.TaskExecutePercent = t.TaskExecutePercent;
    progress.TaskRealExecutor = t.TaskRealExecutor;
    progress.TaskExpendedTime = t.TaskExpendedTime;
    // Dates through copies: the record's dates are packed.
    const TIMESTAMP_STRUCT executed = t.TaskExecutionTime, modified = t.TaskModifiedTime;
    progress.TaskExecutionTime = executed;
    progress.TaskModifiedTime = modified;
    // The request's progress fields are laid over the stored record and the text reverts to the
    // stored one, so any other field the executor sent is dropped.
    t = progress;
    text = storedText;
  }
  // Checked against the stored author, so a non-author cannot name itself author and then change
  // the controller in the same save.
  if (!administrator && user != stored.hTaskAuthor) {
    t.hTaskAuthor = stored.hTaskAuthor;
    t.TaskController = stored.TaskController;
  }
  const bool wasClosed = stored.TaskState == VTaskStore::TASK_STATE_CLOSED;
  const bool isClosed = t.TaskState == VTaskStore::TASK_STATE_CLOSED;
  // Entering or leaving the closed state, e.g. a stored state 6 sent back as 3, needs an
  // administrator, the controller or the author as they stand after the restore above.
  if (wasClosed != isClosed && !administrator && user != t.TaskController && user != t.hTaskAuthor)
    ctx.Refuse(ERR_ACCESS_DENIED);
}

void Complete(VCommandContext& ctx, VTaskInfo& t, const std::string& text) {
  const int32_t user = ctx.GetUser();
  // Percentage 100 moves an open task to done; a closed one stays closed.
  if (t.TaskExecutePercent == 100 && t.TaskState != VTaskStore::TASK_STATE_DONE &&
      t.TaskState != VTaskStore::TASK_STATE_CLOSED)
    t.TaskState = VTaskStore::TASK_STATE_DONE;
  if (t.hTaskAuthor == 0) t.hTaskAuthor = user;
  // The client's modification time is kept before the server's local time replaces it; it becomes
  // the control time if the task closes below.
  const TIMESTAMP_STRUCT sent = t.TaskModifiedTime;
  TIMESTAMP_STRUCT modified{};
  SystemTimeToTimestamp(VClock::LocalNow(), modified);
  t.TaskModifiedTime = modified;
  if (t.TaskState == VTaskStore::TASK_STATE_DONE) {
    if (t.TaskRealExecutor == 0) t.TaskRealExecutor = user;
    const TIMESTAMP_STRUCT executed = t.TaskExecutionTime;
    if (!IsValidTimestamp(executed)) t.TaskExecutionTime = modified;
    // Done closes at once when the controller is the saving user or there is none, e.g. user 5
    // finishing a task with controller 5 stores it closed.
    if (t.TaskController == user || t.TaskController == 0) {
      t.TaskState = VTaskStore::TASK_STATE_CLOSED;
      t.TaskControlledTime = sent;
    }
  }
  // The name is the text cut to 254 characters, set after the rights merge so an executor's save
  // keeps the stored name.
  VFixedText::Set(t.TaskName, text.substr(0, kMaxName).c_str());
}

void Notify(VCommandContext& ctx, const VTaskInfo& t, bool isNew, const std::string& report) {
  const std::string name = VFixedText::Get(t.TaskName);
  VOnlineMessage message;
  message.Vurl.Set(TaskKey(t.hTask).c_str());
  // A new task's executor is told only when TaskType has the notify-executor bit and an executor
  // is set.
  if (isNew && (t.TaskType & VTaskStore::TASK_NOTIFY_EXECUTOR) != 0 && t.hTaskExecutor != 0) {
    message.hAuthor = t.hTaskAuthor;
    message.hAddressee = t.hTaskExecutor;
    const std::string text =
        "Вам выдано поручение \"" + VFixedText::Get(t.TaskDirective) + "\":\r\n" + name;
    message.SetText(text.c_str());
    (void)ctx.Messages().Send(message, VMessageManager::kOnline);  // a failure is reported by the manager
  }
  const bool done = t.TaskState == VTaskStore::TASK_STATE_DONE;
  // The controller hears of a done or refused version when TaskType has the notify-controller bit;
  // the notice names the execution time and, when sent, the report.
  if ((done || t.TaskState == VTaskStore::TASK_STATE_REFUSED) &&
      (t.TaskType & VTaskStore::TASK_NOTIFY_CONTROLLER) != 0 && t.TaskController != 0) {
    const TIMESTAMP_STRUCT at = t.TaskExecutionTime;
    char head[600];
    std::snprintf(head, sizeof head,
                  done ? "Поручение: %s \r\nвыполнено %02d:%02d %02d/%02d/%04d:"
                       : "Отказ от поручения:%s \r\n%02d:%02d %02d/%02d/%04d:",
                  name.c_str(), at.hour, at.minute, at.day, at.month, at.year);
    std::string text = std::string(head) + "\r\n" + name;
    if (!report.empty()) text += "\r\nОтчет:\r\n" + report;
    message.hAuthor = t.TaskRealExecutor;
    message.hAddressee = t.TaskController;
    message.SetText(text.c_str());
    (void)ctx.Messages().Send(message, VMessageManager::kOnline);
  }
}

}  // namespace

bool CSCTasks::MaySeeTask(VCommandContext& ctx, const VTaskInfo& task) {
  return MaySee(ctx, task, ctx.IsAdministrator());
}

void CSCTasks::DeleteTask(VCommandContext& ctx) {
  VURL key;
  key.Get(ctx.IO());
  VTaskInfo stored;
  ctx.Require(ctx.Tasks().LoadTask(key, stored));
  const int32_t user = ctx.GetUser();
  // Only the stored author, controller or an administrator may delete; LoadTask has already ended
  // the command for a missing task.
  if (user != stored.hTaskAuthor && user != stored.TaskController && !ctx.IsAdministrator())
    ctx.Refuse(ERR_ACCESS_DENIED);
  ctx.Require(ctx.Tasks().DeleteTask(stored.hTask));
  ctx.ReplyOk();
}

void CSCTasks::SaveTask(VCommandContext& ctx) {
  VTaskInfo t;
  std::string text, report;
  t.GetWithTexts(ctx.IO(), text, report);
  const int32_t user = ctx.GetUser();
  const bool administrator = ctx.IsAdministrator();
  // A zero handle marks a new task; anything else goes through ApplyChangeRights against the
  // stored version.
  const bool isNew = t.hTask.GetValue() == 0;
  if (isNew) {
    // The author of a new task is its sender, unless an administrator
    // names another.
    if (!administrator) t.hTaskAuthor = user;
  } else {
    ApplyChangeRights(ctx, t, text, administrator);
  }
  Validate(ctx, t);
  Complete(ctx, t, text);
  // A change keeps its single executor; only a new task is expanded into one task per group
  // member.
  const std::vector<int32_t> executors = isNew ? Executors(ctx, t.hTaskExecutor) : std::vector<int32_t>{t.hTaskExecutor};
  std::vector<VTaskInfo> stored;
  // Builds the protocol row for each version the store saves, keyed by that version's handle.
  auto row = [user](const VTaskInfo& version) {
    VProtocolRow r;
    r.user = user;
    r.objectKey = TaskKey(version.hTask);
    r.text = "Изменение задачи '" + VFixedText::Get(version.TaskName) + "'";
    r.operation = kSaveTask;
    return r;
  };
  ctx.Require(ctx.Tasks().SaveTask(t, executors, text, report, row, ctx.Reporter(), stored));
  // Notices go out only after the store call has succeeded, once per stored version, so a group
  // task informs each member.
  for (const VTaskInfo& version : stored) Notify(ctx, version, isNew, report);
  ctx.ReplyOk();
}

void CSCTasks::GetTaskList(VCommandContext& ctx) {
  VTaskRequest filter;
  ctx.IO().Get(filter);
  // The administrator flag comes from the loaded user record, and a missing user ends the command
  // with 201.
  const VCacheUserInfo self = LoadUser(ctx, ctx.GetUser());
  const bool administrator = self.IsAdministrator();
  VTaskStore::People people;
  people.author = PrincipalsOf(ctx, filter.hTaskAuthor);
  people.executor = PrincipalsOf(ctx, filter.hTaskExecutor);
  people.realExecutor = PrincipalsOf(ctx, filter.TaskRealExecutor);
  // An administrator sees every controller's tasks.
  if (!administrator) people.controller = PrincipalsOf(ctx, filter.TaskController);
  std::vector<VTaskInfo> tasks;
  ctx.Require(ctx.Tasks().ListTasks(filter, people, tasks));
  std::vector<VTaskInfo> shown;
  // Tasks the store matched but MaySee rejects are left out without error; a database failure
  // inside MaySee still ends the command.
  for (const VTaskInfo& task : tasks)
    if (MaySee(ctx, task, administrator)) shown.push_back(task);
  ctx.ReplyOk();
  ctx.IO().PutArray(shown.data(), static_cast<uint32_t>(shown.size()));
  // The protocol row is keyed by the last task the store returned, whether or not it was shown.
  const VTaskHandle last = tasks.empty() ? VTaskHandle() : tasks.back().hTask;
  ctx.AddProtocolEntry(ctx.GetUser(), TaskKey(last).c_str(), "Просмотр списка поручений", kGetTaskList);
}

void CSCTasks::GetTask(VCommandContext& ctx) {
  VURL key;
  key.Get(ctx.IO());
  VTaskInfo task;
  std::string text, report;
  ctx.Require(ctx.Tasks().LoadTask(key, task, &text, &report));
  if (!MaySeeTask(ctx, task)) ctx.Refuse(ERR_ACCESS_DENIED);
  ctx.ReplyOk();
  task.PutWithTexts(ctx.IO(), text, report);
}
