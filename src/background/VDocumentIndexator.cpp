#include "background/VDocumentIndexator.h"

#include <chrono>

#include "base/VEvent.h"
#include "base/VRegKey.h"
#include "base/VServerInfo.h"
#include "base/VTempFileCopy.h"
#include "cache/VLockTables.h"
#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "db/VSQLString.h"
#include "platform/VPaths.h"
#include "platform/VSystemThread.h"
#include "text/VFullTextIndexClient.h"
#include "text/VStoredText.h"
#include "text/VTextExtractor.h"
#include "wire/VDocumentFileInfo.h"
#include "wire/VURL.h"

namespace {

constexpr uint32_t ERR_SQL = 1;
constexpr uint32_t ERR_INTERNAL = 2;
constexpr size_t kPathSize = 260;

void AppendVersion(VSQLString& sql, const VIndexedVersion& v) {
  sql += " WHERE hDocument=";
  sql.AppendLong(v.document.GetValue());
  sql += " AND hSubVersion=";
  sql.AppendLong(v.version);
}

}  // namespace

VDocumentIndexator::VDocumentIndexator(const std::string& keyPath, Services services)
    : VControllableThread("Indexator"), m_services(std::move(services)), m_keyPath(keyPath) {}

void VDocumentIndexator::WakeUp() {
  m_services.queue.Wake();
}

void VDocumentIndexator::OnStopRequest() {
  m_services.queue.Wake();
}

void VDocumentIndexator::Sleep(uint32_t ms) {
  // Short steps, so a stop request is seen soon.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!IsStopRequested()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    VSystemThread::SleepMs(static_cast<uint32_t>(std::min<int64_t>(left.count(), 50)));
  }
}

void VDocumentIndexator::Log(int32_t type, const std::string& text, uint32_t number, const std::string& detail) {
  const bool withSource = type == LOG_CRITICAL || type == LOG_EXCEPTION;
  HandleEvent(VLogRecord(type, text.c_str(), number, detail.c_str(), withSource ? __FILE__ : nullptr,
                         withSource ? __LINE__ : 0));
}

bool VDocumentIndexator::StartUp() {
  VRegKey key(m_keyPath);
  bool enable = true;
  key.GetBool("Enable", enable, true);
  if (!enable) {
    Show("Служба полнотекстового индексирования отключена.");
    return false;
  }
  std::string indexPath;
  key.GetCString("Index path", indexPath, "FTINDEX\\", kPathSize);
  const std::string serverDirectory = m_services.settings.GetServerDirectory();
  std::string error;
  const std::string folder = VPaths::MakeAbsolute(indexPath, serverDirectory);
  VFullTextIndexClient::Factory factory =
      m_services.indexFactory ? m_services.indexFactory(folder) : VFullTextIndexClient::XapianFolder(folder);
  if (m_services.index.Start(std::move(factory), error)) {
    Show("Служба полнотекстового индексирования подключена.");
  } else {
    Show(error);
  }
  // The noise-word file is named for the extractor, which keeps no list.
  std::string junk;
  key.GetCString("Junk file name", junk, "junk.txt", kPathSize);

  // The earlier server generation on this machine rebuilds its own index.
  VRegKey(kOldAreaPath).SetDWORD("Init On Start", 1);
  bool initOnStart = false;
  key.GetBool("Init On Start", initOnStart, false);
  key.SetDWORD("Init On Start", 0);
  if (initOnStart) m_services.queue.RequestRebuild();

  m_services.extractor.LoadPlugins();
  key.GetDWORD("Drop counter", m_dropCounter, 100u);
  try {
    m_services.queue.RequeueInterrupted();
  } catch (const MyDBException& e) {
    Log(LOG_EXCEPTION, e.GetMessage(), ERR_SQL, e.GetStatement());
  }
  return true;
}

void VDocumentIndexator::RebuildWhenRequested() {
  if (!m_services.queue.TakeRebuildRequest()) return;
  // Everything is queued before the index is emptied, so a server killed in
  // between finds every version queued, not marked done in an empty index.
  // The uncommitted batch goes with the index; its versions are queued too.
  m_services.queue.RequeueAll();
  m_uncommitted.clear();
  m_uncommittedBytes = 0;
  std::string error;
  if (!m_services.index.ClearDataBase(error) && !error.empty()) Log(LOG_ERROR, error, ERR_INTERNAL);
}

