#include "background/VIndexingQueue.h"

#include "base/VEvent.h"
#include "db/VDB.h"
#include "db/VDBTransaction.h"
#include "store/VDocumentVersions.h"

bool VIndexingQueue::Next(VIndexedVersion& out) {
  std::vector<VIndexedVersion> one;
  NextBatch(1, one);
  if (one.empty()) return false;
  out = one.front();
  return true;
}

void VIndexingQueue::NextBatch(size_t limit, std::vector<VIndexedVersion>& out) {
  out.clear();
  std::vector<std::pair<VDocumentHandle, int32_t>> queued;
  VDocumentVersions::ReadIndexing(m_db.GetConnection(), INDEXING_QUEUED, limit, queued);
  for (const auto& [document, version] : queued) out.push_back({document, version});
}

long VIndexingQueue::Update(int32_t state, const VIndexedVersion& v, int32_t onlyFrom, VDBConnection* connection) {
  return VDocumentVersions::WriteIndexing(connection ? connection : m_db.GetConnection(), v.document, v.version, state,
                                          onlyFrom);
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
  VDocumentVersions::WriteIndexingOfAll(m_db.GetConnection(), -1, INDEXING_QUEUED);
}

void VIndexingQueue::RequeueInterrupted() {
  VDocumentVersions::WriteIndexingOfAll(m_db.GetConnection(), INDEXING_TAKEN, INDEXING_QUEUED);
}

void VIndexingQueue::Wake() {
  m_wake.Set();
}

void VIndexingQueue::RequestRebuild() {
  m_rebuild.store(true);
  Wake();
}
