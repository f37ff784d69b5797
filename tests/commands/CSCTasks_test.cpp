// The task commands through the command dispatch on both databases: the
// record's rules (a table of broken records, each refused with 2100 and its
// detail, nothing stored); the states a save leads to (a table); a task for a
// group of three stored as three tasks with their own handles and online
// messages; every save a new version, the latest current; the document flag
// set by an open task, kept while another open task names the document and
// cleared by the last close or delete; texts of 32,767 characters stored
// whole; who may see, change and delete a task (600 for anyone else, nothing
// changed); the list filters.
#include "commands/CSCTasks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "support/CommandHarness.h"
#include "support/RequestBytes.h"
#include "wire/VFixedText.h"
#include "wire/VTaskInfo.h"
#include "wire/VTaskRequest.h"

namespace {

// The administrator's handle; the group test checks its online messages with the literal author 5
// rather than this constant.
constexpr int32_t kAdmin = 5;
constexpr int32_t kAuthor = 100;
constexpr int32_t kExecutor = 101;
constexpr int32_t kController = 102;
constexpr int32_t kViewer = 103;    // may view the secret document
constexpr int32_t kStranger = 104;  // none of the task's people, no view of the document
constexpr int32_t kGroup = 200;     // kMember1..3, kMember3 through the inner group
constexpr int32_t kInnerGroup = 201;
constexpr int32_t kMember1 = 110, kMember2 = 111, kMember3 = 112;
constexpr int32_t kDocument = 700;  // class 9: only kViewer (and administrators) may view it
// The bit in DocumentInfo.Type that marks a document with an open task; SetUp stores the document
// with Type 1, so a set flag reads 1 | 0x2000 = 8193.
constexpr int32_t kOpenTaskFlag = 0x2000;

// Builds a timestamp with minutes, seconds and fraction zero; the default hour of 10 puts every
// NewTask date at 10:00, which the date filter cases rely on.
TIMESTAMP_STRUCT Date(int year, int month, int day, int hour = 10) {
  TIMESTAMP_STRUCT ts{};
  ts.year = static_cast<SQLSMALLINT>(year);
  ts.month = static_cast<SQLUSMALLINT>(month);
  ts.day = static_cast<SQLUSMALLINT>(day);
  ts.hour = static_cast<SQLUSMALLINT>(hour);
  return ts;
}

// A task as command 1004 returns it: the fixed record, then the task text and the report.
struct Loaded {
  VTaskInfo task;
  std::string text, report;
};

// Each test runs once for every entry of kBackends and is skipped where that database is
// unavailable.
class TaskCommands : public ::testing::TestWithParam<DbBackend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    h = std::make_unique<CommandHarness>(GetParam().file);
    // Users and groups are plain UserGroupInfo rows that differ only in AsGroup.
    for (int32_t user : {kAuthor, kExecutor, kController, kViewer, kStranger, kMember1, kMember2, kMember3})
      AddUser(user, false);
    AddUser(kGroup, true);
    AddUser(kInnerGroup, true);
    // kGroup holds kMember1, kMember2 and kInnerGroup, and only kInnerGroup holds kMember3, so a
    // save for kGroup reaches three people only if nested groups are followed.
    for (auto [group, member] : {std::pair{kGroup, kMember1}, std::pair{kGroup, kMember2},
                                 std::pair{kGroup, kInnerGroup}, std::pair{kInnerGroup, kMember3}})
      h->Exec("INSERT INTO UserGroupStruct (hGroup,hUserGroup) VALUES (" + std::to_string(group) + "," +
              std::to_string(member) + ")");
    // Security class 9 is granted with right 1 to kViewer and to handle 1, and the document is
    // placed in that class.
    h->Exec("INSERT INTO SecurityClassInfo (hSecClass,Name) VALUES (9,'Секретно')");
    h->Exec("INSERT INTO RONV (hSecurityClass,hUserGroup,UGRight) VALUES (9," + std::to_string(kViewer) + ",1)");
    h->Exec("INSERT INTO RONV (hSecurityClass,hUserGroup,UGRight) VALUES (9,1,1)");
    h->Exec("INSERT INTO DocumentInfo (hDocument,hCurrentSubVersion,DocumentName,Type,hParentFolder,hSecurity) "
            "VALUES (" + std::to_string(kDocument) + ",1,'Договор',1,2,9)");
    h->Exec("INSERT INTO SubVersion (hDocument,hSubVersion,SubVersionFile,hKeeper) VALUES (" +
            std::to_string(kDocument) + ",1,'a\\f.txt',0)");
    // Both caches are emptied after the direct SQL inserts, so the commands read the rows just
    // written and nothing held from before them.
    h->host.objects.GetSecurityCache().ClearAll();
    h->host.objects.GetMemoryCache().ClearAll();
    // Every test starts in a session of kAuthor.
    h->LoginAs(kAuthor);
  }
  // A user row with an empty, unencrypted password, named "u" followed by its handle, for example
  // "u104".
  void AddUser(int32_t user, bool group) {
    h->Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (" +
            std::to_string(user) + ",'u" + std::to_string(user) + "','',0," + (group ? "1" : "0") + ",0)");
  }

  // Status 1: 0; else the error code.
  int32_t Run(int32_t code, const std::vector<unsigned char>& request) {
    // The reply starts with a status int; 1 means success and becomes 0, and any other status is
    // followed by the error code, which is returned.
    h->Run(code, request);
    auto reply = h->Reply();
    const int32_t status = reply.Int();
    return status == 1 ? 0 : reply.Int();
  }
  // A record that passes every rule: created on 10 January, started on the 11th, due on 1
  // February, with kController watching it.
  static VTaskInfo NewTask(int32_t executor) {
    VTaskInfo t;
    t.TaskCreated = Date(2026, 1, 10);
    t.TaskStartTime = Date(2026, 1, 11);
    t.TaskDeadLine = Date(2026, 2, 1);
    t.hTaskExecutor = executor;
    t.TaskController = kController;
    t.TaskType = 3;
    VFixedText::Set(t.TaskDirective, "к пятнице");
    return t;
  }
  int32_t Save(const VTaskInfo& t, const std::string& text = "Подготовить отчёт",
               const std::string& report = "") {
    // A 1002 request is the raw record followed by the task text and then the report.
    return Run(1002, RequestBytes().Bytes(&t, sizeof t).Text(text).Text(report));
  }
  // A 64-byte, zero-padded key of "T" and the handle; task 42 gives "T42" followed by 61 zero
  // bytes. Commands 1001 and 1004 take it.
  static std::vector<unsigned char> Key(int32_t task) {
    char key[64] = {};
    std::snprintf(key, sizeof key, "T%d", task);
    return RequestBytes().Bytes(key, sizeof key);
  }
  // 1004 of the task, as the session's user.
  int32_t Get(int32_t task, Loaded& out) {
    const int32_t code = Run(1004, Key(task));
    if (code != 0) return code;
    const std::vector<unsigned char> bytes = h->Reply().Bytes();
    // Skips the 4-byte status at the start of the reply.
    size_t at = 4;
    std::memcpy(static_cast<void*>(&out.task), bytes.data() + at, sizeof out.task);
    at += sizeof out.task;
    // The text and then the report each come as a 4-byte length and that many bytes. A 5-byte text
    // moves the offset from 4 + sizeof record to 4 + sizeof record + 9.
    for (std::string* text : {&out.text, &out.report}) {
      int32_t length = 0;
      std::memcpy(&length, bytes.data() + at, 4);
      text->assign(reinterpret_cast<const char*>(bytes.data() + at + 4), static_cast<size_t>(length));
      at += 4 + static_cast<size_t>(length);
    }
    // Nothing may follow the report in the reply.
    EXPECT_EQ(at, bytes.size());
    return 0;
  }
  // Reads the task as the administrator, so the stored state can be checked whoever the session's
  // user is, and then returns the session to that user.
  Loaded Current(int32_t task) {
    const int32_t user = h->login.GetUser();
    h->LoginAs(kAdmin);
    Loaded out;
    EXPECT_EQ(Get(task, out), 0);
    h->LoginAs(user);
    return out;
  }
  // 1003 as the session's user: the records in reply order.
  std::vector<VTaskInfo> List(const VTaskRequest& filter) {
    // The reply holds the status at offset 0, the count at offset 4, and then that many records
    // back to back; the size check ties the count to the bytes sent.
    EXPECT_EQ(Run(1003, RequestBytes().Bytes(&filter, sizeof filter)), 0);
    const std::vector<unsigned char> bytes = h->Reply().Bytes();
    int32_t count = 0;
    std::memcpy(&count, bytes.data() + 4, 4);
    EXPECT_EQ(bytes.size(), 8 + static_cast<size_t>(count) * sizeof(VTaskInfo));
    std::vector<VTaskInfo> out(static_cast<size_t>(count));
    if (count > 0) std::memcpy(static_cast<void*>(out.data()), bytes.data() + 8, out.size() * sizeof(VTaskInfo));
    return out;
  }
  // The task the last save created (handles are drawn at random).
  int32_t LastTask() {
    VDBStatement st(h->host.objects.GetDatabase().GetConnection());
    st.Prepare("SELECT DISTINCT hTask FROM Tasks");
    int32_t handle = 0;
    st.BindCol(1, SQL_C_SLONG, &handle, 0);
    st.Execute();
    int32_t fresh = 0;
    while (st.Fetch() == 0)
      if (m_known.insert(handle).second) fresh = handle;
    return fresh;
  }
  // Every save of a task adds a row under the same handle, so this counts its versions.
  long Rows(int32_t task) { return h->Scalar("SELECT COUNT(*) FROM Tasks WHERE hTask=" + std::to_string(task)); }
  // Looks only at the flag bit; the other bits of Type do not count.
  bool Flagged() {
    return (h->Scalar("SELECT Type FROM DocumentInfo WHERE hDocument=" + std::to_string(kDocument)) &
            kOpenTaskFlag) != 0;
  }
  // A task that names the document by the link "D700".
  VTaskInfo Linked(int32_t executor) {
    VTaskInfo t = NewTask(executor);
    t.TaskLink.Set(("D" + std::to_string(kDocument)).c_str());
    return t;
  }
  // A change of the stored task as the session's user.
  int32_t Change(int32_t task, void (*edit)(VTaskInfo&), const std::string& report = "") {
    Loaded stored = Current(task);
    edit(stored.task);
    return Save(stored.task, stored.text, report);
  }

  std::unique_ptr<CommandHarness> h;
  std::set<int32_t> m_known;
};

