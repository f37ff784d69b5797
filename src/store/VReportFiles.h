#pragma once
// The configuration files of the report commands, in the server folder:
//   departments.ini [Departments] <user handle>=department (task control)
//   depts.ini       [Departments] HUG<user handle>=department and
//                   [Chiefs] HUG<user handle>=head of the department
//                   (execution reports)
//   report3.ini, report6.ini [Folders] FolderURL0..FolderURL49=F<folder>
//                   (the report folders)
// A missing file reads as every key missing. A missing key is written back
// as a placeholder the administrator fills in later ("?" in
// departments.ini, the user's name or an empty value in depts.ini); writes
// go through VIniFile, atomic and under one lock of the process.
//
// Thread rules: any thread at once.
#include <cstdint>
#include <string>
#include <vector>

#include <sqltypes.h>

#include "store/VStoreResult.h"
#include "wire/VFolderHandle.h"

class VUsersDB;

// "dd.mm.yy" as day, month and year with at least two digits each, so a
// four-digit year prints whole ("05.03.2004").
std::string GetZMTDateText(TIMESTAMP_STRUCT date);

// The department of the user in departments.ini; "?" (written back as the
// key's value) when the key is missing.
std::string GetDepartmentName(int32_t user);

// The department of the user in depts.ini [Departments]. Missing or empty:
// the empty text, and when the user's record loads its name is written back
// as the key's value (the next report counts the user under that name).
// A user record that cannot be read is the result; the text stays empty.
VStoreResult GetUserDepartment(VUsersDB& users, int32_t user, std::string& out);

// The head of the user's department in depts.ini [Chiefs]. Missing or
// empty: the empty text, and the key is written back empty.
void GetUserChief(int32_t user, std::string& out);

// The report folders of report3.ini (selector 0) or report6.ini (1), in the
// order of their places FolderURL0..FolderURL49: each place whose value is
// an object key that names a folder. Any other selector names no file (no
// folder).
std::vector<VFolderHandle> GetReportFolders(int32_t selector);
