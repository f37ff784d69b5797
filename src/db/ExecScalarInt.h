// Reads one integer with a query: the first column of the first row, 0 when
// there is no row, the value is NULL, or the query fails. Never throws; a
// failure on a worker thread is reported through that thread's own handler.
#pragma once

class VDB;
class VSQLString;

long ExecScalarInt(VDB& db, const char* sql);
long ExecScalarInt(VDB& db, const VSQLString& sql);
