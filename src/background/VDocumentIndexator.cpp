#include "background/VDocumentIndexator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "base/ErrorCodes.h"
#include "base/VEvent.h"
#include "base/VRegKey.h"
#include "base/VServerInfo.h"
#include "cache/VLockTables.h"
#include "platform/VPaths.h"
#include "platform/VProcessMemory.h"
#include "platform/VSystemThread.h"
#include "text/VArchiveIndexFolder.h"
#include "store/VDocumentVersions.h"
#include "text/VExtractionHelpers.h"
#include "text/VFullTextIndexClient.h"
#include "text/VStoredText.h"
#include "text/VTextJob.h"
#include "text/VTextExtractor.h"
#include "wire/VDocumentFileInfo.h"
#include "wire/VURL.h"

namespace {

constexpr size_t kPathSize = 260;

// The outcomes that set a version aside as not indexable: the file's own
// faults. A stop, a helper that does not start, a full temporary folder, a
// job stopped, starved or killed from outside leave it queued.
bool IsSetAside(const VExtractionHelpers::Outcome& outcome) {
  return outcome.cause != VExtractionHelpers::Cause::None && outcome.cause != VExtractionHelpers::Cause::Cancelled &&
         outcome.cause != VExtractionHelpers::Cause::Unavailable && !outcome.notTheFile;
}

// A version set aside keeps no text companion: one its helper wrote whole
// before it was killed, or one of an earlier text, would give search a text
// the index no longer holds.
void RemoveCompanionOfSetAside(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(VStoredText::CompanionPath(path), ignored);
}

// The stored file of a version being indexed, open for reading while its
// text is extracted; what it was then (device, inode, size, time of its
// last change) tells whether the file at its path is still that file.
class IndexedInput {
 public:
  explicit IndexedInput(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (m_fd >= 0 && fstat(m_fd, &m_read) != 0) {
      close(m_fd);
      m_fd = -1;
    }
  }
  ~IndexedInput() {
    if (m_fd >= 0) close(m_fd);
  }
  IndexedInput(const IndexedInput&) = delete;
  IndexedInput& operator=(const IndexedInput&) = delete;
  bool IsOpen() const { return m_fd >= 0; }
  int Descriptor() const { return m_fd; }
  // Whether `path` names the file as it was read: a file replaced or
  // rewritten meanwhile is another.
  bool Unchanged(const std::string& path) const {
    struct stat now {};
    struct stat held {};
    return stat(path.c_str(), &now) == 0 && fstat(m_fd, &held) == 0 && now.st_dev == m_read.st_dev &&
           now.st_ino == m_read.st_ino && held.st_size == m_read.st_size &&
           held.st_mtim.tv_sec == m_read.st_mtim.tv_sec && held.st_mtim.tv_nsec == m_read.st_mtim.tv_nsec &&
           held.st_ctim.tv_sec == m_read.st_ctim.tv_sec && held.st_ctim.tv_nsec == m_read.st_ctim.tv_nsec;
  }