TEST_P(TaskCommands, BrokenRecordsAreRefusedWithTheRuleAndNothingIsStored) {
  struct Case {
    const char* rule;
    void (*edit)(VTaskInfo&);
    const char* detail;
  };
  // Each case breaks one field of an otherwise valid new record.
  const Case cases[] = {
      {"no creation date", [](VTaskInfo& t) { t.TaskCreated = TIMESTAMP_STRUCT{}; },
       "не указана дата создания поручения"},
      {"no start date", [](VTaskInfo& t) { t.TaskStartTime = TIMESTAMP_STRUCT{}; }, "не указана дата начала работ"},
      {"priority 0", [](VTaskInfo& t) { t.TaskPriority = 0; }, "неверно установлен приоритет поручения"},
      {"no executor", [](VTaskInfo& t) { t.hTaskExecutor = 0; }, "не указан исполнитель поручения"},
      {"state 3 at 99%",
       [](VTaskInfo& t) {
         t.TaskState = 3;
         t.TaskExecutePercent = 99;
       },
       "процент выполнения задачи не равен 100"},
  };
  for (const Case& c : cases) {
    VTaskInfo t = NewTask(kExecutor);
    c.edit(t);
    // A refusal must return ERR_TASK_INVALID and log the same number, with the broken rule's text
    // as the detail.
    EXPECT_EQ(Save(t), ERR_TASK_INVALID) << c.rule;
    const auto logged = h->Logged();
    ASSERT_FALSE(logged.empty()) << c.rule;
    EXPECT_EQ(logged.back().number, static_cast<uint32_t>(ERR_TASK_INVALID)) << c.rule;
    EXPECT_EQ(logged.back().detail, c.detail) << c.rule;
  }
  // None of the refused saves stored a row.
  EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM Tasks"), 0);

  // A change must carry the version time it was read with.
  ASSERT_EQ(Save(NewTask(kExecutor)), 0);
  const int32_t task = LastTask();
  // Clearing the version time turns a change into a broken record. The task keeps its single row.
  EXPECT_EQ(Change(task, [](VTaskInfo& t) { t.TaskModifiedTime = TIMESTAMP_STRUCT{}; }), ERR_TASK_INVALID);
  EXPECT_EQ(h->Logged().back().detail, "не указана дата последней модификации поручения");
  EXPECT_EQ(Rows(task), 1);
}

