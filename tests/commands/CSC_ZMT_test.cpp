// The report commands through the command dispatch on both databases, over
// one small archive: three executors' tasks around March 2004 (a current
// version that replaced a closed one, closings on the deadline day, the day
// after and without a date), documents in report folders, a subfolder and a
// folder only the chief may open, and the ini files of the server folder.
// The tables check the period edges (whole days), the kinds of the control
// report, the late rule, the report folders' places and rights, the search
// patterns (wildcards, a quote) and the executor filter; the placeholder
// keys written to the ini files; a database failure answers 1 with no rows.
#include "commands/CSC_ZMT.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/VRegKey.h"
#include "platform/VIniFile.h"
#include "support/CommandHarness.h"
#include "support/RecordStream.h"
#include "support/RequestBytes.h"
#include "support/Stamps.h"
#include "wire/VDocumentInfo.h"
#include "wire/VStringArray.h"
#include "wire/VTaskInfo.h"
#include "wire/ZMTReportRecords.h"

namespace {

constexpr int32_t kZmtUser = 100;   // may open the open class only
constexpr int32_t kChief = 101;  // may open the secret class too
constexpr int32_t kClerk = 110, kAccountant = 111, kNewcomer = 112;
constexpr int32_t kOpen = 8, kSecret = 9;  // security classes
constexpr int32_t kIncoming = 700, kOutgoing = 701, kSecretFolder = 702, kSubfolder = 703;

TIMESTAMP_STRUCT Day(int year, int month, int day, int hour = 0, int minute = 0) {
  return Stamp(year, month, day, hour, minute);
}

const TIMESTAMP_STRUCT kNone{};

std::string Q(const char* text) {
  return text == nullptr ? std::string("NULL") : "'" + std::string(text) + "'";
}

class ReportCommands : public ::testing::TestWithParam<DbBackend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    h = std::make_unique<CommandHarness>(GetParam().file);
    for (int32_t user : {kZmtUser, kChief, kClerk, kAccountant, kNewcomer})
      h->Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (" +
              std::to_string(user) + ",'u" + std::to_string(user) + "','',0,0,0)");
    h->Exec("INSERT INTO SecurityClassInfo (hSecClass,Name) VALUES (8,'Открыто')");
    h->Exec("INSERT INTO SecurityClassInfo (hSecClass,Name) VALUES (9,'Секретно')");
    for (const char* table : {"RONV", "RONO"}) {
      for (int32_t user : {kZmtUser, kChief})
        h->Exec(std::string("INSERT INTO ") + table + " (hSecurityClass,hUserGroup,UGRight) VALUES (8," +
                std::to_string(user) + ",1)");
      h->Exec(std::string("INSERT INTO ") + table + " (hSecurityClass,hUserGroup,UGRight) VALUES (9," +
              std::to_string(kChief) + ",1)");
    }
    Folder(kIncoming, "Входящие", 2, kOpen);
    Folder(kOutgoing, "Исходящие", 2, kOpen);
    Folder(kSecretFolder, "Секретные", 2, kSecret);
    Folder(kSubfolder, "Срочные", kIncoming, kOpen);
    Document(800, kIncoming, kOpen, "2004-03-01 00:00:00", "12", "ООО Ромашка", "2004-02-27 00:00:00", "77");
    Document(801, kIncoming, kOpen, "2004-03-31 23:30:00", "1''2", "ИП Иванов", nullptr, nullptr);
    Document(802, kSubfolder, kOpen, "2004-03-15 12:00:00", "30", nullptr, nullptr, nullptr);
    Document(803, kSecretFolder, kSecret, "2004-03-10 12:00:00", "40", "ООО Секрет", nullptr, nullptr);
    Document(804, kOutgoing, kOpen, "2004-04-01 00:00:00", "50", "ООО Лютик", nullptr, nullptr);
    Document(805, kIncoming, kOpen, "2004-02-29 23:59:59", "60", nullptr, nullptr, nullptr);
    // hTask, version, executor, deadline, state, controlled, executed, link.
    Task(1, 1, kClerk, "2004-03-01 00:00:00", 6, "2004-03-05 00:00:00", nullptr, "D800");  // replaced
    Task(1, 2, kClerk, "2004-03-01 00:00:00", 2, nullptr, nullptr, "D800");
    Task(2, 1, kClerk, "2004-03-31 23:30:00", 6, "2004-04-01 09:00:00", nullptr, "D801");       // late
    Task(3, 1, kAccountant, "2004-03-15 10:00:00", 6, "2004-03-15 18:00:00", nullptr, "D802");  // in time
    Task(4, 1, kAccountant, "2004-03-20 12:00:00", 6, nullptr, "2004-03-22 08:00:00", "D803");  // late
    Task(5, 1, kNewcomer, "2004-04-01 00:00:00", 2, nullptr, nullptr, "D804");
    Task(6, 1, kNewcomer, "2004-02-29 23:59:59", 2, nullptr, nullptr, "");
    Task(7, 1, kNewcomer, "2004-03-10 00:00:00", 6, nullptr, nullptr, "");  // closed, no date: in time
    Ini("depts.ini", "[Departments]\r\nHUG110=Канцелярия\r\nHUG111=Бухгалтерия\r\n[Chiefs]\r\nHUG110=Петров\r\n");
    Ini("departments.ini", "[Departments]\r\n110=Канцелярия\r\n111=Бухгалтерия\r\n");
    Ini("report3.ini", "[Folders]\r\nFolderURL0=F700\r\nFolderURL2=F702\r\nFolderURL3=F701\r\nFolderURL5=X1\r\n");
    Ini("report6.ini", "[Folders]\r\nFolderURL1=F701\r\n");
    h->host.objects.GetSecurityCache().ClearAll();
    h->host.objects.GetMemoryCache().ClearAll();
    h->LoginAs(kZmtUser);
  }

  void Folder(int32_t folder, const char* name, int32_t parent, int32_t security) {
    h->Exec("INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,hSecurity) VALUES (" + std::to_string(folder) +
            ",'" + name + "',0," + std::to_string(parent) + "," + std::to_string(security) + ")");
  }
  void Document(int32_t document, int32_t folder, int32_t security, const char* created, const char* regNum,
                const char* sender, const char* senderDate, const char* senderRegNum) {
    const std::string d = std::to_string(document);
    h->Exec("INSERT INTO DocumentInfo (hDocument,hCurrentSubVersion,DocumentName,Type,hParentFolder,hSecurity,"
            "Category,Created,RegNum,Sender,SenderDate,SenderRegNum,DocumentType,DocDescr) VALUES (" + d +
            ",1,'Документ " + d + "',1," + std::to_string(folder) + "," + std::to_string(security) + ",1," +
            Q(created) + "," + Q(regNum) + "," + Q(sender) + "," + Q(senderDate) + "," + Q(senderRegNum) +
            ",'Письмо','Сводка " + d + "')");
    h->Exec("INSERT INTO SubVersion (hDocument,hSubVersion,SubVersionFile,hKeeper) VALUES (" + d +
            ",1,'a\\f.txt',0)");
  }
  void Task(int32_t task, int32_t version, int32_t executor, const char* deadline, int32_t state,
            const char* controlled, const char* executed, const char* link) {
    h->Exec("INSERT INTO Tasks (hTask,TaskVersion,TaskName,hTaskAuthor,TaskCreated,TaskStartTime,TaskPriority,"
            "hTaskExecutor,TaskDeadLine,TaskState,TaskModifiedTime,TaskLink,TaskControlledTime,TaskExecutionTime,"
            "TaskMemo,TaskReport) VALUES (" +
            std::to_string(task) + "," + std::to_string(version) + ",'t'," + std::to_string(kZmtUser) +
            ",'2004-01-01 00:00:00','2004-01-01 00:00:00',1," + std::to_string(executor) + "," + Q(deadline) + "," +
            std::to_string(state) + ",'2004-01-0" + std::to_string(version) + " 00:00:00'," + Q(link) + "," +
            Q(controlled) + "," + Q(executed) + ",'Поручение " + std::to_string(task) + "','Отчёт " +
            std::to_string(task) + "')");
  }
  void Ini(const std::string& name, const std::string& text) {
    std::ofstream(h->dir.File(name), std::ios::binary) << text;
  }
  std::string IniValue(const char* file, const char* section, const char* key) {
    return VIniFile(h->dir.File(file).c_str()).GetString(section, key, "<missing>");
  }

  // The reply after status 1, or the error code in `code`.
  RecordStream Run(int32_t command, const std::vector<unsigned char>& request, int32_t& code) {
    h->Run(command, request);
    auto reply = h->Reply();
    const int32_t status = reply.Int();
    code = status == 1 ? 0 : reply.Int();
    const std::vector<unsigned char> all = h->Reply().Bytes();
    std::vector<unsigned char> rest(all.begin() + 4, all.end());
    return RecordStream(rest);
  }
  template <class Row>
  std::vector<Row> Rows(int32_t command, const std::vector<unsigned char>& request) {
    int32_t code = -1;
    RecordStream reply = Run(command, request, code);
    EXPECT_EQ(code, 0) << command;
    std::vector<Row> rows;
    if (code == 0) { EXPECT_EQ(GetRows(reply, rows, "rows"), 0u); }
    return rows;
  }
  static std::vector<unsigned char> Period(TIMESTAMP_STRUCT from, TIMESTAMP_STRUCT to, int32_t selector = 0) {
    ZMTReportPeriod p;
    p.From = from;
    p.To = to;
    p.Selector = selector;
    return RequestBytes().Image(p);
  }
  static std::vector<unsigned char> Control(int32_t kind, TIMESTAMP_STRUCT from, TIMESTAMP_STRUCT to) {
    ZMTControlReportRequest r;
    r.Kind = kind;
    r.From = from;
    r.To = to;
    return RequestBytes().Bytes(&r, sizeof r);
  }
  // 3001: the documents' handles and the tasks' handles, or the error code.
  int32_t Search(const ZMTDocumentQuery& q, std::vector<int32_t>& documents, std::vector<int32_t>& tasks) {
    int32_t code = -1;
    RecordStream reply = Run(3001, RequestBytes().Image(q), code);
    documents.clear();
    tasks.clear();
    if (code != 0) return code;
    std::vector<VDocumentInfo> docs;
    EXPECT_EQ(GetRows(reply, docs, "documents"), 0u);
    for (const VDocumentInfo& d : docs) documents.push_back(d.hDocument.GetValue());
    std::vector<VTaskInfo> records;
    reply.GetArray(records);
    for (const VTaskInfo& t : records) tasks.push_back(t.hTask.GetValue());
    EXPECT_EQ(reply.Unread(), 0u);
    return 0;
  }

  std::unique_ptr<CommandHarness> h;
};

