#pragma once
// VAdminStatements: the statements an administrator runs on the archive
// itself: one SQL statement sent by an administrator's tool, run as it
// stands (the command checks that the caller is an administrator; this
// store checks nothing), and the console's re-queue of every document
// version for full-text indexing.
//
// Both answer a VStoreResult: success, or a database failure (code 1, the
// driver's message and the statement). Nothing is logged here.
//
// Stateless over the database given, which must outlive it; any thread at
// once.
#include <string>

#include "store/VStoreResult.h"

class VDB;

class VAdminStatements {
 public:
  explicit VAdminStatements(VDB& db) : m_db(db) {}
  VAdminStatements(const VAdminStatements&) = delete;
  VAdminStatements& operator=(const VAdminStatements&) = delete;

  // Runs `sql` as it stands; a statement that returns rows has them
  // discarded. An empty statement is refused by the database layer (1).
  VStoreResult Run(const std::string& sql);
  // Every version of SubVersion goes back to "not indexed", so the indexing
  // thread takes each one again.
  VStoreResult RequeueAllForIndexing();

 private:
  VDB& m_db;
};