TEST_P(TaskCommands, SavesLeadToTheirStates) {
  struct Case {
    const char* what;
    int32_t saver, state, percent, controller;
    int32_t storedState;
    bool controlledTimeIsTheSentOne;
  };
  // A case gives the state and percent sent with a new task and the state the server stores. For
  // example, state 1 at 100% becomes 3, and it becomes 6 instead when there is no controller or
  // the saver is the controller.
  const Case cases[] = {
      {"plain new task", kAuthor, 1, 0, kController, 1, false},
      {"100% makes it done", kAuthor, 1, 100, kController, 3, false},
      {"done with no controller closes", kAuthor, 1, 100, 0, 6, true},
      {"done by its own controller closes", kController, 3, 100, kController, 6, true},
      {"refused stays refused", kAuthor, 4, 20, kController, 4, false},
      {"closed at 100% stays closed", kAuthor, 6, 100, kController, 6, false},
  };
  for (const Case& c : cases) {
    h->LoginAs(c.saver);
    VTaskInfo t = NewTask(kExecutor);
    t.TaskState = c.state;
    t.TaskExecutePercent = c.percent;
    t.TaskController = c.controller;
    // A client modification time of 2025-05-06 07:00 serves as a marker: the controlled time
    // equals it only where the case expects the sent time to be kept.
    t.TaskModifiedTime = Date(2025, 5, 6, 7);
    ASSERT_EQ(Save(t), 0) << c.what;
    const Loaded stored = Current(LastTask());
    EXPECT_EQ(int32_t{stored.task.TaskState}, c.storedState) << c.what;
    const TIMESTAMP_STRUCT controlled = stored.task.TaskControlledTime;
    EXPECT_EQ(controlled.year == 2025 && controlled.month == 5 && controlled.hour == 7,
              c.controlledTimeIsTheSentOne)
        << c.what;
    // A task made done or closed by this save records its saver as the real executor and gets an
    // execution time.
    if (c.storedState == 3 || c.controlledTimeIsTheSentOne) {
      EXPECT_EQ(int32_t{stored.task.TaskRealExecutor}, c.saver) << c.what;
      const TIMESTAMP_STRUCT executed = stored.task.TaskExecutionTime;
      EXPECT_NE(executed.year, 0) << c.what;
    }
    // The saver becomes the author even when that is kController.
    EXPECT_EQ(int32_t{stored.task.hTaskAuthor}, c.saver) << c.what;
    const TIMESTAMP_STRUCT modified = stored.task.TaskModifiedTime;
    EXPECT_GE(modified.year, 2026) << c.what;  // the server's time, not the client's
  }
}