int VDocumentIndexator::Run() {
  if (!StartUp()) return 1;
  bool retryLater = false;
  for (;;) {
    if (retryLater) {
      m_services.queue.GetWakeEvent().Wait(RetryMs());
    } else {
      m_services.queue.GetWakeEvent().Wait();
    }
    if (ShouldStop()) break;
    try {
      RebuildWhenRequested();
      retryLater = !Drain();
    } catch (const MyDBException& e) {
      // Versions of the batch not yet marked stay taken and are queued again
      // below, indexed anew.
      m_uncommitted.clear();
      m_uncommittedBytes = 0;
      // The version in work keeps its state; it is queued again below.
      Log(LOG_EXCEPTION, e.GetMessage(), ERR_SQL, e.GetStatement());
      retryLater = true;
      try {
        m_services.queue.RequeueInterrupted();
      } catch (const MyDBException&) {
      }
    } catch (...) {
      Log(LOG_EXCEPTION, "Ошибка полнотекстового индексирования", ERR_INTERNAL);
      std::string error;
      if (!m_services.index.Reinitialize(error)) {
        Log(LOG_EXCEPTION, "Ошибка при повторной инициализации службы полнотекстового индексирования.", ERR_INTERNAL,
            error);
      }
      Sleep(m_services.settings.GetBackgroundSleep());
      m_services.queue.Wake();
    }
  }
  // What the thread indexed before the stop is committed and marked.
  try {
    CommitBatch();
  } catch (const MyDBException& e) {
    Log(LOG_EXCEPTION, e.GetMessage(), ERR_SQL, e.GetStatement());
  }
  return 0;
}

bool VDocumentIndexator::Drain() {
  for (;;) {
    if (ShouldStop()) return CommitBatch();
    RebuildWhenRequested();
    VIndexedVersion version;
    if (!m_services.queue.Next(version)) return CommitBatch();
    Outcome outcome = Outcome::Indexed;
    {
      VKeyLock<VDocumentHandle> lock(version.document, 1, m_services.locks);
      if (!m_services.queue.Take(version)) continue;  // changed meanwhile
      outcome = IndexVersion(version);
      Sleep(m_services.settings.GetBackgroundSleep());
    }
    if (outcome == Outcome::IndexFailed) {
      // What the batch holds may still be kept.
      CommitBatch();
      return false;
    }
    const bool full = m_uncommitted.size() >= kBatchVersions || m_uncommittedBytes >= kBatchBytes ||
                      std::chrono::steady_clock::now() - m_batchStarted >= std::chrono::milliseconds(kBatchMs);
    if (!m_uncommitted.empty() && full && !CommitBatch()) return false;
  }
}

bool VDocumentIndexator::CommitBatch() {
  if (m_uncommitted.empty()) return true;
  const std::vector<VIndexedVersion> batch = std::move(m_uncommitted);
  m_uncommitted.clear();
  m_uncommittedBytes = 0;
  std::string error;
  // Committed on the connection that took every text of the batch, or not at all.
  const bool committed = m_services.index.GetConnectionCount() == m_batchConnection && m_services.index.Commit(error) &&
                         m_services.index.GetConnectionCount() == m_batchConnection;
  m_services.queue.FinishAll(batch, committed ? VIndexingQueue::INDEXING_DONE : VIndexingQueue::INDEXING_QUEUED);
  if (committed) {
    m_indexFailing = false;
  } else if (!m_indexFailing) {
    m_indexFailing = true;
    Log(LOG_ERROR,
        error.empty() ? "Полнотекстовый индекс переподключен до фиксации: версии поставлены в очередь снова." : error,
        ERR_INTERNAL);
  }
  return committed;
}

VDocumentIndexator::Outcome VDocumentIndexator::IndexVersion(const VIndexedVersion& version) {
  VVersionFile file;
  std::string why;
  if (!m_services.locator->Locate(version, file, why)) {
    Log(LOG_ERROR, why, ERR_INTERNAL, VURL().SetDocument(version.document, version.version).GetText());
    m_services.queue.Finish(version, VIndexingQueue::INDEXING_UNREADABLE);
    return Outcome::NotIndexable;
  }
  m_services.settings.SetAdditionalStatusText(file.path.substr(0, kPathSize - 1));

  if (m_uncommitted.empty()) {
    m_batchStarted = std::chrono::steady_clock::now();
    m_batchConnection = m_services.index.GetConnectionCount();
  }
  std::string text;
  const bool haveText = VStoredText::Extract(m_services.extractor, file.path, file.extension, file.codePage, text, why);
  bool indexed = false;
  if (haveText) {
    UpdateAutoKeyWords(text, version, m_services.settings.GetKeywordCount());
    UpdateAutoComment(text, version, m_services.settings.GetAnnotationLength());
    const auto started = std::chrono::steady_clock::now();
    indexed = IndexVersionText(text, version);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    m_services.queue.AddIndexed(static_cast<long>(text.size()), static_cast<long>(seconds));
  }
  UpdateFileStatistics(text, version, file);

  if (!haveText) {
    Log(LOG_ERROR, why, ERR_INTERNAL, VURL().SetDocument(version.document, version.version).GetText());
    m_services.queue.Finish(version, VIndexingQueue::INDEXING_UNREADABLE);
    return Outcome::NotIndexable;
  }
  if (!indexed) {
    m_services.queue.Finish(version, VIndexingQueue::INDEXING_QUEUED);
    return Outcome::IndexFailed;
  }
  m_uncommitted.push_back(version);
  m_uncommittedBytes += text.size();

  // Reconnect once the count before this version exceeds "Drop counter";
  // the batch is committed on the connection that took it.
  VRegKey(m_keyPath).GetDWORD("Drop counter", m_dropCounter, 100u);
  if (m_indexedSinceReconnect++ > m_dropCounter) {
    CommitBatch();
    std::string error;
    m_services.index.Reconnect(error);
    m_indexedSinceReconnect = 0;
  }
  return Outcome::Indexed;
}

