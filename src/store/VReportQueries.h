#pragma once
// VReportQueries: the statements of the report commands (task control,
// document search with tasks, execution and document counts). It reads
// Tasks and DocumentInfo and writes nothing.
//
// Every client value is bound: the dates, the handles and the patterns of
// the document search (whose * and ? become % and _ in the pattern alone;
// the statement's own text never changes). Text patterns compare without
// regard to letter case.
//
// Dates bound whole days on both databases: a from-date means its day from
// 00:00:00 on, a to-date its day through its end (before the next day's
// 00:00:00); the time of day the client sends is ignored. A date that is
// not valid sets no bound. The task-control kinds compare as their names
// say: "before the to-date" is before the to-day's 00:00:00, "three days
// after" is before 00:00:00 of the to-day plus three days.
//
// A task's current version is its row of the highest TaskVersion. Every
// operation answers a VStoreResult (success, or code 1 after a database
// failure, the rows then empty). Thread rules: any thread at once; keeps no
// state of its own.
#include <cstdint>
#include <string>
#include <vector>

#include <sqltypes.h>

#include "store/VStoreResult.h"
#include "wire/VFolderHandle.h"
#include "wire/ZMTReportRecords.h"

class VDB;

class VReportQueries {
 public:
  // A current task version as the reports read it.
  struct TaskRow {
    int32_t hTask = 0;
    int32_t executor = 0;
    int32_t version = 0;  // TaskVersion (0 when the row has none)
  };

  explicit VReportQueries(VDB& db) : m_db(db) {}
  VReportQueries(const VReportQueries&) = delete;
  VReportQueries& operator=(const VReportQueries&) = delete;

  // The task-control selection, ordered by deadline:
  //   kind 0: open (state not 6), deadline before the to-day, and from the
  //           from-day on when that is valid;
  //   kind 1: open, deadline from the from-day (when valid) and before the
  //           to-day plus three days;
  //   kind 2: closed (state 6), controlled after the deadline, deadline
  //           before the to-day, and from the from-day on when valid;
  //   other:  every current version.
  // Kinds 0 to 2 with a to-date that is not valid select nothing.
  VStoreResult ControlReportTasks(int32_t kind, TIMESTAMP_STRUCT from, TIMESTAMP_STRUCT to,
                                  std::vector<TaskRow>& out);
  // The current versions whose deadline lies in the period, ordered by
  // handle.
  VStoreResult PeriodTasks(TIMESTAMP_STRUCT from, TIMESTAMP_STRUCT to, std::vector<TaskRow>& out);
  // How many documents have `folder` as their own folder and were created
  // in the period.
  VStoreResult CountFolderDocuments(const VFolderHandle& folder, TIMESTAMP_STRUCT from, TIMESTAMP_STRUCT to,
                                    long& count);
  // Registered documents (category 1) matching the query's card criteria,
  // ordered by handle. A pattern longer than the databases match is refused
  // (107, unlogged) before any statement, as a search refuses it.
  VStoreResult SearchDocuments(const ZMTDocumentQuery& query, std::vector<int32_t>& documents);
  // The current versions of the tasks naming the document (key D<document>),
  // of `executor` when not 0, with a deadline in the given days; ordered by
  // handle.
  VStoreResult DocumentTasks(int32_t document, int32_t executor, TIMESTAMP_STRUCT deadlineFrom,
                             TIMESTAMP_STRUCT deadlineTo, std::vector<TaskRow>& out);

  // A client pattern with * and ? as wildcards, as LIKE reads it.
  static std::string LikeFromWildcards(const std::string& pattern);
  // "YYYY-MM-DD 00:00:00" of the date's day moved by `days` days (the
  // calendar's, whatever the date's time of day).
  static std::string DayStart(TIMESTAMP_STRUCT date, int days = 0);

 private:
  VDB& m_db;
};