TEST_P(TaskCommands, TheWalkOfOneTaskKeepsEveryVersionAndTheDocumentFlag) {
  ASSERT_FALSE(Flagged());
  ASSERT_EQ(Save(Linked(kExecutor), "Проверить договор"), 0);
  const int32_t task = LastTask();
  EXPECT_TRUE(Flagged());
  // Setting the flag keeps bit 1 of the stored Type, so the value is 8193.
  EXPECT_EQ(h->Scalar("SELECT Type FROM DocumentInfo WHERE hDocument=" + std::to_string(kDocument)),
            1 | kOpenTaskFlag);  // the other bits stay

  // The executor reports 100%: done, the controller told.
  h->LoginAs(kExecutor);
  // The executor's report of 100% makes the task done, stores the report and sends one online
  // message from the executor to the controller.
  ASSERT_EQ(Change(task, [](VTaskInfo& t) { t.TaskExecutePercent = 100; }, "Сделано"), 0);
  EXPECT_EQ(int32_t{Current(task).task.TaskState}, 3);
  EXPECT_EQ(Current(task).report, "Сделано");
  EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM OnlineMessage WHERE hAddressee=" + std::to_string(kController) +
                      " AND hAuthor=" + std::to_string(kExecutor)),
            1);
  EXPECT_TRUE(Flagged());

  // The controller takes it off control.
  h->LoginAs(kController);
  // Closing the document's only open task clears the flag.
  ASSERT_EQ(Change(task, [](VTaskInfo& t) { t.TaskState = 6; }), 0);
  EXPECT_EQ(int32_t{Current(task).task.TaskState}, 6);
  EXPECT_FALSE(Flagged());
  // Three versions: the creation and two changes.
  EXPECT_EQ(Rows(task), 3);

  // All versions of the one task, the latest current.
  VTaskRequest filter;
  filter.hTask.SetValue(task);
  // A filter by handle returns all three versions. Only the third version has state 6, so the
  // state filter finds one.
  const auto versions = List(filter);
  ASSERT_EQ(versions.size(), 3u);
  VTaskRequest closed;
  closed.StateFilter = VTaskRequest::kStateIs6;
  ASSERT_EQ(List(closed).size(), 1u);

  // Another open task keeps the flag when this one is deleted.
  h->LoginAs(kAuthor);
  // A second open task on the same document.
  ASSERT_EQ(Save(Linked(kController)), 0);
  const int32_t other = LastTask();
  EXPECT_TRUE(Flagged());
  // Deleting removes every version of the task, and the flag stays while the other task is open.
  ASSERT_EQ(Run(1001, Key(task)), 0);
  EXPECT_EQ(Rows(task), 0);
  EXPECT_TRUE(Flagged());
  ASSERT_EQ(Run(1001, Key(other)), 0);
  EXPECT_FALSE(Flagged());
  // A deleted task's key answers ERR_TASK_ROW_MISSING. An all-zero key and a key of 64 'D' bytes
  // answer ERR_TASK_NOT_FOUND.
  EXPECT_EQ(Run(1001, Key(other)), ERR_TASK_ROW_MISSING);
  EXPECT_EQ(Run(1001, RequestBytes().Bytes(std::string(64, '\0').data(), 64)), ERR_TASK_NOT_FOUND);
  EXPECT_EQ(Run(1004, RequestBytes().Bytes(std::string(64, 'D').data(), 64)), ERR_TASK_NOT_FOUND);
}

