#pragma once
// VIntQuery: the stores' reads of one integer column: every row's value, or
// the first row's. A database failure throws MyDBException (the caller
// decides whether it is reported); a NULL leaves the value as it was.
// Stateless; any thread.
#include <cstdint>
#include <vector>

class VDB;
class VSQLString;

class VIntQuery {
 public:
  // Appends the first column of every row.
  static void ReadAll(VDB& db, const VSQLString& sql, std::vector<int32_t>& values);
  // The first column of the first row; false when there is no row.
  static bool ReadFirst(VDB& db, const VSQLString& sql, int32_t& value);
};
