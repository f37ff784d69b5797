/*
 * Runs administrator statements on the archive's database: one raw SQL text as given, and a
 * re-queue of every document version for indexing; a MyDBException from either becomes a database
 * result instead of escaping.
 */
#include "store/VAdminStatements.h"

#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "store/VDocumentVersions.h"

VStoreResult VAdminStatements::Run(const std::string& sql) {
  try {
    VDBStatement statement(m_db.GetConnection());
    statement.ExecDirect(sql.c_str());
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}

VStoreResult VAdminStatements::RequeueAllForIndexing() {
  try {
    // SubVersion is written by its owner's statements alone.
    VDocumentVersions::WriteIndexingOfAll(m_db.GetConnection(), -1, VDocumentVersions::INDEXING_QUEUED);
  } catch (const MyDBException& error) {
    return VStoreResult::Database(error);
  }
  return VStoreResult::Ok();
}
