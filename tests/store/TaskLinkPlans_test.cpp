// The statements that find tasks by the object they name reach their rows
// through an index, on the database a first start makes and on an older one
// brought up to date: the count of a document's open tasks (run inside every
// task save, while the writers wait), the list filtered by a link and the
// clearing of a trashed document's links. Without the index each of them
// read every task of the archive, so saving and listing tasks slowed down
// as the archive grew and held up every other writer meanwhile.
//
// SQLite's plan is read (EXPLAIN QUERY PLAN): a step that reads the table
// Tasks whole ("SCAN Tasks", or one of its aliases) is a fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/VDB.h"
#include "db/VDBSchemaUpgrade.h"
#include "db/VDBStatement.h"
#include "db/VSQLString.h"
#include "store/VTaskStore.h"
#include "support/CommandHarness.h"
#include "support/DbTestEnv.h"
#include "wire/VTaskRequest.h"

namespace {

// The plan's steps, one text each ("SEARCH t USING INDEX ...").
std::vector<std::string> Plan(CommandHarness& h, const std::string& sql) {
  VDBStatement st(h.host.objects.GetDatabase().GetConnection());
  st.Prepare(("EXPLAIN QUERY PLAN " + sql).c_str());
  char detail[512] = "";
  st.BindCol(4, SQL_C_CHAR, detail, sizeof detail);
  st.Execute();
  std::vector<std::string> steps;
  while (st.Fetch() == 0) {
    steps.emplace_back(detail);
    detail[0] = '\0';
  }
  return steps;
}

// The steps that read Tasks whole (aliases t and m included).
std::vector<std::string> FullScans(const std::vector<std::string>& steps) {
  std::vector<std::string> scans;
  for (const std::string& step : steps)
    for (const char* table : {"SCAN Tasks", "SCAN t", "SCAN m"})
      if (step == table || step.rfind(std::string(table) + " ", 0) == 0) scans.push_back(step);
  return scans;
}

std::string Joined(const std::vector<std::string>& steps) {
  std::string text;
  for (const std::string& step : steps) text += step + "\n";
  return text;
}

void ExpectIndexedLookups(CommandHarness& h) {
  std::string count = VTaskStore::kOpenTasksNaming;
  count.replace(count.find('?'), 1, "'D7'");
  count.replace(count.find('?'), 1, "6");
  VTaskRequest filter;
  filter.TaskLink.Set("D7");
  const struct {
    const char* what;
    std::string sql;
  } statements[] = {
      {"open tasks naming a document", count},
      {"list by link", VTaskStore::ListStatement(filter, VTaskStore::People()).str()},
      {"links of a trashed document cleared", "UPDATE Tasks SET TaskLink='' WHERE TaskLink='D7'"},
  };
  for (const auto& statement : statements) {
    const std::vector<std::string> steps = Plan(h, statement.sql);
    ASSERT_FALSE(steps.empty()) << statement.what;
    EXPECT_TRUE(FullScans(steps).empty()) << statement.what << ":\n" << Joined(steps);
  }
}

TEST(TaskLinkPlans, LookupsByLinkUseAnIndexOnANewDatabase) {
  CommandHarness h(true);
  ExpectIndexedLookups(h);
}

TEST(TaskLinkPlans, AnOldDatabaseGetsTheIndexWhenBroughtUpToDate) {
  CommandHarness h(true);
  // As a database made before the index: its tasks' indexes but this one.
  h.Exec("DROP INDEX TasksLink");
  RecordingHandler reporter;
  VDBSchemaUpgrade(h.host.objects.GetDatabase(), reporter).UpgradeDatabaseSchema();
  ExpectIndexedLookups(h);
}

}  // namespace
