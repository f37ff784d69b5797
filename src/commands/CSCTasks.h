#pragma once
// CSCTasks: the task commands.
//   1001 DeleteTask   key T<task> (64 bytes) -> status 1; every version goes
//   1002 SaveTask     VTaskInfo (973 bytes), text, report (strings of at most
//                     32767 characters; a longer one ends the session)
//                     -> status 1 (a new task's handle is not sent)
//   1003 GetTaskList  VTaskRequest (1017 bytes) -> status 1, count, that many
//                     VTaskInfo records (no texts)
//   1004 GetTask      key T<task> -> status 1, VTaskInfo, text, report
//
// Rights: 1001 the task's author, controller or an administrator; 1002 a
// new task anyone (a non-administrator is its author), a change the stored
// author, controller or an administrator, the executor its progress alone
// (state, percentage, real executor, execution and expended time, report:
// the rest stays as stored); only the stored author or an administrator
// gives a task another author or controller (silently kept otherwise), and
// entering or leaving state 6 needs the controller, the author or an
// administrator. 1003 and 1004 show a task to its author, executor, real
// executor, controller, an administrator, or a user who may view the
// document it names. Anyone else: 600, nothing changed (1003 leaves the
// task out).
//
// Save rules: the record is checked (2100 with the failed rule as detail);
// percentage 100 makes the state 3; state 3 gets its real executor and
// execution time, and is closed (6) at once when the controller is the
// saving user or nobody; the name is the text's first 254 characters; the
// version time is the server's local time. A new task for a group is one
// task per member (nested groups expanded), stored all together or not at
// all. Notices go out as online messages after the commit: the executor of
// a new task (TaskType bit 1), the controller of a version in state 3 or 4
// (bit 2).
//
// Thread rules: each handler runs on its session's thread.
class VCommandContext;
struct VTaskInfo;

class CSCTasks {
 public:
  // Whether the session's user may see the task (the rule of 1003 and 1004
  // above); the reports that show tasks keep to it too. A database failure
  // while its document is checked leaves through VCommandError (error 1).
  static bool MaySeeTask(VCommandContext& ctx, const VTaskInfo& task);
  static void DeleteTask(VCommandContext& ctx);
  static void SaveTask(VCommandContext& ctx);
  static void GetTaskList(VCommandContext& ctx);
  static void GetTask(VCommandContext& ctx);
};