 private:
  int m_fd = -1;
  struct stat m_read {};
};

// Under the document's lock: the version still names the file that was read.
bool IndexedVersionUnchanged(VVersionFileLocator& locator, const VIndexedVersion& version, const VVersionFile& read,
                             const IndexedInput& input) {
  VVersionFile now;
  std::string why;
  return locator.Locate(version, now, why) && now.path == read.path && input.Unchanged(now.path);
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

void VDocumentIndexator::Log(int32_t type, const std::string& text, uint32_t number, const std::string& detail,
                             std::source_location where) {
  static constexpr char kSource[] = "Server\\dksrv\\Server\\VDocumentIndexator";
  const bool withSource = type == LOG_CRITICAL || type == LOG_EXCEPTION;
  HandleEvent(VLogRecord(type, text.c_str(), number, detail.c_str(), withSource ? kSource : nullptr,
                         withSource ? static_cast<int32_t>(where.line()) : 0));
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
  // The index of this archive: another archive (another database) kept in
  // the same folder gets a folder of its own beside it.
  std::string folder = VPaths::MakeAbsolute(indexPath, serverDirectory);
  if (!m_services.archive.empty()) folder = VArchiveIndexFolder::Choose(folder, m_services.archive, error);
  if (folder.empty()) {
    Show(error);
    error.clear();
    folder = VPaths::MakeAbsolute(indexPath, serverDirectory);
  }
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

  key.GetDWORD("Drop counter", m_dropCounter, 100u);
  uint32_t threads = 0;
  key.GetDWORD("Extraction threads", threads, 0u);
  // What one file's extraction may spend, so a hostile file holds the
  // versions after it no longer than this (0: no bound).
  uint32_t seconds = 0, megabytes = 0;
  key.GetDWORD(kExtractionTimeSetting, seconds, kDefaultExtractionSeconds);
  key.GetDWORD(kExtractionUnpackedSetting, megabytes, kDefaultExtractionMegabytes);
  m_extractionTime = seconds == 0 ? VExtractionBudget::kNoDeadline : std::chrono::milliseconds(uint64_t{seconds} * 1000);
  m_extractionBytes = megabytes == 0 ? UINT64_MAX : uint64_t{megabytes} << 20;
  uint32_t memory = 0;
  key.GetDWORD(kExtractionMemorySetting, memory, kDefaultExtractionMemoryMegabytes);
  m_services.extraction.SetMemoryLimit(uint64_t{memory} << 20);
  // The server takes no longer text from a helper than a reader gives.
  m_services.extractor.LoadTextBound();
  m_services.extraction.SetTextCap(static_cast<uint64_t>(m_services.extractor.MaxTextSize()));
  // Every text comes from the helpers: without one nothing is indexed (nor
  // set aside as unreadable) until one starts (Run tries again). This
  // helper reports the plug-ins' problems to their log, once per start.
  std::string helperError;
  std::string partial;
  const bool helperWorks =
      m_services.extraction.Probe(helperError, &partial, [this] { return ShouldStop(); });
  // What this kernel could not confine of the helpers, once per start.
  if (helperWorks && !partial.empty()) {
    m_partialLogged = true;
    Log(LOG_INFORMATION, "Программа извлечения текста ограничена не полностью: " + partial, ERR_INTERNAL);
  }
  // A start the stop called off is no failure of the helper's.
  if (!helperWorks && !ShouldStop()) NoteHelper(false, helperError);
  m_pool = std::make_unique<VPreparationPool>(threads ? threads : VPreparationPool::DefaultThreadCount());
  const VStoreResult requeued = m_services.queue.RequeueInterrupted();
  if (!requeued) Log(LOG_EXCEPTION, requeued.Text(), ERR_DATABASE, requeued.Detail());
  return true;
}

void VDocumentIndexator::RebuildWhenRequested() {
  if (!m_services.queue.IsRebuildRequested()) return;
  DiscardInFlight();
  WaitForMarks();
  if (!m_services.queue.TakeRebuildRequest()) return;
  // Everything is queued before the index is emptied, so a server killed in
  // between finds every version queued, not marked done in an empty index.
  // The uncommitted batch goes with the index; its versions are queued too.
  VIndexingFailure::ThrowIfFailed(m_services.queue.RequeueAll());
  // Those put off are queued with the rest, their tries begun anew.
  m_later.clear();
  m_due.clear();
  m_putOffs.clear();
  m_uncommitted.clear();
  m_uncommittedIndexed = 0;
  m_uncommittedBytes = 0;
  m_uncommittedTerms = 0;
  std::string error;
  if (!m_services.index.ClearDataBase(error) && !error.empty()) Log(LOG_ERROR, error, ERR_INTERNAL);
}

int VDocumentIndexator::Run() {
  if (!StartUp()) return 1;
  // Searches still use the index; the queue waits for a working helper.
  if (m_helperDown && !WaitForHelper()) {
    m_pool.reset();
    return 0;
  }
  bool retryLater = false;
  for (;;) {
    if (retryLater) {
      // The whole pause, whatever is queued meanwhile (a helper that does
      // not start is tried again no more often), unless the thread stops.
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(RetryMs());
      for (auto now = std::chrono::steady_clock::now(); now < end && !ShouldStop();
           now = std::chrono::steady_clock::now())
        m_services.queue.GetWakeEvent().Wait(static_cast<uint32_t>(
            std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count())));
    } else if (!m_later.empty()) {
      // Until the first version put off comes due.
      const auto due = std::chrono::duration_cast<std::chrono::milliseconds>(m_later.front().second -
                                                                            std::chrono::steady_clock::now());
      m_services.queue.GetWakeEvent().Wait(static_cast<uint32_t>(std::clamp<int64_t>(due.count(), 1, RetryMs())));
    } else {
      m_services.queue.GetWakeEvent().Wait();
    }
    if (ShouldStop()) break;
    try {
      RequeueLeftTaken();
      RebuildWhenRequested();
      retryLater = !Drain();
      WaitForMarks();
    } catch (const VIndexingFailure& e) {
      // Versions of the batch not yet marked stay taken and are queued again
      // at the next round (RequeueLeftTaken), indexed anew; so are those
      // still in work.
      DiscardInFlight();
      try {
        WaitForMarks();
      } catch (...) {
        // Its versions stay taken and are queued again at the next round.
      }
      m_uncommitted.clear();
      m_uncommittedIndexed = 0;
      m_uncommittedBytes = 0;
      m_uncommittedTerms = 0;
      Log(LOG_EXCEPTION, e.Result().Text(), ERR_DATABASE, e.Result().Detail());
      retryLater = true;
      m_requeueOwed = true;
    } catch (...) {
      DiscardInFlight();
      try {
        WaitForMarks();
      } catch (...) {
      }
      m_requeueOwed = true;
      Log(LOG_EXCEPTION, "Ошибка полнотекстового индексирования", ERR_INTERNAL);
      std::string error;
      if (!m_services.index.Reinitialize(error)) {
        Log(LOG_EXCEPTION, "Ошибка при повторной инициализации службы полнотекстового индексирования.", ERR_INTERNAL,
            error);
      }
      Sleep(m_services.settings.GetBackgroundSleep());
      m_services.queue.Wake();
    }
    // Versions left taken are tried again after the pause, whether or not
    // anything new is queued meanwhile.
    if (m_requeueOwed) retryLater = true;
  }
  // What the thread indexed before the stop is committed and marked; what
  // was still in preparation or put off is queued again.
  DiscardInFlight();
  RequeueLater(true);
  try {
    CommitBatch();
    WaitForMarks();
  } catch (const VIndexingFailure& e) {
    Log(LOG_EXCEPTION, e.Result().Text(), ERR_DATABASE, e.Result().Detail());
  } catch (...) {
    Log(LOG_EXCEPTION, "Ошибка полнотекстового индексирования", ERR_INTERNAL);
  }
  m_pool.reset();
  return 0;
}

void VDocumentIndexator::RequeueLeftTaken() {
  if (!m_requeueOwed) return;
  // Only this thread takes versions: once what it still holds is committed
  // and marked, every row still taken was left so by the failure.
  CommitBatch();
  WaitForMarks();
  VIndexingFailure::ThrowIfFailed(m_services.queue.RequeueInterrupted());
  m_requeueOwed = false;
  // Those put off were taken too: queued again with the rest.
  m_later.clear();
  m_due.clear();
}

bool VDocumentIndexator::WaitForHelper() {
  auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(RetryMs());
  for (;;) {
    if (ShouldStop()) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now()).count();
    if (left > 0) {
      m_services.queue.GetWakeEvent().Wait(static_cast<uint32_t>(std::min<int64_t>(left, RetryMs())));
      continue;
    }
    std::string error;
    std::string partial;
    if (m_services.extraction.Probe(error, &partial, [this] { return ShouldStop(); })) {
      if (!partial.empty() && !m_partialLogged) {
        m_partialLogged = true;
        Log(LOG_INFORMATION, "Программа извлечения текста ограничена не полностью: " + partial, ERR_INTERNAL);
      }
      NoteHelper(true);
      m_services.queue.Wake();  // what was queued meanwhile is taken now
      return true;
    }
    next = std::chrono::steady_clock::now() + std::chrono::milliseconds(RetryMs());
  }
}

