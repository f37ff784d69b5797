#include "db/VSqlDialect.h"

#include <strings.h>

#include <mutex>

namespace {
std::mutex g_lock;  // guards g_dbType
std::string g_dbType = "ACCESS";
}  // namespace

void VSqlDialect::SetDbType(const std::string& dbType) {
  std::scoped_lock lock(g_lock);
  g_dbType = dbType;
}

std::string VSqlDialect::GetDbType() {
  std::scoped_lock lock(g_lock);
  return g_dbType;
}

bool VSqlDialect::IsAccess() {
  return GetDbType() == "ACCESS";
}

bool VSqlDialect::IsSqlServer() {
  std::string t = GetDbType();
  return strcasecmp(t.c_str(), "Microsoft SQL Server") == 0 || strcasecmp(t.c_str(), "PostgreSQL") == 0;
}

// Long texts are "text" in both forms: SQLite gives a column declared "memo"
// numeric affinity, which would turn a text such as "007" into the number 7.
const char* VSqlDialect::LongTextType() {
  return "text";
}

// PostgreSQL knows no "datetime"; SQLite takes either name.
const char* VSqlDialect::DateTimeType() {
  return IsAccess() ? "datetime" : "timestamp";
}
