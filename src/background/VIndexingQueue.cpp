#include "background/VIndexingQueue.h"

#include "base/VEvent.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "db/VSQLString.h"

bool VIndexingQueue::Next(VIndexedVersion& out) {
  std::vector<VIndexedVersion> one;
  NextBatch(1, one);
  if (one.empty()) return false;
  out = one.front();
  return true;
}

void VIndexingQueue::NextBatch(size_t limit, std::vector<VIndexedVersion>& out) {
  out.clear();
  // LIMIT is understood by both databases (the other dialect's TOP 1 is not).
  VSQLString sql("SELECT hDocument, hSubVersion FROM SubVersion WHERE Indexing=0 LIMIT ");
  sql.AppendLong(static_cast<long>(limit));
  VDBStatement st(m_db.GetConnection());
  int32_t document = 0;
  int32_t version = 0;
  st.BindCol(1, SQL_C_SLONG, &document, 0);
  st.BindCol(2, SQL_C_SLONG, &version, 0);
  st.ExecDirect(sql);
  while (out.size() < limit && st.Fetch() == 0) out.push_back({VDocumentHandle(document), version});
}

long VIndexingQueue::Update(int32_t state, const VIndexedVersion& v, int32_t onlyFrom, VDBConnection* connection) {
  VSQLString sql("UPDATE SubVersion SET Indexing=");
  sql.AppendLong(state);
  sql += " WHERE hDocument=";
  sql.AppendLong(v.document.GetValue());
  sql += " AND hSubVersion=";
  sql.AppendLong(v.version);
  if (onlyFrom >= 0) {
    sql += " AND Indexing=";
    sql.AppendLong(onlyFrom);
  }
  VDBStatement st(connection ? connection : m_db.GetConnection());
  st.ExecDirect(sql);
  return st.GetRowCount();
}

bool VIndexingQueue::Take(const VIndexedVersion& v) {
  return Update(INDEXING_TAKEN, v, INDEXING_QUEUED) != 0;
}

void VIndexingQueue::TakeAll(std::vector<VIndexedVersion>& versions) {
  if (versions.empty()) return;
  VDBTransaction tx(m_db);
  std::erase_if(versions, [&](const VIndexedVersion& v) {
    return Update(INDEXING_TAKEN, v, INDEXING_QUEUED, tx.Connection()) == 0;
  });
  tx.Commit();
}

bool VIndexingQueue::Finish(const VIndexedVersion& v, int32_t state) {
  return Update(state, v, INDEXING_TAKEN) != 0;
}

void VIndexingQueue::FinishAll(const std::vector<VIndexedVersion>& versions, int32_t state) {
  if (versions.empty()) return;
  VDBTransaction tx(m_db);
  for (const VIndexedVersion& v : versions) Update(state, v, INDEXING_TAKEN, tx.Connection());
  tx.Commit();
}

void VIndexingQueue::Queue(const VIndexedVersion& v) {
  Update(INDEXING_QUEUED, v, -1);
  Wake();
}

void VIndexingQueue::RequeueAll() {
  VDBStatement st(m_db.GetConnection());
  st.ExecDirect(kRequeueAll);
}

void VIndexingQueue::RequeueInterrupted() {
  VDBStatement st(m_db.GetConnection());
  st.ExecDirect("UPDATE SubVersion SET Indexing=0 WHERE Indexing=1");
}

void VIndexingQueue::Wake() {
  m_wake.Set();
}

void VIndexingQueue::RequestRebuild() {
  m_rebuild.store(true);
  Wake();
}
