// The report commands through the real server program on both databases,
// as a customer's analyst meets them: an archive the walk fills with
// documents in report folders, tasks of eight executors in four
// departments (some closed in time, some late, some replaced by a newer
// version) over February and March 2026, and the ini files that map users
// and folders. Each report (3000 of three kinds, 3001, 3002, 3003, 3004)
// must answer exactly the rows and counts the walk computes on its own
// from the same data; the analyst, without rights on the secret report
// folder, gets no row or column for it, while the chief does, and 3000
// shows the analyst only the tasks about documents they may view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/ProgramOnDatabase.h"
#include "support/WireClient.h"
#include "wire/VDocumentInfo.h"
#include "wire/VStringArray.h"
#include "wire/VTaskInfo.h"
#include "wire/ZMTReportRecords.h"

namespace {

constexpr int32_t kAnalyst = 300;  // opens class 8 only
constexpr int32_t kChief = 301;    // opens classes 8 and 9
constexpr int32_t kFirstExecutor = 310, kExecutors = 8;
constexpr int32_t kIncoming = 700, kOutgoing = 701, kSecret = 702, kUrgent = 703;  // 703 lies in 700
constexpr int kDocuments = 60, kTasks = 90;

// A moment as a day counted from 01.02.2026 (0; 28 is 01.03, 59 is 01.04)
// and an hour.
struct Moment {
  int day = -1;  // -1: none
  int hour = 0;
  bool Valid() const { return day >= 0; }
  TIMESTAMP_STRUCT Stamp() const {
    TIMESTAMP_STRUCT ts{};
    if (!Valid()) return ts;
    ts.year = 2026;
    ts.month = static_cast<SQLUSMALLINT>(day < 28 ? 2 : day < 59 ? 3 : 4);
    ts.day = static_cast<SQLUSMALLINT>(day < 28 ? day + 1 : day < 59 ? day - 27 : day - 58);
    ts.hour = static_cast<SQLUSMALLINT>(hour);
    return ts;
  }
  std::string Sql() const {
    if (!Valid()) return "NULL";
    const TIMESTAMP_STRUCT ts = Stamp();
    char text[40];
    std::snprintf(text, sizeof text, "'%04d-%02d-%02d %02d:00:00'", ts.year, ts.month, ts.day, ts.hour);
    return text;
  }
  bool operator<(const Moment& o) const { return day != o.day ? day < o.day : hour < o.hour; }
};

struct Document {
  int32_t handle;
  int32_t folder;
  Moment created;
  std::string sender;
  bool secret() const { return folder == kSecret; }
};

struct Task {
  int32_t handle;
  int32_t executor;
  Moment deadline;
  int32_t state;
  Moment controlled, executed;
  int32_t document;  // 0: no link
  bool closedLate() const {
    if (state != 6) return false;
    const Moment control = controlled.Valid() ? controlled : executed;
    return control.Valid() && control.day > deadline.day;  // its midnight later than the deadline
  }
};

std::string NameOf(int32_t user) {
  return "u" + std::to_string(user);
}

// The departments of depts.ini (the last executor has no key) and of
// departments.ini (the last executor has none either).
std::string DeptOf(int32_t executor) {
  const int i = executor - kFirstExecutor;
  return i < 3 ? "Канцелярия" : i < 6 ? "Бухгалтерия" : i == 6 ? "Склад" : "";
}
std::string ChiefOf(const std::string& department) {
  return department == "Канцелярия" ? "Петров" : department == "Бухгалтерия" ? "Сидоров" : "";
}

bool ByBytes(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

class ReportsWalk : public ProgramOnDatabase {
 protected:
  void Fill() {
    const int32_t folders[] = {kIncoming, kOutgoing, kSecret, kUrgent};
    for (int i = 0; i < kDocuments; ++i)
      documents.push_back({1000 + i, folders[i % 4], {(i * 13) % 59, (i * 7) % 24},
                           i % 3 == 0 ? "ИП Сидоренко" : "ООО Фирма " + std::to_string(i % 5)});
    for (int k = 0; k < kTasks; ++k) {
      Task t{1 + k, kFirstExecutor + k % kExecutors, {(k * 17) % 59, (k * 5) % 24}, 2, {}, {}, 0};
      if (k % 7 != 0) t.document = 1000 + (k * 11) % kDocuments;
      if (k % 4 == 0) {
        t.state = 6;
        if (k % 12 == 4) {
          t.executed = {t.deadline.day + 2, 8};  // no control date: the execution date decides
        } else if (k % 12 != 8 || k % 24 == 8) {
          t.controlled = {t.deadline.day + (k / 4) % 3 - 1, 15};  // a day early, the same day, a day late
        }
      }
      tasks.push_back(t);
    }
    auto user = [&](int32_t handle) {
      Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type,FullName) VALUES (" +
           std::to_string(handle) + ",'" + NameOf(handle) + "','',0,0,0,'" + NameOf(handle) + "')");
    };
    user(kAnalyst);
    user(kChief);
    for (int i = 0; i < kExecutors; ++i) user(kFirstExecutor + i);
    Exec("INSERT INTO SecurityClassInfo (hSecClass,Name) VALUES (8,'Открыто')");
    Exec("INSERT INTO SecurityClassInfo (hSecClass,Name) VALUES (9,'Секретно')");
    for (const char* table : {"RONV", "RONO"}) {
      for (int32_t u : {kAnalyst, kChief})
        Exec(std::string("INSERT INTO ") + table + " (hSecurityClass,hUserGroup,UGRight) VALUES (8," +
             std::to_string(u) + ",1)");
      Exec(std::string("INSERT INTO ") + table + " (hSecurityClass,hUserGroup,UGRight) VALUES (9," +
           std::to_string(kChief) + ",1)");
    }
    const std::pair<int32_t, const char*> named[] = {
        {kIncoming, "Входящие"}, {kOutgoing, "Исходящие"}, {kSecret, "Секретные"}, {kUrgent, "Срочные"}};
    for (const auto& [folder, name] : named)
      Exec("INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,hSecurity) VALUES (" + std::to_string(folder) +
           ",'" + name + "',0," + (folder == kUrgent ? "700" : "2") + "," + (folder == kSecret ? "9" : "8") + ")");
    for (const Document& d : documents) {
      const std::string h = std::to_string(d.handle);
      Exec("INSERT INTO DocumentInfo (hDocument,hCurrentSubVersion,DocumentName,Type,hParentFolder,hSecurity,"
           "Category,Created,RegNum,Sender,DocumentType,DocDescr) VALUES (" + h + ",1,'Документ " + h + "',1," +
           std::to_string(d.folder) + "," + (d.secret() ? "9" : "8") + ",1," + d.created.Sql() + ",'N-" + h +
           "','" + d.sender + "','Письмо','Сводка " + h + "')");
      Exec("INSERT INTO SubVersion (hDocument,hSubVersion,SubVersionFile,hKeeper) VALUES (" + h + ",1,'a\\f.txt',0)");
    }
    for (const Task& t : tasks) {
      // Every fifth task has an older version, closed, which no report may count.
      if (t.handle % 5 == 0) InsertTask(t.handle, 1, t.executor, t.deadline, 6, {t.deadline.day + 9, 1}, {}, 0);
      InsertTask(t.handle, t.handle % 5 == 0 ? 2 : 1, t.executor, t.deadline, t.state, t.controlled, t.executed,
                 t.document);
    }
    std::string depts = "[Departments]\r\n", chiefs = "[Chiefs]\r\n", departments = "[Departments]\r\n";
    for (int i = 0; i < kExecutors - 1; ++i) {
      const int32_t u = kFirstExecutor + i;
      depts += "HUG" + std::to_string(u) + "=" + DeptOf(u) + "\r\n";
      if (!ChiefOf(DeptOf(u)).empty()) chiefs += "HUG" + std::to_string(u) + "=" + ChiefOf(DeptOf(u)) + "\r\n";
      departments += std::to_string(u) + "=" + DeptOf(u) + "\r\n";
    }
    Write("depts.ini", depts + chiefs);
    Write("departments.ini", departments);
    Write("report3.ini", "[Folders]\r\nFolderURL0=F700\r\nFolderURL1=F702\r\nFolderURL3=F701\r\n");
    Write("report6.ini", "[Folders]\r\nFolderURL0=F701\r\nFolderURL4=F703\r\n");
  }
  void InsertTask(int32_t task, int32_t version, int32_t executor, Moment deadline, int32_t state, Moment controlled,
                  Moment executed, int32_t document) {
    Exec("INSERT INTO Tasks (hTask,TaskVersion,TaskName,hTaskAuthor,TaskCreated,TaskStartTime,TaskPriority,"
         "hTaskExecutor,TaskDeadLine,TaskState,TaskModifiedTime,TaskLink,TaskControlledTime,TaskExecutionTime,"
         "TaskMemo,TaskReport) VALUES (" +
         std::to_string(task) + "," + std::to_string(version) + ",'t',5,'2026-01-01 00:00:00',"
         "'2026-01-01 00:00:00',1," + std::to_string(executor) + "," + deadline.Sql() + "," + std::to_string(state) +
         ",'2026-01-0" + std::to_string(version) + " 00:00:00','" +
         (document != 0 ? "D" + std::to_string(document) : std::string()) + "'," + controlled.Sql() + "," +
         executed.Sql() + ",'Поручение " + std::to_string(task) + "','')");
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(server.File(name), std::ios::binary) << text;
  }
  const Document* DocumentOf(const Task& t) const {
    for (const Document& d : documents)
      if (d.handle == t.document) return &d;
    return nullptr;
  }
  std::unique_ptr<WireClient> As(int32_t user) {
    auto client = WireClient::ConnectTcp(port);
    EXPECT_TRUE(client->Login(NameOf(user), "").Ok()) << user;
    return client;
  }
  static ZMTReportPeriod Period(Moment from, Moment to, int32_t selector = 0) {
    ZMTReportPeriod p;
    p.From = from.Stamp();
    p.To = to.Stamp();
    p.Selector = selector;
    return p;
  }
  static bool InDays(const Moment& m, const Moment& from, const Moment& to) {
    return m.Valid() && (!from.Valid() || m.day >= from.day) && (!to.Valid() || m.day <= to.day);
  }

  std::vector<Document> documents;
  std::vector<Task> tasks;
};

TEST_P(ReportsWalk, ReportsMatchTheArchive) {
  StartServer();
  StopServer();
  ASSERT_TRUE(Connect());
  Fill();
  db.Done();
  StartServer();
  auto analyst = As(kAnalyst);
  auto chief = As(kChief);
  const Moment from{9, 5}, to{47, 3};  // 10.02 to 20.03, the hours ignored

  // 3002: per department, the tasks whose deadline lies in the days.
  {
    std::map<std::string, ZMTReportInfo2> expected;
    for (const Task& t : tasks) {
      if (!InDays(t.deadline, from, to)) continue;
      ZMTReportInfo2& r = expected[DeptOf(t.executor)];
      r.Name = DeptOf(t.executor);
      r.Chief = ChiefOf(r.Name);
      ++r.Total;
      if (t.closedLate()) ++r.Late;
      if (t.state != 6) ++r.NotExecuted;
    }
    analyst->SendCode(3002);
    Period(from, to).Put(analyst->IO());
    ASSERT_TRUE(analyst->ReadReply().Ok());
    std::vector<ZMTReportInfo2> rows;
    ASSERT_EQ(GetRows(analyst->IO(), rows, "3002"), 0u);
    ASSERT_EQ(rows.size(), expected.size());
    int32_t late = 0, notExecuted = 0;
    for (const auto& [name, r] : expected) late += r.Late, notExecuted += r.NotExecuted;
    EXPECT_GT(late, 0);  // the data holds every case
    EXPECT_GT(notExecuted, 0);
    for (size_t i = 0; i < rows.size(); ++i) {
      const ZMTReportInfo2& e = expected.at(rows[i].Name);
      EXPECT_EQ(rows[i].Chief, e.Chief) << rows[i].Name;
      EXPECT_EQ(rows[i].Total, e.Total) << rows[i].Name;
      EXPECT_EQ(rows[i].NotExecuted, e.NotExecuted) << rows[i].Name;
      EXPECT_EQ(rows[i].Late, e.Late) << rows[i].Name;
      if (i > 0) { EXPECT_TRUE(ByBytes(rows[i - 1].Name, rows[i].Name)); }
    }
    EXPECT_TRUE(expected.count("") == 1 && expected.at("").Total > 0);  // the executor without a key
  }

  // 3003: documents whose own folder is a report folder, created in the days.
  for (int32_t selector : {0, 1}) {
    for (WireClient* client : {analyst.get(), chief.get()}) {
      std::vector<std::pair<int32_t, std::string>> places =
          selector == 0 ? std::vector<std::pair<int32_t, std::string>>{{kIncoming, "Входящие"},
                                                                         {kSecret, "Секретные"},
                                                                         {kOutgoing, "Исходящие"}}
                        : std::vector<std::pair<int32_t, std::string>>{{kOutgoing, "Исходящие"}, {kUrgent, "Срочные"}};
      if (client == analyst.get())
        places.erase(std::remove_if(places.begin(), places.end(), [](const auto& p) { return p.first == kSecret; }),
                     places.end());
      client->SendCode(3003);
      Period(from, to, selector).Put(client->IO());
      ASSERT_TRUE(client->ReadReply().Ok());
      std::vector<ZMTReportInfo3> rows;
      ASSERT_EQ(GetRows(client->IO(), rows, "3003"), 0u);
      ASSERT_EQ(rows.size(), places.size()) << selector;
      for (size_t i = 0; i < rows.size(); ++i) {
        int32_t count = 0;
        for (const Document& d : documents) count += d.folder == places[i].first && InDays(d.created, from, to);
        EXPECT_EQ(rows[i].Name, places[i].second);
        EXPECT_EQ(rows[i].Count, count) << places[i].second;
      }
    }
  }

  // 3004: as 3002, per report folder of report3.ini the user may open; the
  // executor without a key now counts under its name, written by 3002.
  for (WireClient* client : {analyst.get(), chief.get()}) {
    std::vector<int32_t> columns = {kIncoming, kSecret, kOutgoing};
    if (client == analyst.get()) columns = {kIncoming, kOutgoing};
    std::map<std::string, ZMTReportInfo4> expected;
    for (const Task& t : tasks) {
      if (!InDays(t.deadline, from, to)) continue;
      const std::string name = DeptOf(t.executor).empty() ? NameOf(t.executor) : DeptOf(t.executor);
      ZMTReportInfo4& r = expected[name];
      r.Name = name;
      const Document* d = DocumentOf(t);
      if (d == nullptr) continue;
      const auto it = std::find(columns.begin(), columns.end(), d->folder);
      if (it == columns.end()) continue;
      const size_t j = static_cast<size_t>(it - columns.begin());
      ++r.Total[j];
      if (t.closedLate()) ++r.Late[j];
      if (t.state != 6) ++r.NotExecuted[j];
    }
    client->SendCode(3004);
    Period(from, to).Put(client->IO());
    ASSERT_TRUE(client->ReadReply().Ok());
    VStringArray names;
    ASSERT_EQ(names.Get(client->IO()), 0u);
    std::vector<ZMTReportInfo4> rows;
    ASSERT_EQ(GetRows(client->IO(), rows, "3004"), 0u);
    ASSERT_EQ(names.GetCount(), static_cast<int32_t>(columns.size()));
    EXPECT_STREQ(names.GetAt(0), "Входящие");
    EXPECT_STREQ(names.GetAt(names.GetCount() - 1), "Исходящие");
    ASSERT_EQ(rows.size(), expected.size());
    for (const ZMTReportInfo4& r : rows) {
      const ZMTReportInfo4& e = expected.at(r.Name);
      for (int j = 0; j < ZMTReportInfo4::kColumns; ++j) {
        EXPECT_EQ(r.Total[j], e.Total[j]) << r.Name << " " << j;
        EXPECT_EQ(r.NotExecuted[j], e.NotExecuted[j]) << r.Name << " " << j;
        EXPECT_EQ(r.Late[j], e.Late[j]) << r.Name << " " << j;
      }
    }
  }

  // 3000: the three kinds, rows sorted by department (departments.ini; "?"
  // without a key), ties by deadline.
  struct Kind {
    int32_t kind;
    Moment from, to;
  };
  for (const Kind& k : {Kind{0, {}, {28, 12}}, Kind{1, {32, 0}, {37, 0}}, Kind{2, {0, 0}, {58, 0}}}) {
    std::vector<const Task*> selected;
    for (const Task& t : tasks) {
      bool in = false;
      if (k.kind == 0) in = t.state != 6 && t.deadline.day < k.to.day;
      if (k.kind == 1) in = t.state != 6 && t.deadline.day >= k.from.day && t.deadline.day < k.to.day + 3;
      if (k.kind == 2)
        in = t.state == 6 && t.controlled.Valid() && t.controlled.day > t.deadline.day &&
             t.deadline.day >= k.from.day && t.deadline.day < k.to.day;
      // The analyst sees only the tasks that 1004 shows them: those about a
      // document they may view (the tasks are the Administrator's).
      const Document* d = DocumentOf(t);
      if (in && d != nullptr && !d->secret()) selected.push_back(&t);
    }
    std::sort(selected.begin(), selected.end(), [](const Task* a, const Task* b) {
      return a->deadline < b->deadline || (!(b->deadline < a->deadline) && a->handle < b->handle);
    });
    auto department = [](const Task* t) { return DeptOf(t->executor).empty() ? std::string("?") : DeptOf(t->executor); };
    std::stable_sort(selected.begin(), selected.end(),
                     [&](const Task* a, const Task* b) { return ByBytes(department(a), department(b)); });
    analyst->SendCode(3000);
    ZMTControlReportRequest request;
    request.Kind = k.kind;
    request.From = k.from.Stamp();
    request.To = k.to.Stamp();
    request.Put(analyst->IO());
    ASSERT_TRUE(analyst->ReadReply().Ok());
    std::vector<ZMTReport1Info> rows;
    ASSERT_EQ(GetRows(analyst->IO(), rows, "3000"), 0u);
    ASSERT_EQ(rows.size(), selected.size()) << k.kind;
    EXPECT_FALSE(rows.empty()) << k.kind;
    for (size_t i = 0; i < rows.size(); ++i) {
      const Task& t = *selected[i];
      EXPECT_EQ(rows[i].Decision, "Поручение " + std::to_string(t.handle)) << k.kind << " " << i;
      EXPECT_EQ(rows[i].Department, department(&t));
      EXPECT_EQ(rows[i].Summary, "Сводка " + std::to_string(DocumentOf(t)->handle));
    }
  }

  // 3001: registered documents by sender, with their current tasks; with an
  // executor, only documents that have one of that executor's tasks.
  // The executor of the first task on a document the search finds.
  int32_t someExecutor = 0;
  for (const Task& t : tasks) {
    const Document* d = DocumentOf(t);
    if (someExecutor == 0 && d != nullptr && d->sender.rfind("ООО", 0) == 0 && !d->secret() && d->created.day >= 5)
      someExecutor = t.executor;
  }
  ASSERT_NE(someExecutor, 0);
  for (int32_t executor : {0, someExecutor}) {
    ZMTDocumentQuery q;
    q.Sender = "ООО*";
    q.CreatedFrom = Moment{5, 0}.Stamp();
    if (executor == 0) {
      q.Executor.Set("U0");
    } else {
      q.Executor.SetUser(executor);
    }
    std::vector<int32_t> expectedDocuments, expectedTasks;
    for (const Document& d : documents) {
      if (d.sender.rfind("ООО", 0) != 0 || d.secret() || d.created.day < 5) continue;
      std::vector<int32_t> own;
      for (const Task& t : tasks)
        if (t.document == d.handle && (executor == 0 || t.executor == executor)) own.push_back(t.handle);
      if (executor != 0 && own.empty()) continue;
      expectedDocuments.push_back(d.handle);
      expectedTasks.insert(expectedTasks.end(), own.begin(), own.end());
    }
    analyst->SendCode(3001);
    q.Put(analyst->IO());
    ASSERT_TRUE(analyst->ReadReply().Ok());
    std::vector<VDocumentInfo> found;
    ASSERT_EQ(GetRows(analyst->IO(), found, "3001"), 0u);
    int32_t count = 0;
    analyst->IO().Get(count);
    ASSERT_GE(count, 0);
    std::vector<VTaskInfo> foundTasks(static_cast<size_t>(count));
    for (VTaskInfo& t : foundTasks) analyst->IO().Get(t);
    std::vector<int32_t> documentsSeen, tasksSeen;
    for (const VDocumentInfo& d : found) documentsSeen.push_back(d.hDocument.GetValue());
    for (const VTaskInfo& t : foundTasks) tasksSeen.push_back(t.hTask.GetValue());
    EXPECT_EQ(documentsSeen, expectedDocuments) << executor;
    EXPECT_EQ(tasksSeen, expectedTasks) << executor;
    EXPECT_FALSE(expectedTasks.empty());
  }
  analyst.reset();
  chief.reset();
  StopServer();
}

INSTANTIATE_TEST_SUITE_P(Databases, ReportsWalk, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