void VDocumentIndexator::NoteHelper(bool works, const std::string& error) {
  if (works == !m_helperDown) return;
  m_helperDown = !works;
  const std::string text =
      works ? std::string("Программа извлечения текста снова доступна, индексирование возобновлено.")
            : "Программа извлечения текста недоступна, индексирование не выполняется: " + error +
                  "; повторная попытка через " + std::to_string((RetryMs() + 999) / 1000) + " с";
  Show(text);
  Log(works ? LOG_INFORMATION : LOG_ERROR, text, ERR_INTERNAL);
}

uint64_t VDocumentIndexator::PutOffPauseMs(uint32_t retryMs, uint32_t tries) {
  uint64_t growth = 1;
  for (uint32_t i = 1; i < tries && growth < kPutOffGrowth; ++i) growth *= 2;
  return uint64_t{retryMs} * std::min<uint64_t>(growth, kPutOffGrowth);
}

void VDocumentIndexator::Refill() {
  const size_t threads = m_pool->GetThreadCount();
  const size_t window = threads * kWindowPerThread;
  std::vector<VDocumentVersions::QueuedVersion> found;
  std::vector<VIndexedVersion> taken;
  while (m_inFlight.size() < window) {
    // Each user's waiting share is read again once half of it has started;
    // the read passes over those whose share is fuller.
    std::map<int32_t, size_t> waiting = WaitingByUploader();
    std::vector<int32_t> full;
    for (const auto& [uploader, count] : waiting)
      if (count > threads / 2) full.push_back(uploader);
    if (!full.empty() && full == m_passedOver && std::chrono::steady_clock::now() < m_nextReadPast) break;
    const size_t asked = window - m_inFlight.size();
    const auto started = std::chrono::steady_clock::now();
    VIndexingFailure::ThrowIfFailed(m_services.queue.NextBatch(asked, full, found));
    if (!full.empty() && found.size() < asked) {
      // Nothing more behind them: not read past them again at once.
      m_passedOver = full;
      const auto now = std::chrono::steady_clock::now();
      m_nextReadPast = now + std::max<std::chrono::steady_clock::duration>(std::chrono::milliseconds(kFairReadMs),
                                                                           10 * (now - started));
    } else if (!full.empty()) {
      m_passedOver.clear();
    }
    // Within each user's share; the rest stays queued.
    taken.clear();
    std::vector<int32_t> uploaders;
    for (const VDocumentVersions::QueuedVersion& queued : found) {
      if (waiting[queued.uploader] >= threads) continue;
      ++waiting[queued.uploader];
      taken.push_back(queued.version);
      uploaders.push_back(queued.uploader);
    }
    if (taken.empty()) break;
    std::vector<VIndexedVersion> asTaken = taken;
    VIndexingFailure::ThrowIfFailed(m_services.queue.TakeAll(asTaken));  // those changed meanwhile are left out
    // What it took keeps the order it was given in.
    for (size_t i = 0, t = 0; i < taken.size() && t < asTaken.size(); ++i) {
      if (taken[i].document != asTaken[t].document || taken[i].version != asTaken[t].version) continue;
      Submit({asTaken[t], uploaders[i]});
      ++t;
    }
    // Nothing more queued, or nothing of it could be taken.
    if ((found.size() < asked && full.empty()) || asTaken.empty()) break;
  }
  // A version put off comes after every version queued while it waited.
  while (m_inFlight.size() < window && !m_due.empty()) {
    Submit(m_due.front());
    m_due.pop_front();
  }
}

