#include "commands/CSC_ZMT.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "base/ErrorCodes.h"
#include "base/TextUtils.h"
#include "base/VLogRecord.h"
#include "base/VEventHandler.h"
#include "base/VRegKey.h"
#include "cache/VCacheDocumentInfo.h"
#include "cache/VCacheFolderInfo.h"
#include "cache/VSimpleArray.h"
#include "commands/CSCTasks.h"
#include "commands/VDocumentRequest.h"
#include "commands/VQuietRefusals.h"
#include "net/VIO.h"
#include "session/VCommandContext.h"
#include "store/VFolderCaller.h"
#include "store/VReportFiles.h"
#include "store/VReportQueries.h"
#include "store/VTaskStore.h"
#include "wire/VDocumentInfo.h"
#include "wire/VSecRights.h"
#include "wire/VStringArray.h"
#include "wire/VTaskInfo.h"
#include "wire/VURL.h"
#include "wire/ZMTReportRecords.h"

namespace {

constexpr int32_t kViewAndOpen = VSecRights::kOpen;  // RONV | RONO

// The date at 00:00:00 of its day.
TIMESTAMP_STRUCT Midnight(TIMESTAMP_STRUCT date) {
  date.hour = date.minute = date.second = 0;
  date.fraction = 0;
  return date;
}

// `a` later than `b`, both as local calendar times; false when either is
// not a valid date.
bool Later(const TIMESTAMP_STRUCT& a, const TIMESTAMP_STRUCT& b) {
  if (!IsValidTimestamp(a) || !IsValidTimestamp(b)) return false;
  return TimestampToCTime(a) > TimestampToCTime(b);
}

// A closed task counts as late when the day it was taken off control (or,
// without that date, executed), at midnight, is later than its deadline.
bool ClosedLate(const VTaskInfo& t) {
  if (t.TaskState != VTaskStore::TASK_STATE_CLOSED) return false;
  const TIMESTAMP_STRUCT controlled = t.TaskControlledTime, executed = t.TaskExecutionTime, deadline = t.TaskDeadLine;
  const TIMESTAMP_STRUCT control = IsValidTimestamp(controlled) ? controlled : executed;
  return Later(Midnight(control), deadline);
}

// Adds the task to `late` by the late rule, or, not closed, to `notExecuted`.
void CountOutcome(const VTaskInfo& t, int32_t& notExecuted, int32_t& late) {
  if (ClosedLate(t)) {
    ++late;
  } else if (t.TaskState != VTaskStore::TASK_STATE_CLOSED) {
    ++notExecuted;
  }
}

VURL TaskKey(int32_t task) {
  return VURL(("T" + std::to_string(task)).c_str());
}

// The current version of a task the report selected; false when it cannot
// be loaded (the row is then passed over).
bool LoadTask(VCommandContext& ctx, const VReportQueries::TaskRow& row, VTaskInfo& out, std::string* text = nullptr,
              std::string* report = nullptr) {
  const VStoreResult loaded = ctx.Tasks().LoadTask(TaskKey(row.hTask), out, text, report, row.version);
  if (loaded.IsDatabaseFailure()) ctx.Require(loaded);
  return static_cast<bool>(loaded);
}

// Sorts by name, byte by byte, keeping the order of equal names.
template <class Row>
void SortByName(std::vector<Row>& rows, std::string Row::*name) {
  std::stable_sort(rows.begin(), rows.end(), [name](const Row& a, const Row& b) {
    return std::lexicographical_compare(
        (a.*name).begin(), (a.*name).end(), (b.*name).begin(), (b.*name).end(),
        [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
  });
}

// The row of the department (the last one of that name), appended empty
// when there is none.
template <class Row>
Row& DepartmentRow(std::vector<Row>& rows, const std::string& department) {
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    if (it->Name == department) return *it;
  rows.emplace_back();
  rows.back().Name = department;
  return rows.back();
}

// The departments and heads of the executors, each read once per report:
// a user without a key is written into the file on the first meeting, and
// every task of that user in this report still counts under the name read
// first (the empty one).
class Departments {
 public:
  explicit Departments(VCommandContext& ctx) : m_ctx(ctx) {}
  const std::pair<std::string, std::string>& Of(int32_t executor) {
    auto it = m_known.find(executor);
    if (it == m_known.end()) {
      std::pair<std::string, std::string> read;
      // A user that cannot be read counts under no department; the
      // report goes on.
      GetUserDepartment(m_ctx.Users(), executor, read.first).ReportTo(m_ctx.Reporter(), VLOG_HERE);
      GetUserChief(executor, read.second);
      it = m_known.emplace(executor, std::move(read)).first;
    }
    return it->second;
  }

 private:
  VCommandContext& m_ctx;
  std::map<int32_t, std::pair<std::string, std::string>> m_known;
};

// The user whose document search skips the right check: the handle in the
// setting "Reports"/"Designated user"; 0 (nobody) when it is empty or not a
// positive number.
int32_t DesignatedUser() {
  VRegKey key(std::string(kServerRegistryRoot) + "Reports");
  std::string value;
  key.GetCString("Designated user", value, "", 32);
  char* end = nullptr;
  const long handle = std::strtol(value.c_str(), &end, 10);
  return value.empty() || *end != '\0' || handle <= 0 || handle > INT32_MAX ? 0 : static_cast<int32_t>(handle);
}

// The report folders of the selector that the user may view and open, with
// their names, in the order of their places.
void VisibleReportFolders(VCommandContext& ctx, int32_t selector, std::vector<VFolderHandle>& folders,
                          std::vector<std::string>& names) {
  VQuietRefusals caller(ctx.GetUser(), ctx.Reporter());
  for (const VFolderHandle& folder : GetReportFolders(selector)) {
    VCacheFolderInfo record;
    if (!ctx.FolderRecords().Load(folder, ctx.GetUser(), kViewAndOpen, false, caller, record)) {
      if (caller.DatabaseFailed()) ctx.Require(caller.Failed());
      continue;
    }
    folders.push_back(folder);
    names.emplace_back(record.Name);
  }
}

}  // namespace

void CSC_ZMT::TaskControlReport(VCommandContext& ctx) {
  ZMTControlReportRequest request;
  request.Get(ctx.IO());
  const int32_t kind = request.Kind;
  const TIMESTAMP_STRUCT from = request.From, to = request.To;
  std::vector<VReportQueries::TaskRow> tasks;
  ctx.Require(ctx.Reports().ControlReportTasks(kind, from, to, tasks));
  std::vector<ZMTReport1Info> rows;
  for (const VReportQueries::TaskRow& row : tasks) {
    VTaskInfo t;
    std::string text, report;
    if (!LoadTask(ctx, row, t, &text, &report)) continue;
    // The report shows a task's text and deadline: only those tasks the
    // user may see alone.
    if (!CSCTasks::MaySeeTask(ctx, t)) continue;
    const TIMESTAMP_STRUCT controlled = Midnight(t.TaskControlledTime), deadline = t.TaskDeadLine;
    if (kind == 2 && !Later(controlled, deadline)) continue;
    ZMTReport1Info info;
    VDocumentHandle document;
    if (t.TaskLink.GetDocument(document) && document.GetValue() != 0) {
      // A document the user may not open leaves its columns empty; one
      // that cannot be read fails the report, not its row.
      VQuietRefusals quiet(ctx.GetUser(), ctx.Reporter());
      VCacheDocumentInfo d;
      const VStoreResult loaded =
          ctx.Documents().LoadByKey(t.TaskLink, ctx.GetUser(), kViewAndOpen, true, false, quiet, d);
      if (loaded.IsDatabaseFailure()) ctx.Require(loaded);
      if (loaded) {
        info.DateAndIndex = GetZMTDateText(d.Created) + "\r\n№ " + d.RegNum;
        info.Correspondent = d.Sender + (d.Sender.empty() ? "" : ", ") + d.DocumentType + " от " +
                             GetZMTDateText(d.SenderDate) + " № " + d.SenderRegNum;
        info.Summary = d.DocDescr;
      }
    }
    info.Decision = text;
    info.Term = GetZMTDateText(deadline);
    info.Progress = report;
    if (kind == 2 && t.TaskState == VTaskStore::TASK_STATE_CLOSED)
      info.Progress += "\r\nСнято с контроля " + GetZMTDateText(controlled);
    info.Department = GetDepartmentName(t.hTaskExecutor);
    rows.push_back(std::move(info));
  }
  SortByName(rows, &ZMTReport1Info::Department);
  ctx.ReplyOk();
  PutRows(ctx.IO(), rows);
}

void CSC_ZMT::SearchDocumentsWithTasks(VCommandContext& ctx) {
  ZMTDocumentQuery query;
  query.Get(ctx.IO());
  if (!query.HasCriteria()) throw VCommandError(ERR_INTERNAL, "Пустой запрос поиска. ");
  std::vector<int32_t> handles;
  ctx.Require(ctx.Reports().SearchDocuments(query, handles));
  const int32_t user = ctx.GetUser();
  const bool unchecked = user != 0 && user == DesignatedUser();
  // A document gone or refused is left out; a failed read fails the search.
  VQuietRefusals caller(user, ctx.Reporter());
  std::vector<VDocumentInfo> documents;
  for (int32_t handle : handles) {
    VCacheDocumentInfo record;
    if (VDocumentRequest::See(ctx, caller, VDocumentHandle(handle), unchecked ? 0 : kViewAndOpen, record) !=
        VDocumentRequest::Seen::Shown)
      continue;
    VDocumentInfo info;
    ctx.Require(ctx.Documents().ExportDocumentInfo(record, user, ctx.Reporter(), info));
    documents.push_back(std::move(info));
  }

  const std::string executorKey = query.Executor.GetText();
  int32_t executor = 0;
  if (!executorKey.empty() && executorKey != "U0") query.Executor.GetUser(executor);
  const TIMESTAMP_STRUCT deadlineFrom = query.DeadlineFrom, deadlineTo = query.DeadlineTo;
  // Documents without a matching task leave the list when the query asks
  // for an executor or a deadline.
  const bool onlyWithTasks = executorKey != "U0" && (!executorKey.empty() || IsValidTimestamp(deadlineFrom) ||
                                                     IsValidTimestamp(deadlineTo));
  std::vector<VTaskInfo> tasks;
  VSimpleArray<VDocumentInfo> listed;
  for (const VDocumentInfo& document : documents) {
    const int32_t handle = document.hDocument.GetValue();
    std::vector<VReportQueries::TaskRow> rows;
    ctx.Require(ctx.Reports().DocumentTasks(handle, executor, deadlineFrom, deadlineTo, rows));
    // An executor key that names no user selects no task.
    if (!executorKey.empty() && executorKey != "U0" && executor == 0) rows.clear();
    size_t appended = 0;
    for (const VReportQueries::TaskRow& row : rows) {
      VTaskInfo t;
      if (!LoadTask(ctx, row, t)) continue;
      tasks.push_back(t);
      ++appended;
    }
    if (appended == 0 && onlyWithTasks) continue;
    listed.Add(document);
  }
  ctx.ReplyOk();
  listed.Put(ctx.IO());
  ctx.IO().PutArray(tasks.data(), static_cast<uint32_t>(tasks.size()));
}

void CSC_ZMT::DepartmentExecutionReport(VCommandContext& ctx) {
  ZMTReportPeriod period;
  period.Get(ctx.IO());
  std::vector<VReportQueries::TaskRow> tasks;
  ctx.Require(ctx.Reports().PeriodTasks(period.From, period.To, tasks));
  std::vector<ZMTReportInfo2> rows;
  Departments departments(ctx);
  for (const VReportQueries::TaskRow& row : tasks) {
    const auto& [department, chief] = departments.Of(row.executor);
    ZMTReportInfo2& r = DepartmentRow(rows, department);
    r.Chief = chief;
    ++r.Total;
    VTaskInfo t;
    if (!LoadTask(ctx, row, t)) continue;
    CountOutcome(t, r.NotExecuted, r.Late);
  }
  SortByName(rows, &ZMTReportInfo2::Name);
  ctx.ReplyOk();
  PutRows(ctx.IO(), rows);
}

void CSC_ZMT::FolderDocumentCountReport(VCommandContext& ctx) {
  ZMTReportPeriod period;
  period.Get(ctx.IO());
  std::vector<VFolderHandle> folders;
  std::vector<std::string> names;
  VisibleReportFolders(ctx, period.Selector, folders, names);
  std::vector<ZMTReportInfo3> rows;
  for (size_t i = 0; i < folders.size(); ++i) {
    long count = 0;
    ctx.Require(ctx.Reports().CountFolderDocuments(folders[i], period.From, period.To, count));
    ZMTReportInfo3 r;
    r.Name = names[i];
    r.Count = static_cast<int32_t>(count);
    rows.push_back(r);
  }
  ctx.ReplyOk();
  PutRows(ctx.IO(), rows);
}

void CSC_ZMT::FolderExecutionReport(VCommandContext& ctx) {
  ZMTReportPeriod period;
  period.Get(ctx.IO());
  std::vector<VFolderHandle> folders;
  std::vector<std::string> names;
  VisibleReportFolders(ctx, 0, folders, names);
  std::vector<VReportQueries::TaskRow> tasks;
  ctx.Require(ctx.Reports().PeriodTasks(period.From, period.To, tasks));
  std::vector<ZMTReportInfo4> rows;
  Departments departments(ctx);
  // A task whose document is gone counts nowhere; one whose document cannot
  // be read fails the report rather than leave the counts short.
  VQuietRefusals caller(ctx.GetUser(), ctx.Reporter());
  for (const VReportQueries::TaskRow& row : tasks) {
    ZMTReportInfo4& r = DepartmentRow(rows, departments.Of(row.executor).first);
    VTaskInfo t;
    if (!LoadTask(ctx, row, t)) continue;
    VDocumentHandle document;
    if (!t.TaskLink.GetDocument(document) || document.GetValue() == 0) continue;
    VCacheDocumentInfo d;
    if (VDocumentRequest::See(ctx, caller, document, 0, d) != VDocumentRequest::Seen::Shown) continue;
    const auto column = std::find(folders.begin(), folders.end(), d.hParentFolder);
    if (column == folders.end()) continue;
    const size_t j = static_cast<size_t>(column - folders.begin());
    ++r.Total[j];
    CountOutcome(t, r.NotExecuted[j], r.Late[j]);
  }
  SortByName(rows, &ZMTReportInfo4::Name);
  VStringArray list;
  for (const std::string& name : names) list.Add(name.c_str());
  ctx.ReplyOk();
  list.Put(ctx.IO());
  PutRows(ctx.IO(), rows);
}