TEST_P(ReportCommands, DepartmentExecutionCountsWholeDaysAndTheLateRule) {
  struct Case {
    const char* name;
    TIMESTAMP_STRUCT from, to;
    // Per department "", Бухгалтерия, Канцелярия: total, not executed, late
    // (-1 total: no row).
    int32_t counts[3][3];
  };
  const Case cases[] = {
      // Tasks 1 (open), 2 (late; deadline 31.03 23:30 counts), 3 (in time),
      // 4 (late by its execution date), 7 (closed without a date: in time).
      {"March", Day(2004, 3, 1, 12), Day(2004, 3, 31, 8), {{1, 0, 0}, {2, 0, 1}, {2, 1, 1}}},
      {"one day", Day(2004, 3, 15), Day(2004, 3, 15), {{-1, 0, 0}, {1, 0, 0}, {-1, 0, 0}}},
      // No bounds: every current version, 5 and 6 too.
      {"no bounds", kNone, kNone, {{3, 2, 0}, {2, 0, 1}, {2, 1, 1}}},
      {"from only", Day(2004, 4, 1), kNone, {{1, 1, 0}, {-1, 0, 0}, {-1, 0, 0}}},
      {"to only", kNone, Day(2004, 2, 29), {{1, 1, 0}, {-1, 0, 0}, {-1, 0, 0}}},
  };
  for (const Case& c : cases) {
    Ini("depts.ini", "[Departments]\r\nHUG110=Канцелярия\r\nHUG111=Бухгалтерия\r\n[Chiefs]\r\nHUG110=Петров\r\n");
    const std::vector<ZMTReportInfo2> rows = Rows<ZMTReportInfo2>(3002, Period(c.from, c.to));
    std::vector<std::string> expected;
    const char* names[] = {"", "Бухгалтерия", "Канцелярия"};
    size_t at = 0;
    for (int d = 0; d < 3; ++d) {
      if (c.counts[d][0] < 0) continue;
      ASSERT_LT(at, rows.size()) << c.name;
      EXPECT_EQ(rows[at].Name, names[d]) << c.name;
      EXPECT_EQ(rows[at].Total, c.counts[d][0]) << c.name << " " << names[d];
      EXPECT_EQ(rows[at].NotExecuted, c.counts[d][1]) << c.name << " " << names[d];
      EXPECT_EQ(rows[at].Late, c.counts[d][2]) << c.name << " " << names[d];
      EXPECT_EQ(rows[at].Chief, d == 2 ? "Петров" : "") << c.name;
      ++at;
    }
    EXPECT_EQ(at, rows.size()) << c.name;
  }
  // The newcomer without a key was counted under the empty name; the file
  // now holds its name and an empty head, so the next report uses them.
  EXPECT_EQ(IniValue("depts.ini", "Departments", "HUG112"), "u112");
  EXPECT_EQ(IniValue("depts.ini", "Chiefs", "HUG112"), "");
  EXPECT_EQ(IniValue("depts.ini", "Chiefs", "HUG110"), "Петров");
  const auto again = Rows<ZMTReportInfo2>(3002, Period(kNone, kNone));
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0].Name, "u112");
  EXPECT_EQ(again[0].Total, 3);
}

