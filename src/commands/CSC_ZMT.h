#pragma once
// CSC_ZMT: the customer's report commands.
//   3000 TaskControlReport     ZMTControlReportRequest (36 bytes) -> status
//                              1, rows of ZMTReport1Info sorted by
//                              department (ties in deadline order)
//   3001 SearchDocumentsWithTasks  ZMTDocumentQuery -> status 1, the
//                              documents (VDocumentInfo list), a count and
//                              that many VTaskInfo records (the current
//                              versions of their tasks)
//   3002 DepartmentExecutionReport ZMTReportPeriod -> status 1, rows of
//                              ZMTReportInfo2 sorted by department
//   3003 FolderDocumentCountReport ZMTReportPeriod -> status 1, rows of
//                              ZMTReportInfo3 in the order of the places
//   3004 FolderExecutionReport ZMTReportPeriod -> status 1, the report
//                              folders' names (VStringArray), rows of
//                              ZMTReportInfo4 sorted by department
//
// Periods are whole days (VReportQueries). Departments, heads and report
// folders come from the ini files of the server folder (VReportFiles),
// which these commands may add placeholder keys to; nothing else changes
// and no protocol row is written.
//
// Rights: a document's fields appear in a row of 3000, and a document in
// the list of 3001, only when the user may view and open it (rights 24),
// except, in 3001, for the user the setting "Reports"/"Designated user"
// names by handle (empty by default: nobody skips the check). A report
// folder the user may not view and open gives no row (3003) or column
// (3004). A query of 3001 without a card criterion is refused (code 2); a
// database failure answers code 1 and sends no row.
//
// Thread rules: each handler runs on its session's thread.
class VCommandContext;

class CSC_ZMT {
 public:
  static void TaskControlReport(VCommandContext& ctx);
  static void SearchDocumentsWithTasks(VCommandContext& ctx);
  static void DepartmentExecutionReport(VCommandContext& ctx);
  static void FolderDocumentCountReport(VCommandContext& ctx);
  static void FolderExecutionReport(VCommandContext& ctx);
};