std::map<int32_t, size_t> VDocumentIndexator::WaitingByUploader() {
  std::map<int32_t, size_t> waiting;
  std::scoped_lock lock(m_fairMutex);
  for (const Waiting& w : m_waiting) ++waiting[w.queued.uploader];
  return waiting;
}

VDocumentVersions::QueuedVersion VDocumentIndexator::TakeFairest() {
  std::scoped_lock lock(m_fairMutex);
  const auto reading = [this](int32_t uploader) {
    const auto it = m_reading.find(uploader);
    return it == m_reading.end() ? size_t{0} : it->second;
  };
  const auto fairest = std::min_element(m_waiting.begin(), m_waiting.end(), [&](const Waiting& a, const Waiting& b) {
    const size_t ra = reading(a.queued.uploader), rb = reading(b.queued.uploader);
    return ra != rb ? ra < rb : a.order < b.order;
  });
  const VDocumentVersions::QueuedVersion taken = fairest->queued;
  m_waiting.erase(fairest);
  ++m_reading[taken.uploader];
  return taken;
}

void VDocumentIndexator::Submit(const VDocumentVersions::QueuedVersion& version) {
  auto promise = std::make_shared<std::promise<PreparedVersion>>();
  m_inFlight.push_back(promise->get_future());
  const uint64_t discards = m_discards.load();
  {
    std::scoped_lock lock(m_fairMutex);
    m_waiting.push_back({version, m_handedIn++});
  }
  m_pool->Submit([this, promise, discards](VPreparationPool::ThreadState& state) {
    // One version waits for each job: the fairest one now, which may be
    // another than the one handed in with this job.
    const VDocumentVersions::QueuedVersion queued = TakeFairest();
    try {
      const auto calledOff = [this, discards] { return m_discards.load() != discards || ShouldStop(); };
      PreparedVersion prepared;
      if (calledOff()) {  // nothing to prepare
        prepared.version = queued.version;
        prepared.cancelled = true;
      } else {
        prepared = PrepareVersion(queued.version, state, calledOff);
      }
      prepared.uploader = queued.uploader;
      {
        std::scoped_lock lock(m_fairMutex);
        if (--m_reading[queued.uploader] == 0) m_reading.erase(queued.uploader);
      }
      promise->set_value(std::move(prepared));
    } catch (...) {
      {
        std::scoped_lock lock(m_fairMutex);
        if (--m_reading[queued.uploader] == 0) m_reading.erase(queued.uploader);
      }
      promise->set_exception(std::current_exception());
    }
    // Its result is ready: the indexing thread hands it on now.
    m_services.queue.Wake();
  });
}