TEST_P(ReportCommands, FolderCountsFollowThePlacesAndTheRights) {
  struct Case {
    const char* name;
    int32_t user;
    TIMESTAMP_STRUCT from, to;
    int32_t selector;
    std::vector<std::pair<std::string, int32_t>> rows;
  };
  const Case cases[] = {
      // 800 (01.03 00:00) and 801 (31.03 23:30) count; 802 lies in a
      // subfolder, 805 on 29.02; the secret folder gives no row.
      {"March", kZmtUser, Day(2004, 3, 1), Day(2004, 3, 31), 0, {{"Входящие", 2}, {"Исходящие", 0}}},
      {"the chief", kChief, Day(2004, 3, 1), Day(2004, 3, 31), 0,
       {{"Входящие", 2}, {"Секретные", 1}, {"Исходящие", 0}}},
      {"no bounds", kZmtUser, kNone, kNone, 0, {{"Входящие", 3}, {"Исходящие", 1}}},
      {"report6.ini", kZmtUser, kNone, kNone, 1, {{"Исходящие", 1}}},
      {"no such list", kZmtUser, kNone, kNone, 2, {}},
  };
  for (const Case& c : cases) {
    h->LoginAs(c.user);
    const auto rows = Rows<ZMTReportInfo3>(3003, Period(c.from, c.to, c.selector));
    ASSERT_EQ(rows.size(), c.rows.size()) << c.name;
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].Name, c.rows[i].first) << c.name;
      EXPECT_EQ(rows[i].Count, c.rows[i].second) << c.name << " " << c.rows[i].first;
    }
  }
}