TEST_P(TaskCommands, AGroupExecutorIsOneTaskPerMemberInOneSave) {
  h->LoginAs(kAdmin);
  ASSERT_EQ(Save(Linked(kGroup)), 0);
  // A group save returns only the 4-byte status and no handle, because it stores more than one
  // task.
  EXPECT_TRUE(h->Reply().Bytes().size() == 4u);  // status 1 alone: no handle
  // One row for each of the three members, each with its own handle, including kMember3 through
  // the inner group.
  EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM Tasks"), 3);
  EXPECT_EQ(h->Scalar("SELECT COUNT(DISTINCT hTask) FROM Tasks"), 3);
  for (int32_t member : {kMember1, kMember2, kMember3}) {
    const std::string m = std::to_string(member);
    EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM Tasks WHERE hTaskExecutor=" + m), 1) << member;
    EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM OnlineMessage WHERE hAddressee=" + m + " AND hAuthor=5"), 1) << member;
  }
  // The activity protocol records operation 1002 once for each stored task.
  EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=1002"), 3);

  // A group without users stores nothing.
  AddUser(202, true);
  EXPECT_EQ(Save(NewTask(202)), ERR_TASK_INVALID);
  EXPECT_EQ(Save(NewTask(999)), ERR_USER_NOT_FOUND);
  EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM Tasks"), 3);
}