void VDocumentIndexator::DiscardInFlight() {
  if (m_inFlight.empty()) return;
  ++m_discards;
  std::vector<VIndexedVersion> versions;
  for (std::future<PreparedVersion>& result : m_inFlight) {
    result.wait();
    try {
      versions.push_back(result.get().version);
    } catch (...) {
      // Its row stays taken; queued again with the interrupted ones.
    }
  }
  m_inFlight.clear();
  const VStoreResult requeued = m_services.queue.FinishAll(versions, VDocumentVersions::INDEXING_QUEUED);
  if (!requeued) {
    Log(LOG_EXCEPTION, requeued.Text(), ERR_DATABASE, requeued.Detail());
    m_requeueOwed = true;
  }
}

void VDocumentIndexator::RequeueLater(bool all) {
  const auto now = std::chrono::steady_clock::now();
  while (!m_later.empty() && (all || m_later.front().second <= now)) {
    m_due.push_back(m_later.front().first);
    m_later.pop_front();
  }
  if (!all || m_due.empty()) return;
  std::vector<VIndexedVersion> due;
  for (const VDocumentVersions::QueuedVersion& queued : m_due) due.push_back(queued.version);
  m_due.clear();
  const VStoreResult requeued = m_services.queue.FinishAll(due, VDocumentVersions::INDEXING_QUEUED);
  if (!requeued) {
    // Left taken: queued again with the others a failure left so.
    Log(LOG_EXCEPTION, requeued.Text(), ERR_DATABASE, requeued.Detail());
    m_requeueOwed = true;
  }
}