TEST_P(ReportCommands, FolderExecutionUsesTheSameColumnsForEveryDepartment) {
  for (int32_t user : {kZmtUser, kChief}) {
    h->LoginAs(user);
    int32_t code = -1;
    RecordStream reply = Run(3004, Period(Day(2004, 3, 1), Day(2004, 3, 31)), code);
    ASSERT_EQ(code, 0);
    VStringArray names;
    ASSERT_EQ(names.Get(reply), 0u);
    std::vector<ZMTReportInfo4> rows;
    ASSERT_EQ(GetRows(reply, rows, "rows"), 0u);
    const bool chief = user == kChief;
    ASSERT_EQ(names.GetCount(), chief ? 3 : 2);
    EXPECT_STREQ(names.GetAt(0), "Входящие");
    EXPECT_STREQ(names.GetAt(chief ? 2 : 1), "Исходящие");
    if (chief) { EXPECT_STREQ(names.GetAt(1), "Секретные"); }
    // The newcomer's task has no document, the accountant's in-time task
    // lies in a subfolder: their rows are there with all counts 0 (but the
    // chief sees the late task in the secret folder).
    ASSERT_EQ(rows.size(), 3u);
    // The newcomer's name went into depts.ini in the first report.
    EXPECT_EQ(rows[0].Name, chief ? "u112" : "");
    EXPECT_EQ(rows[1].Name, "Бухгалтерия");
    EXPECT_EQ(rows[2].Name, "Канцелярия");
    for (int j = 0; j < ZMTReportInfo4::kColumns; ++j) {
      EXPECT_EQ(rows[0].Total[j], 0);
      EXPECT_EQ(rows[1].Total[j], chief && j == 1 ? 1 : 0) << j;
      EXPECT_EQ(rows[1].Late[j], chief && j == 1 ? 1 : 0) << j;
      EXPECT_EQ(rows[2].Total[j], j == 0 ? 2 : 0) << j;
      EXPECT_EQ(rows[2].NotExecuted[j], j == 0 ? 1 : 0) << j;
      EXPECT_EQ(rows[2].Late[j], j == 0 ? 1 : 0) << j;
    }
  }
}