TEST_P(TaskCommands, LongTextsAreStoredWholeAndTheNameIsCut) {
  // One length a little over 8 KB and the record's maximum length.
  for (const size_t length : {size_t{8193}, size_t{VTaskInfo::kMaxText}}) {
    std::string text;
    while (text.size() < length) text += "Поручение 'номер' |1| ";
    text.resize(length);
    std::string report(length, 'z');
    // The report starts with a quote.
    report[0] = '\'';
    VTaskInfo t = NewTask(kExecutor);
    ASSERT_EQ(Save(t, text, report), 0) << length;
    const int32_t task = LastTask();
    const Loaded stored = Current(task);
    EXPECT_EQ(stored.text, text) << length;
    EXPECT_EQ(stored.report, report) << length;
    // The name is the text's first 251 characters followed by "...", 254 in all, and the column
    // holds exactly that.
    EXPECT_EQ(VFixedText::Get(stored.task.TaskName), text.substr(0, 251) + "...");
    EXPECT_EQ(h->Scalar("SELECT LENGTH(TaskName) FROM Tasks WHERE hTask=" + std::to_string(task)), 254);
  }
}

TEST_P(TaskCommands, OnlyTheTasksPeopleSeeAndChangeIt) {
  ASSERT_EQ(Save(Linked(kExecutor), "Секретная задача"), 0);
  const int32_t task = LastTask();
  Loaded loaded;

  // Seen by its people, an administrator and a viewer of its document.
  for (int32_t user : {kAuthor, kExecutor, kController, kViewer, kAdmin}) {
    h->LoginAs(user);
    EXPECT_EQ(Get(task, loaded), 0) << user;
    EXPECT_EQ(List(VTaskRequest()).size(), 1u) << user;
  }
  // Not by anyone else, who changes nothing either.
  h->LoginAs(kStranger);
  EXPECT_EQ(Get(task, loaded), ERR_ACCESS_DENIED);
  EXPECT_TRUE(List(VTaskRequest()).empty());
  EXPECT_EQ(Change(task, [](VTaskInfo& t) { t.TaskExecutePercent = 50; }), ERR_ACCESS_DENIED);
  EXPECT_EQ(Run(1001, Key(task)), ERR_ACCESS_DENIED);
  // Being able to view the task does not let kViewer change it, and the executor may not delete
  // it.
  h->LoginAs(kViewer);  // seeing is not changing
  EXPECT_EQ(Change(task, [](VTaskInfo& t) { t.TaskExecutePercent = 50; }), ERR_ACCESS_DENIED);
  h->LoginAs(kExecutor);  // nor deleting
  EXPECT_EQ(Run(1001, Key(task)), ERR_ACCESS_DENIED);
  // The refused attempts stored no version.
  EXPECT_EQ(Rows(task), 1);

  // The executor reports progress; the rest of the task stays as stored.
  auto takeOver = [](VTaskInfo& t) {
    t.TaskExecutePercent = 40;
    t.TaskController = kExecutor;
    t.hTaskAuthor = kExecutor;
    t.TaskPriority = 9;
    VFixedText::Set(t.TaskDirective, "иначе");
  };
  // The save succeeds, but only the percent is kept. The controller, author, priority, directive
  // and text stay as stored.
  ASSERT_EQ(Change(task, takeOver), 0);
  const Loaded after = Current(task);
  EXPECT_EQ(int32_t{after.task.TaskExecutePercent}, 40);
  EXPECT_EQ(int32_t{after.task.TaskController}, kController);
  EXPECT_EQ(int32_t{after.task.hTaskAuthor}, kAuthor);
  EXPECT_EQ(int32_t{after.task.TaskPriority}, 3);
  EXPECT_EQ(VFixedText::Get(after.task.TaskDirective), "к пятнице");
  EXPECT_EQ(after.text, "Секретная задача");
  // The executor may not take it off control.
  EXPECT_EQ(Change(task, [](VTaskInfo& t) { t.TaskState = 6; }), ERR_ACCESS_DENIED);
  // The original and the executor's one accepted change; refused saves add no rows.
  EXPECT_EQ(Rows(task), 2);

  // A non-administrator's new task is the sender's own.
  h->LoginAs(kStranger);
  VTaskInfo forged = NewTask(kExecutor);
  forged.hTaskAuthor = kAdmin;
  ASSERT_EQ(Save(forged), 0);
  EXPECT_EQ(int32_t{Current(LastTask()).task.hTaskAuthor}, kStranger);
}