bool VDocumentIndexator::Drain() {
  for (;;) {
    if (ShouldStop()) {
      DiscardInFlight();
      return CommitBatch();
    }
    RebuildWhenRequested();
    RequeueLater(false);
    Refill();
    if (m_inFlight.empty()) return CommitBatch();
    // The first result that is ready, whatever is still in work before it.
    const auto ready = std::find_if(m_inFlight.begin(), m_inFlight.end(), [](std::future<PreparedVersion>& result) {
      return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    if (ready != m_inFlight.end()) {
      std::future<PreparedVersion> next = std::move(*ready);
      m_inFlight.erase(ready);
      PreparedVersion prepared = next.get();  // a failure of its preparation is thrown here
      if (!HandOn(prepared)) return false;
      continue;
    }
    // Nothing ready: what the batch holds is committed when due, and the
    // thread waits for a result, a version queued, a pause that ends or the
    // batch's time.
    const auto now = std::chrono::steady_clock::now();
    auto until = now + std::chrono::milliseconds(kBatchMs);
    if (!m_uncommitted.empty()) {
      const auto batchDue = m_batchStarted + std::chrono::milliseconds(kBatchMs);
      if (batchDue <= now) {
        if (!CommitBatch()) {
          DiscardInFlight();
          return false;
        }
        continue;
      }
      until = std::min(until, batchDue);
    }
    if (!m_later.empty()) until = std::min(until, m_later.front().second);
    // The next read past the users whose share is full.
    if (!m_passedOver.empty() && m_nextReadPast > now) until = std::min(until, m_nextReadPast);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    m_services.queue.GetWakeEvent().Wait(static_cast<uint32_t>(std::clamp<int64_t>(wait, 1, kBatchMs)));
  }
}

bool VDocumentIndexator::HandOn(PreparedVersion& prepared) {
  LogHelperEvents(prepared);
  if (prepared.cancelled) {
    // Called off by a stop: queued again, as the rest will be.
    VIndexingFailure::ThrowIfFailed(m_services.queue.FinishAll({prepared.version}, VDocumentVersions::INDEXING_QUEUED));
    return true;
  }
  // A helper started for it, or none could be: the console hears of a change.
  if (prepared.helperNotStarted) {
    if (!m_helperDown) NoteHelper(false, prepared.reason);
  } else if (prepared.helperStarted) {
    NoteHelper(true);
  }
  if (prepared.tryLater && !prepared.waitForAll) {
    // Its own job was stopped, starved or killed from outside: it waits
    // (taken, out of the queue's way), the others go on; or, put off too
    // often for that cause, it is set aside.
    if (!PutOff(prepared)) return true;
    prepared.tryLater = false;
  }
  if (prepared.tryLater) {
    // No helper starts, or the temporary folder is full: every version
    // would fare the same. It and those in work wait; what the batch holds
    // may still be kept. Logged once while the fault lasts.
    if (m_machineFault != prepared.reason)
      Log(LOG_ERROR, prepared.why, ERR_INTERNAL,
          VURL().SetDocument(prepared.version.document, prepared.version.version).GetText());
    m_machineFault = prepared.reason;
    VIndexingFailure::ThrowIfFailed(m_services.queue.FinishAll({prepared.version}, VDocumentVersions::INDEXING_QUEUED));
    DiscardInFlight();
    CommitBatch();
    return false;
  }
  m_machineFault.clear();
  m_putOffs.erase({prepared.version.document.GetValue(), prepared.version.version});
  const Outcome outcome = AddVersion(prepared);
  Sleep(m_services.settings.GetBackgroundSleep());
  if (outcome == Outcome::IndexFailed) {
    // It and those in work wait for the index; what the batch holds may
    // still be kept.
    VIndexingFailure::ThrowIfFailed(m_services.queue.FinishAll({prepared.version}, VDocumentVersions::INDEXING_QUEUED));
    DiscardInFlight();
    CommitBatch();
    return false;
  }
  const bool full = m_uncommitted.size() >= kBatchVersions || m_uncommittedBytes >= kBatchBytes ||
                    m_uncommittedTerms >= kBatchTerms ||
                    std::chrono::steady_clock::now() - m_batchStarted >= std::chrono::milliseconds(kBatchMs);
  if (!m_uncommitted.empty() && full && !CommitBatch()) {
    DiscardInFlight();
    return false;
  }
  return true;
}

bool VDocumentIndexator::PutOff(PreparedVersion& prepared) {
  const std::string key = VURL().SetDocument(prepared.version.document, prepared.version.version).GetText();
  PutOffs& counted = m_putOffs[{prepared.version.document.GetValue(), prepared.version.version}];
  ++counted.tries;
  const size_t cause = static_cast<size_t>(prepared.putOff) - 1;
  if (cause < counted.byCause.size() && ++counted.byCause[cause] > kMaxPutOffs) {
    // Each try ended alike: whatever the machine, this file is not read.
    const uint32_t tries = counted.tries;
    const uint32_t lastDigits = tries % 100, last = tries % 10;
    const char* word = lastDigits >= 11 && lastDigits <= 14 ? "попыток"
                       : last == 1                          ? "попытку"
                       : last >= 2 && last <= 4             ? "попытки"
                                                            : "попыток";
    prepared.why = "Текст не извлечен из файла: " + prepared.file + ": не прочитан за " + std::to_string(tries) +
                   " " + word + ": " + prepared.reason;
    prepared.haveText = false;
    prepared.haveStatistics = false;
    VKeyLock<VDocumentHandle> lock(prepared.version.document, 1, m_services.locks);
    RemoveCompanionOfSetAside(prepared.file);
    return true;
  }
  Log(LOG_ERROR, prepared.why, ERR_INTERNAL, key);
  const auto due =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(PutOffPauseMs(RetryMs(), counted.tries));
  // In the order their pauses end.
  const auto at = std::find_if(m_later.begin(), m_later.end(), [&](const auto& later) { return later.second > due; });
  m_later.emplace(at, VDocumentVersions::QueuedVersion{prepared.version, prepared.uploader}, due);
  return false;
}

bool VDocumentIndexator::CommitBatch() {
  if (m_uncommitted.empty()) return true;
  std::vector<PreparedVersion> batch = std::move(m_uncommitted);
  const bool anyIndexed = m_uncommittedIndexed > 0;
  m_uncommitted.clear();
  m_uncommittedIndexed = 0;
  m_uncommittedBytes = 0;
  m_uncommittedTerms = 0;
  std::string error;
  // Committed on the connection that took every text of the batch, or not at all.
  const bool committed =
      !anyIndexed || (m_services.index.GetConnectionCount() == m_batchConnection && m_services.index.Commit(error) &&
                      m_services.index.GetConnectionCount() == m_batchConnection);
  // The marks of one batch at a time, in order.
  WaitForMarks();
  // On a thread of their own: the preparing threads may all be held by
  // slow files, which must not hold back the marks of what is indexed.
  m_marks = std::async(std::launch::async, [this, committed, marked = std::move(batch)]() mutable {
    std::vector<VIndexedVersion> gone = MarkBatch(marked, committed);
    marked.clear();  // the prepared entries go here, not on the writer
    return gone;
  });
  if (committed) {
    if (anyIndexed) m_indexFailing = false;
  } else if (!m_indexFailing) {
    m_indexFailing = true;
    Log(LOG_ERROR,
        error.empty() ? "Полнотекстовый индекс переподключен до фиксации: версии поставлены в очередь снова." : error,
        ERR_INTERNAL);
  }
  return committed;
}

void VDocumentIndexator::WaitForMarks() {
  if (!m_marks.valid()) return;
  const std::vector<VIndexedVersion> gone = m_marks.get();  // invalid afterwards
  if (gone.empty()) return;
  for (const VIndexedVersion& v : gone) {
    std::string error;
    m_services.index.RemoveID(VURL().SetDocument(v.document, v.version).GetText(), error);
  }
  std::string error;
  m_services.index.Commit(error);
}

std::vector<VIndexedVersion> VDocumentIndexator::MarkBatch(std::vector<PreparedVersion>& batch, bool committed) {
  std::vector<VDocumentVersions::IndexedText> texts;
  texts.reserve(batch.size());  // the marks point into it
  std::vector<VDocumentVersions::IndexingMark> marks;
  for (const PreparedVersion& p : batch) {
    VDocumentVersions::IndexingMark mark;
    mark.version = p.version;
    mark.state = VDocumentVersions::INDEXING_UNREADABLE;
    if (p.haveText) mark.state = committed ? VDocumentVersions::INDEXING_DONE : VDocumentVersions::INDEXING_QUEUED;
    const bool found = mark.state != VDocumentVersions::INDEXING_QUEUED;
    if (found && p.haveText) mark.text = &texts.emplace_back(VDocumentVersions::IndexedText{p.keywords, p.annotation});
    if (found && p.haveStatistics) mark.statistics = &p.statistics;
    marks.push_back(mark);
  }
  // A version queued again meanwhile is indexed anew; the entry of one that
  // was deleted meanwhile would stay found, so it goes.
  std::vector<VIndexedVersion> gone;
  VIndexingFailure::ThrowIfFailed(m_services.queue.Versions().MarkIndexed(marks, gone));
  return gone;
}

VDocumentIndexator::PreparedVersion VDocumentIndexator::PrepareVersion(const VIndexedVersion& version,
                                                                       VPreparationPool::ThreadState& state,
                                                                       const VExtractionHelper::Cancel& cancelled) {
  PreparedVersion p;
  p.version = version;
  // The document stays unlocked while its file is read: the helper may take
  // up to the time limit, and commands on the document (and listings of its
  // folders) wait for nobody. What it made is stored under the lock, once
  // the version is known to be the one that was read.
  VVersionFile file;
  if (!m_services.locator->Locate(version, file, p.why)) return p;
  p.located = true;
  p.path = file.path.substr(0, kPathSize - 1);
  p.file = file.path;
  const IndexedInput input(file.path);
  if (!input.IsOpen()) {
    p.why = "Файл документа не прочитан: " + file.path;
    return p;
  }
  VTemporaryCompanion companion(file.path);
  // One budget for the file, whichever readers it passes through, in the
  // helper; a file that spends it, or whose helper is killed at the time
  // limit, runs out of memory or crashes, gives no text and is set aside,
  // its log line naming the cause.
  VTextJob job;
  job.path = file.path;
  job.extension = file.extension;
  job.codePage = file.codePage;
  job.time = m_extractionTime;
  job.unpackedBytes = m_extractionBytes;
  job.keywordCount = m_services.settings.GetKeywordCount();
  job.annotationLength = m_services.settings.GetAnnotationLength();
  job.statistics = true;
  job.inlineLimit = kInlineText;
  job.inputDescriptor = input.Descriptor();
  job.companionDescriptor = companion.Descriptor();
  VExtractionHelpers::Outcome outcome = m_services.extraction.Extract(job, state.helper, cancelled);
  p.helperEndedIdle = std::move(outcome.helperEndedIdle);
  p.retried = std::move(outcome.retried);
  companion.CloseDescriptor();
  if (outcome.cause == VExtractionHelpers::Cause::Cancelled) {
    p.cancelled = true;
    return p;
  }
  {
    VKeyLock<VDocumentHandle> lock(version.document, 1, m_services.locks);
    if (!IndexedVersionUnchanged(*m_services.locator, version, file, input)) {
      // Replaced (or gone) meanwhile: nothing of the old file is stored,
      // and the version goes back to the queue for its new file.
      p.cancelled = true;
      return p;
    }
    if (IsSetAside(outcome))
      RemoveCompanionOfSetAside(file.path);
    else if (outcome.cause == VExtractionHelpers::Cause::None && outcome.result.companionWritten)
      companion.Place();
  }
  VTextJobResult& result = outcome.result;
  p.haveStatistics = result.haveStatistics;
  p.statistics = result.statistics;
  // What says nothing of the file leaves it waiting, to be tried again.
  p.tryLater = outcome.cause != VExtractionHelpers::Cause::None && !IsSetAside(outcome);
  p.waitForAll = outcome.cause == VExtractionHelpers::Cause::Unavailable && !outcome.jobOnly;
  p.putOff = outcome.putOff;
  p.reason = outcome.reason;
  p.helperNotStarted = outcome.helperNotStarted;
  p.helperStarted = !outcome.helperNotStarted;
  if (p.tryLater) {
    p.why = "Извлечение текста из файла " + file.path + " отложено: " + outcome.reason +
            "; файл будет прочитан позже";
    return p;
  }
  if (outcome.cause != VExtractionHelpers::Cause::None) {
    p.why = std::move(result.why);
    return p;
  }
  p.haveText = true;
  p.keywords = std::move(result.keywords);
  p.annotation = std::move(result.annotation);
  p.characters = result.textLength;
  if (result.textInCompanion) {
    p.deferred = true;
    p.companion = VStoredText::CompanionPath(file.path);
    return p;
  }
  if (!state.preparer) state.preparer = m_services.index.MakePreparer();
  const std::string key = VURL().SetDocument(version.document, version.version).GetText();
  p.entry = state.preparer ? state.preparer->PrepareWithin(result.text, key, kPreparedTerms)
                           : IFullTextIndex::TextPreparer().Prepare(std::move(result.text), key);  // none connected yet
  if (!p.entry) {
    p.deferred = true;
    p.text = std::move(result.text);
  }
  return p;
}

void VDocumentIndexator::LogHelperEvents(const PreparedVersion& prepared) {
  if (!prepared.helperEndedIdle.empty()) Log(LOG_ERROR, prepared.helperEndedIdle, ERR_INTERNAL);
  if (!prepared.retried.empty())
    Log(LOG_ERROR, prepared.retried, ERR_INTERNAL,
        VURL().SetDocument(prepared.version.document, prepared.version.version).GetText());
}

bool VDocumentIndexator::BuildDeferred(PreparedVersion& prepared) {
  std::string text = std::move(prepared.text);
  if (text.empty() && !VStoredText::ReadCompanion(prepared.companion, text, m_services.extraction.TextCap())) {
    prepared.why = "Текст не прочитан из файла: " + prepared.companion;
    return false;
  }
  prepared.characters = text.size();
  if (!m_preparer) m_preparer = m_services.index.MakePreparer();
  const std::string key = VURL().SetDocument(prepared.version.document, prepared.version.version).GetText();
  prepared.entry = m_preparer ? m_preparer->Prepare(std::move(text), key)
                              : IFullTextIndex::TextPreparer().Prepare(std::move(text), key);
  return true;
}

VDocumentIndexator::Outcome VDocumentIndexator::AddVersion(PreparedVersion& prepared) {
  const VIndexedVersion& version = prepared.version;
  if (prepared.located) m_services.settings.SetAdditionalStatusText(prepared.path);
  if (m_uncommitted.empty()) m_batchStarted = std::chrono::steady_clock::now();
  if (prepared.haveText && prepared.deferred && !BuildDeferred(prepared)) prepared.haveText = false;
  if (!prepared.haveText) {
    Log(LOG_ERROR, prepared.why, ERR_INTERNAL, VURL().SetDocument(version.document, version.version).GetText());
    m_uncommitted.push_back(std::move(prepared));
    return Outcome::NotIndexable;
  }
  if (m_uncommittedIndexed == 0) m_batchConnection = m_services.index.GetConnectionCount();
  const auto started = std::chrono::steady_clock::now();
  const bool indexed = IndexVersionText(*prepared.entry);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  m_services.queue.AddIndexed(static_cast<long>(prepared.characters), static_cast<long>(seconds));
  if (!indexed) return Outcome::IndexFailed;
  m_uncommittedBytes += prepared.characters;
  m_uncommittedTerms += prepared.entry->Terms();
  ++m_uncommittedIndexed;
  if (prepared.deferred) {
    // The index holds its terms now: a large text and entry go at once, and
    // the heap gives their pages back.
    prepared.entry.reset();
    VProcessMemory::ReleaseFreeMemory();
  }
  m_uncommitted.push_back(std::move(prepared));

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

bool VDocumentIndexator::IndexVersionText(const IFullTextIndex::PreparedText& entry) {
  std::string error;
  const bool indexed = m_services.index.RemoveID(entry.Key(), error) && m_services.index.IndexPrepared(entry, error);
  if (indexed) {
    m_indexFailing = false;
  } else if (!m_indexFailing) {
    // Logged once until the index works again; the version waits in the queue.
    m_indexFailing = true;
    Log(LOG_ERROR, error.empty() ? "Служба полнотекстового индексирования не подключена." : error, ERR_INTERNAL,
        entry.Key());
  }
  return indexed;
}