TEST_P(ReportCommands, ControlReportKindsAndRows) {
  struct Case {
    const char* name;
    int32_t kind;
    TIMESTAMP_STRUCT from, to;
    std::vector<std::string> decisions;  // in reply order
  };
  const Case cases[] = {
      // Open, deadline before 20.03: 6 ("?", a department not in the file)
      // sorts before 1 (Канцелярия).
      {"overdue", 0, kNone, Day(2004, 3, 20, 15), {"Поручение 6", "Поручение 1"}},
      {"overdue from 01.03", 0, Day(2004, 3, 1, 9), Day(2004, 3, 20), {"Поручение 1"}},
      {"overdue, no to-date", 0, kNone, kNone, {}},
      // Open, deadline from 29.03 until before 01.04 (to + 3 days): not 5
      // (01.04 00:00); with to = 30.03 it is in.
      {"due soon", 1, Day(2004, 3, 29), Day(2004, 3, 29), {}},
      {"due soon, a day later", 1, Day(2004, 3, 29), Day(2004, 3, 30), {"Поручение 5"}},
      // Closed after the deadline: 2 (taken off control the day after); not
      // 3 (closed on its deadline day), not 4 (no control date).
      {"closed late", 2, kNone, Day(2004, 4, 30), {"Поручение 2"}},
      {"closed late before 31.03", 2, kNone, Day(2004, 3, 31), {}},
      {"every task", 7, kNone, kNone,
       {"Поручение 6", "Поручение 7", "Поручение 5", "Поручение 3", "Поручение 4", "Поручение 1", "Поручение 2"}},
  };
  for (const Case& c : cases) {
    const auto rows = Rows<ZMTReport1Info>(3000, Control(c.kind, c.from, c.to));
    std::vector<std::string> decisions;
    for (const auto& r : rows) decisions.push_back(r.Decision);
    EXPECT_EQ(decisions, c.decisions) << c.name;
  }
  // The rows' texts: the document's fields, the task's, the department.
  const auto overdue = Rows<ZMTReport1Info>(3000, Control(0, kNone, Day(2004, 3, 20)));
  ASSERT_EQ(overdue.size(), 2u);
  EXPECT_EQ(overdue[0].Department, "?");
  EXPECT_EQ(overdue[0].DateAndIndex, "");  // no document
  EXPECT_EQ(overdue[1].DateAndIndex, "01.03.2004\r\n№ 12");
  EXPECT_EQ(overdue[1].Correspondent, "ООО Ромашка, Письмо от 27.02.2004 № 77");
  EXPECT_EQ(overdue[1].Summary, "Сводка 800");
  EXPECT_EQ(overdue[1].Term, "01.03.2004");
  EXPECT_EQ(overdue[1].Progress, "Отчёт 1");
  EXPECT_EQ(overdue[1].Department, "Канцелярия");
  EXPECT_EQ(IniValue("departments.ini", "Departments", "112"), "?");
  const auto late = Rows<ZMTReport1Info>(3000, Control(2, kNone, Day(2004, 4, 30)));
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].Progress, "Отчёт 2\r\nСнято с контроля 01.04.2004");
  // A task whose document the user may not open gives its row without the
  // document's fields; the chief sees them.
  auto every = Rows<ZMTReport1Info>(3000, Control(7, kNone, kNone));
  ASSERT_EQ(every.size(), 7u);
  EXPECT_EQ(every[4].Decision, "Поручение 4");
  EXPECT_EQ(every[4].Summary, "");
  // The chief sees only the tasks that 1004 shows him, those about documents
  // he may view, and their documents' fields.
  h->LoginAs(kChief);
  every = Rows<ZMTReport1Info>(3000, Control(7, kNone, kNone));
  std::vector<std::string> decisions;
  for (const auto& r : every) decisions.push_back(r.Decision);
  std::sort(decisions.begin(), decisions.end());
  EXPECT_EQ(decisions, (std::vector<std::string>{"Поручение 1", "Поручение 2", "Поручение 3", "Поручение 4",
                                                 "Поручение 5"}));
  for (const auto& r : every) {
    if (r.Decision == "Поручение 4") {
      EXPECT_EQ(r.Summary, "Сводка 803");
    }
  }
}