TEST_P(TaskCommands, TheListFiltersByPatternsPeopleAndStates) {
  h->LoginAs(kAdmin);
  // Task a: executor kMember1, state 1, and a directive holding "100%". Task b: kExecutor, state
  // 4.
  VTaskInfo a = NewTask(kMember1);
  VFixedText::Set(a.TaskDirective, "Срочно: 100% готово");
  ASSERT_EQ(Save(a, "Первая"), 0);
  VTaskInfo b = NewTask(kExecutor);
  b.TaskState = 4;
  ASSERT_EQ(Save(b, "Вторая"), 0);

  struct Case {
    const char* what;
    void (*edit)(VTaskRequest&);
    size_t count;
  };
  // Each case sets one filter field on a default request and gives the number of tasks expected.
  const Case cases[] = {
      {"everything", [](VTaskRequest&) {}, 2},
      {"name, any case", [](VTaskRequest& f) { VFixedText::Set(f.TaskName, "ПЕРВ"); }, 1},
      {"wildcards", [](VTaskRequest& f) { VFixedText::Set(f.TaskDirective, "ср?чно*гот"); }, 1},
      {"% is itself", [](VTaskRequest& f) { VFixedText::Set(f.TaskDirective, "0%"); }, 1},
      {"quote is itself", [](VTaskRequest& f) { VFixedText::Set(f.TaskName, "'"); }, 0},
      {"member executor", [](VTaskRequest& f) { f.hTaskExecutor = kMember1; }, 1},
      {"executor", [](VTaskRequest& f) { f.hTaskExecutor = kExecutor; }, 1},
      {"refused", [](VTaskRequest& f) { f.StateFilter = VTaskRequest::kStateIs4; }, 1},
      {"3 and 5 at once", [](VTaskRequest& f) { f.StateFilter = VTaskRequest::kStateIs3 | VTaskRequest::kStateIs5; }, 0},
      {"deadline window", [](VTaskRequest& f) { f.TaskDeadLineFrom = Date(2026, 1, 31); }, 2},
      {"deadline after", [](VTaskRequest& f) { f.TaskDeadLineFrom = Date(2026, 2, 2); }, 0},
      {"link", [](VTaskRequest& f) { f.TaskLink.Set("D1"); }, 0},
      {"controller ignored for an administrator", [](VTaskRequest& f) { f.TaskController = kStranger; }, 2},
  };
  for (const Case& c : cases) {
    VTaskRequest filter;
    c.edit(filter);
    EXPECT_EQ(List(filter).size(), c.count) << c.what;
  }
  // A list that finds nothing still records the view.
  h->Exec("DELETE FROM UserActivityProtocol");
  VTaskRequest none;
  none.StateFilter = VTaskRequest::kStateIs6;
  EXPECT_TRUE(List(none).empty());
  // The empty list is still logged once under operation 1003 with the URL "T0".
  EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM UserActivityProtocol WHERE OperationID=1003 AND VURL='T0'"), 1);
}

