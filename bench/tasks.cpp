// Task list latency over --tasks tasks (100,000, each with two versions), on
// SQLite and on PostgreSQL: command 1003 through the command dispatch of a
// session in memory (tests/support/CommandHarness), as an administrator and
// as a plain user who is the executor of the tasks he lists, beside the same
// current-version query run straight through the database layer (the
// statement, its rows fetched, nothing else).
//
// Filters (each matches about 100 tasks): the executor with "not closed";
// a name pattern ("Задача 12*"). p50 and p99 over --queries queries (200)
// of each, after 10 unmeasured ones; the goal is printed as the ratio of
// the command's p50 to the bare query's.
//
// PostgreSQL runs when DKSRV_PG_DSN names the cluster
// (eval "$(scripts/pg-cluster.sh start)"); --backend sqlite|pg|both.
// Needs the test support (configure with -DDKSRV_TESTS=ON as well).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "BenchArgs.h"
#include "HarnessRows.h"
#include "LoadAverage.h"
#include "db/VDBStatement.h"
#include "support/CommandHarness.h"
#include "support/RequestBytes.h"
#include "wire/VFixedText.h"
#include "wire/VTaskInfo.h"
#include "wire/VTaskRequest.h"

namespace {

using Clock = BenchClock;

constexpr int32_t kFirstUser = 1000;
constexpr long kUsers = 1000;

int32_t ExecutorOf(long task) {
  return static_cast<int32_t>(kFirstUser + task % kUsers);
}

void Fill(CommandHarness& h, long tasks) {
  InsertRows(h, "INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type)", kUsers, [](long u) {
    return std::to_string(kFirstUser + u - 1) + ",'u" + std::to_string(u) + "','',0,0,0";
  });
  // Two versions per task; every third task closed in its current version.
  InsertRows(h,
             "INSERT INTO Tasks (hTask,TaskName,hTaskAuthor,TaskCreated,TaskStartTime,TaskPriority,hTaskExecutor,"
             "TaskState,TaskExecutePercent,TaskModifiedTime,TaskLink,TaskType,ParentTask,TaskMemo,TaskDirective,"
             "TaskReport,TaskController,TaskControlledText,TaskVersion)",
             tasks * 2, [](long i) {
               const long task = (i + 1) / 2;
               const long version = 2 - i % 2;
               const bool closed = version == 2 && task % 3 == 0;
               return std::to_string(task) + ",'Задача " + std::to_string(task) + "',5,'2026-01-01 10:00:00'," +
                      "'2026-01-" + std::to_string(1 + task % 28) + " 10:00:00',3," +
                      std::to_string(ExecutorOf(task)) + "," + (closed ? "6" : "1") + ",0,'2026-02-0" +
                      std::to_string(version) + " 10:00:00','D" + std::to_string(task) +
                      "',0,0,'Текст поручения','к пятнице','',0,''," + std::to_string(version);
             });
}

struct Kind {
  const char* name;
  int32_t user;
  VTaskRequest filter;
  std::string bare;  // the same selection straight through the database layer
};

const char kCurrent[] =
    "SELECT t.hTask,t.TaskName,t.hTaskAuthor,t.TaskCreated,t.TaskStartTime,t.TaskPriority,t.TaskExpectedTime,"
    "t.hTaskExecutor,t.TaskDeadLine,t.TaskState,t.TaskExecutePercent,t.TaskModifiedTime,t.TaskLink,"
    "t.TaskRealExecutor,t.TaskExecutionTime,t.TaskType,t.ParentTask,t.TaskDirective,t.TaskExpendedTime,"
    "t.TaskController,t.TaskControlledTime,t.TaskControlledText FROM Tasks t,(SELECT hTask AS a1,MAX(TaskVersion) "
    "AS a2 FROM Tasks GROUP BY hTask) a WHERE t.hTask=a.a1 AND t.TaskVersion=a.a2";

long Bare(CommandHarness& h, const std::string& sql) {
  VDBStatement st(h.host.objects.GetDatabase().GetConnection());
  st.Prepare(sql.c_str());
  int32_t handle = 0;
  char name[256];
  st.BindCol(1, SQL_C_SLONG, &handle, 0);
  st.BindCol(2, SQL_C_CHAR, name, sizeof name);
  st.Execute();
  long rows = 0;
  while (st.Fetch() == 0) ++rows;
  return rows;
}

void RunBackend(bool file, long tasks, long queries) {
  CommandHarness h(file);
  const auto start = Clock::now();
  Fill(h, tasks);
  std::printf("%s: %ld tasks (%ld rows) filled in %.1f s\n", file ? "SQLite" : "PostgreSQL", tasks, tasks * 2,
              Ms(start) / 1000);

  const int32_t executor = ExecutorOf(12);
  std::vector<Kind> kinds(3);
  kinds[0].name = "executor, open";
  kinds[0].user = 5;
  kinds[0].filter.hTaskExecutor = executor;
  kinds[0].filter.StateFilter = VTaskRequest::kStateNot6;
  kinds[0].bare = std::string(kCurrent) + " AND t.hTaskExecutor IN (" + std::to_string(executor) +
                  ") AND t.TaskState<>6 ORDER BY t.TaskStartTime DESC, t.hTask, t.TaskVersion DESC";
  // Filled again, not copied: the filter's packed dates are not copied one by one.
  kinds[1].filter.hTaskExecutor = executor;
  kinds[1].filter.StateFilter = VTaskRequest::kStateNot6;
  kinds[1].bare = kinds[0].bare;
  kinds[1].name = "same, by the executor";
  kinds[1].user = executor;
  kinds[2].name = "name pattern";
  kinds[2].user = 5;
  VFixedText::Set(kinds[2].filter.TaskName, "Задача 12*");
  kinds[2].bare = std::string(kCurrent) +
                  " AND UPPER(t.TaskName) LIKE UPPER('%Задача 12%') ESCAPE '\\' ORDER BY t.TaskStartTime DESC, "
                  "t.hTask, t.TaskVersion DESC";

  for (const Kind& kind : kinds) {
    h.LoginAs(kind.user);
    std::vector<double> command, bare;
    long listed = 0, rows = 0;
    for (long q = -10; q < queries; ++q) {
      auto t0 = Clock::now();
      h.Run(1003, RequestBytes().Bytes(&kind.filter, sizeof kind.filter));
      const double ms = Ms(t0);
      auto reply = h.Reply();
      if (reply.Int() != 1) {
        std::printf("1003 failed: %d\n", reply.Int());
        std::exit(1);
      }
      listed = reply.Int();
      t0 = Clock::now();
      rows = Bare(h, kind.bare);
      const double bareMs = Ms(t0);
      if (q >= 0) {
        command.push_back(ms);
        bare.push_back(bareMs);
      }
    }
    std::printf("  %-22s 1003 p50 %7.2f p99 %7.2f ms (%ld tasks); bare query p50 %7.2f p99 %7.2f ms (%ld rows); "
                "ratio p50 %.2f\n",
                kind.name, Percentile(command, 0.5), Percentile(command, 0.99), listed, Percentile(bare, 0.5),
                Percentile(bare, 0.99), rows, Percentile(command, 0.5) / Percentile(bare, 0.5));
  }
  std::printf("  (load %s)\n", LoadAverage().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const long tasks = std::max(1000L, Arg(argc, argv, "--tasks", 100000));
  const long queries = std::max(1L, Arg(argc, argv, "--queries", 200));
  const std::string backend = TextArg(argc, argv, "--backend", "both");
  if (backend != "pg") RunBackend(true, tasks, queries);
  if (backend != "sqlite") {
    if (getenv("DKSRV_PG_DSN") == nullptr) {
      std::printf("PostgreSQL: not run (no DKSRV_PG_DSN; eval \"$(scripts/pg-cluster.sh start)\" first)\n");
    } else {
      RunBackend(false, tasks, queries);
    }
  }
  return 0;
}