TEST_P(ReportCommands, DocumentSearchWithTasks) {
  struct Case {
    const char* name;
    std::function<void(ZMTDocumentQuery&)> set;
    std::vector<int32_t> documents, tasks;
  };
  const Case cases[] = {
      {"sender pattern, any executor",
       [](ZMTDocumentQuery& q) {
         q.Sender = "ооо*";
         q.Executor.Set("U0");
       },
       {800, 804}, {1, 5}},
      {"sender pattern, no executor", [](ZMTDocumentQuery& q) { q.Sender = "ООО*"; }, {800, 804}, {1, 5}},
      {"sender pattern, the clerk's tasks",
       [](ZMTDocumentQuery& q) {
         q.Sender = "ООО*";
         q.Executor.SetUser(kClerk);
       },
       {800}, {1}},
      {"sender pattern, a deadline in April",
       [](ZMTDocumentQuery& q) {
         q.Sender = "ООО*";
         q.DeadlineFrom = Day(2004, 4, 1);
       },
       {804}, {5}},
      {"a quote in the pattern", [](ZMTDocumentQuery& q) { q.RegNum = "1'2"; }, {801}, {2}},
      {"one character", [](ZMTDocumentQuery& q) { q.RegNum = "1?"; }, {800}, {1}},
      {"a pattern that holds SQL", [](ZMTDocumentQuery& q) { q.RegNum = "' OR 1=1 --"; }, {}, {}},
      {"created in March",
       [](ZMTDocumentQuery& q) {
         q.CreatedFrom = Day(2004, 3, 1, 18);
         q.CreatedTo = Day(2004, 3, 31);
       },
       {800, 801, 802}, {1, 2, 3}},
      {"sender date",
       [](ZMTDocumentQuery& q) {
         q.SenderDateFrom = Day(2004, 2, 27, 23);
         q.SenderDateTo = Day(2004, 2, 27);
       },
       {800}, {1}},
  };
  for (const Case& c : cases) {
    ZMTDocumentQuery q;
    c.set(q);
    std::vector<int32_t> documents, tasks;
    ASSERT_EQ(Search(q, documents, tasks), 0) << c.name;
    EXPECT_EQ(documents, c.documents) << c.name;
    EXPECT_EQ(tasks, c.tasks) << c.name;
  }
  // Without a card criterion the query is refused.
  ZMTDocumentQuery empty;
  empty.Executor.SetUser(kClerk);
  empty.DeadlineFrom = Day(2004, 3, 1);
  std::vector<int32_t> documents, tasks;
  EXPECT_EQ(Search(empty, documents, tasks), ERR_INTERNAL);
  // The designated user of the setting sees the secret document unchecked;
  // with the setting empty (the default) nobody does.
  ZMTDocumentQuery secret;
  secret.Sender = "ООО Секрет";
  ASSERT_EQ(Search(secret, documents, tasks), 0);
  EXPECT_TRUE(documents.empty());
  VRegKey key(std::string(kServerRegistryRoot) + "Reports");
  std::string value = "x";
  key.GetCString("Designated user", value, "", 32);
  EXPECT_EQ(value, "");
  ASSERT_TRUE(key.SetString("Designated user", std::to_string(kZmtUser)));
  ASSERT_EQ(Search(secret, documents, tasks), 0);
  EXPECT_EQ(documents, std::vector<int32_t>{803});
  EXPECT_EQ(tasks, std::vector<int32_t>{4});
}

TEST_P(ReportCommands, ADatabaseFailureAnswersOneAndNoRows) {
  h->Exec("ALTER TABLE Tasks RENAME TO TasksGone");
  h->Exec("ALTER TABLE DocumentInfo RENAME TO DocumentsGone");
  ZMTDocumentQuery q;
  q.Sender = "*";
  const std::vector<std::pair<int32_t, std::vector<unsigned char>>> requests = {
      {3000, Control(0, kNone, Day(2004, 3, 20))},
      {3001, RequestBytes().Image(q)},
      {3002, Period(kNone, kNone)},
      {3003, Period(kNone, kNone)},
      {3004, Period(kNone, kNone)}};
  for (const auto& [command, request] : requests) {
    int32_t code = -1;
    RecordStream reply = Run(command, request, code);
    EXPECT_EQ(code, ERR_DATABASE) << command;
    // Status, code and the error's text; no row follows.
    auto error = h->Reply();
    error.Int();
    error.Int();
    error.String();
    EXPECT_TRUE(error.AtEnd()) << command;
    EXPECT_FALSE(h->Stopped());
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, ReportCommands, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