void VDocumentIndexator::UpdateAutoKeyWords(const std::string& text, const VIndexedVersion& version, int32_t count) {
  std::string keywords;
  m_services.extractor.GetKeywords(text, count, keywords);
  UpdateText("AutoKeyWord", keywords, version);
}

void VDocumentIndexator::UpdateAutoComment(const std::string& text, const VIndexedVersion& version, int32_t length) {
  std::string annotation;
  m_services.extractor.GetAnnotation(text, length, annotation);
  UpdateText("AutoComment", annotation, version);
}

void VDocumentIndexator::UpdateText(const char* column, const std::string& value, const VIndexedVersion& version) {
  try {
    VSQLString sql("UPDATE SubVersion SET ");
    sql += column;
    sql += "=";
    sql.AppendValue(value);
    AppendVersion(sql, version);
    VDBStatement st(m_services.db.GetConnection());
    st.ExecDirect(sql);
  } catch (const MyDBException& e) {
    Log(LOG_EXCEPTION, e.GetMessage(), ERR_SQL);
  }
}

bool VDocumentIndexator::IndexVersionText(const std::string& text, const VIndexedVersion& version) {
  const std::string key = VURL().SetDocument(version.document, version.version).GetText();
  std::string error;
  const bool indexed = m_services.index.RemoveID(key, error) && m_services.index.IndexText(text, key, error);
  if (indexed) {
    m_indexFailing = false;
  } else if (!m_indexFailing) {
    // Logged once until the index works again; the version waits in the queue.
    m_indexFailing = true;
    Log(LOG_ERROR, error.empty() ? "Служба полнотекстового индексирования не подключена." : error, ERR_INTERNAL, key);
  }
  return indexed;
}

void VDocumentIndexator::UpdateFileStatistics(const std::string& text, const VIndexedVersion& version,
                                              const VVersionFile& file) {
  try {
    // Word, Excel and PowerPoint files are read from a private copy.
    VTempFileCopy copy(file.path.c_str(), ".doc.xls.ppt");
    if (copy.GetCopyPath().empty()) return;
    VDocumentFileInfo info;
    if (!m_services.extractor.GetFileStatistics(text, copy.GetCopyPath(), info, file.extension)) return;
    VSQLString sql("UPDATE SubVersion SET DFIPages=");
    const std::pair<const char*, int32_t> before[] = {{", DFIParagraphs=", +info.DFIParagraphs},
                                                      {", DFIChars=", +info.DFIChars},
                                                      {", DFIWords=", +info.DFIWords},
                                                      {", DFILines=", +info.DFILines},
                                                      {", DFISlides=", +info.DFISlides},
                                                      {", DFINotes=", +info.DFINotes},
                                                      {", DFIHiddenSlides=", +info.DFIHiddenSlides},
                                                      {", DFIMultimediaClips=", +info.DFIMultimediaClips}};
    sql.AppendLong(+info.DFIPages);
    for (const auto& [column, value] : before) {
      sql += column;
      sql.AppendLong(value);
    }
    sql += ", DFIPresentationFormat=";
    sql.AppendValue(std::string(info.DFIPresentationFormat,
                                strnlen(info.DFIPresentationFormat, sizeof info.DFIPresentationFormat)));
    const std::pair<const char*, int32_t> after[] = {{", DFIColorNum=", +info.DFIColorNum},
                                                     {", DFIWidth=", +info.DFIWidth},
                                                     {", DFIHeight=", +info.DFIHeight},
                                                     {", DFIDPI=", +info.DFIDPI},
                                                     {", DFIBytes=", +info.DFIBytes}};
    for (const auto& [column, value] : after) {
      sql += column;
      sql.AppendLong(value);
    }
    AppendVersion(sql, version);
    VDBStatement st(m_services.db.GetConnection());
    st.ExecDirect(sql);
  } catch (const MyDBException& e) {
    Log(LOG_EXCEPTION, e.GetMessage(), ERR_SQL);
  }
}