// A date filter compares its column with the given day's midnight, on both
// databases: the time of day in the filter does not count.
TEST_P(TaskCommands, DateFiltersCompareWithTheDaysMidnight) {
  h->LoginAs(kAdmin);
  // The task starts on 11 January at 10:00, due 1 February at 10:00.
  ASSERT_EQ(Save(NewTask(kExecutor)), 0);  // starts 11.01.2026 10:00, deadline 01.02.2026 10:00
  struct Case {
    const char* what;
    void (*edit)(VTaskRequest&);
    size_t count;
  };
  // Each bound is moved to its day's midnight. "From 11 January 11:00" becomes 11 January 00:00
  // and lets 10:00 through. "To 11 January 23:00" becomes 11 January 00:00 and shuts it out. "To
  // 12 January 05:00" becomes 12 January 00:00 and lets it through.
  const Case cases[] = {
      {"start from later that day", [](VTaskRequest& f) { f.TaskStartTimeFrom = Date(2026, 1, 11, 11); }, 1},
      {"start from the next day", [](VTaskRequest& f) { f.TaskStartTimeFrom = Date(2026, 1, 12, 0); }, 0},
      {"start to later that day", [](VTaskRequest& f) { f.TaskStartTimeTo = Date(2026, 1, 11, 23); }, 0},
      {"start to early the next day", [](VTaskRequest& f) { f.TaskStartTimeTo = Date(2026, 1, 12, 5); }, 1},
      {"deadline from later that day", [](VTaskRequest& f) { f.TaskDeadLineFrom = Date(2026, 2, 1, 12); }, 1},
      {"deadline to early the next day", [](VTaskRequest& f) { f.TaskDeadLineTo = Date(2026, 2, 2, 1); }, 1},
      {"deadline to the day before", [](VTaskRequest& f) { f.TaskDeadLineTo = Date(2026, 1, 31, 23); }, 0},
  };
  for (const Case& c : cases) {
    VTaskRequest filter;
    c.edit(filter);
    EXPECT_EQ(List(filter).size(), c.count) << c.what;
  }
}

TEST_P(TaskCommands, ADatabaseFailureAnswersError1AndChangesNothing) {
  ASSERT_EQ(Save(Linked(kExecutor)), 0);
  const int32_t task = LastTask();
  // The record is read with its version time, so setting state 6 closes the document's only open
  // task.
  Loaded stored = Current(task);
  stored.task.TaskState = 6;
  // While this hook returns true, every commit fails; a closing save and a delete both answer
  // ERR_DATABASE.
  VDBTransaction::SetCommitFault([] { return true; });
  EXPECT_EQ(Save(stored.task, stored.text), ERR_DATABASE);
  EXPECT_EQ(Run(1001, Key(task)), ERR_DATABASE);
  // After the hook is cleared, the harness must still be running, the task must still have one row
  // and the flag must still be set.
  VDBTransaction::SetCommitFault(nullptr);
  EXPECT_FALSE(h->Stopped());
  EXPECT_EQ(Rows(task), 1);
  EXPECT_TRUE(Flagged());
  // The same save succeeds afterwards and clears the flag.
  EXPECT_EQ(Save(stored.task, stored.text), 0);  // the session goes on
  EXPECT_FALSE(Flagged());
}

// Each instance is named after its backend's name.
INSTANTIATE_TEST_SUITE_P(Databases, TaskCommands, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
