/*
 * Wraps a full-text index service that a factory opens, reconnecting and repeating calls when the
 * service fails. Start stores the factory and connects once; until that connection succeeds, every
 * call returns false. Each operation goes through CallWithRetry or CallOnce. CallWithRetry repeats
 * a call that reports kBusy, pausing between tries, and when a call fails outright it runs
 * Reinitialize and calls once more; CallOnce does neither. Calls take the service as a shared
 * pointer copied under m_serviceMutex, so a Disconnect on another thread drops only the client's
 * reference while calls under way keep theirs.
 */
#include "text/VFullTextIndexClient.h"

#include <algorithm>

#include "platform/VSystemThread.h"
#include "text/VXapianIndex.h"

namespace {

std::string Quoted(const char* prefix, const std::string& text) {
  return std::string(prefix) + " <" + text + ">";
}
std::string FailedText(const char* name, const std::string& why) {
  return Quoted((std::string(name) + " вернул ошибку").c_str(), why);
}
std::string RepeatedText(const char* name, const std::string& why) {
  return Quoted((std::string(name) + " при повторном вызове вернул ошибку").c_str(), why);
}
const char kReconnectFailed[] = "\nПопытка переподключения вернула ошибку: ";

}  // namespace

VFullTextIndexClient::Factory VFullTextIndexClient::XapianFolder(const std::string& folder) {
  // The folder is copied into the factory, so the factory can be called again at each
  // reconnection; a failed open returns null with `error` set.
  return [folder](std::string& error) -> std::shared_ptr<IFullTextIndex> {
    std::string why;
    std::shared_ptr<IFullTextIndex> index = VXapianIndex::Open(folder, why);
    if (!index) error = "Ошибка полнотекстового индексирования (открытие индекса) <" + why + ">";
    return index;
  };
}

void VFullTextIndexClient::SetPause(std::function<void(uint32_t)> pause) {
  std::scoped_lock lock(m_pauseMutex);
  m_pause = std::move(pause);
}

void VFullTextIndexClient::Pause(uint32_t ms) {
  // The function is copied out under the lock and called without it, so a long pause never blocks
  // SetPause.
  std::function<void(uint32_t)> pause;
  {
    std::scoped_lock lock(m_pauseMutex);
    pause = m_pause;
  }
  if (pause) {
    pause(ms);
  } else {
    VSystemThread::SleepMs(ms);
  }
}

std::shared_ptr<IFullTextIndex> VFullTextIndexClient::Service() {
  std::scoped_lock lock(m_serviceMutex);
  return m_service;
}

bool VFullTextIndexClient::IsConnected() {
  return Service() != nullptr;
}

bool VFullTextIndexClient::Start(Factory factory, std::string& error) {
  {
    std::scoped_lock lock(m_serviceMutex);
    m_factory = std::move(factory);
  }
  const bool connected = Connect(error);
  // m_started becomes true only after a first connection succeeds; Disconnect, Reconnect and every
  // call check it.
  m_started.store(connected);
  return connected;
}

bool VFullTextIndexClient::Connect(std::string& error) {
  // Held for the whole connect, so two threads that find no service do not both open one: the
  // second waits, then returns true at the check below.
  std::scoped_lock connecting(m_connectMutex);
  Factory factory;
  {
    std::scoped_lock lock(m_serviceMutex);
    if (m_service) return true;
    // The factory is copied so that it runs without m_serviceMutex, which leaves Service and
    // IsConnected free while an index opens.
    factory = m_factory;
  }
  if (!factory) return false;
  std::shared_ptr<IFullTextIndex> service = factory(error);
  if (!service) return false;
  std::scoped_lock lock(m_serviceMutex);
  m_service = std::move(service);
  // Counts services the factory opened, not calls of Connect.
  ++m_connections;
  return true;
}

uint64_t VFullTextIndexClient::GetConnectionCount() {
  std::scoped_lock lock(m_serviceMutex);
  return m_connections;
}

bool VFullTextIndexClient::EnsureConnected(std::string& error) {
  return IsConnected() || Connect(error);
}

void VFullTextIndexClient::Disconnect() {
  if (!m_started.load()) return;
  std::shared_ptr<IFullTextIndex> released;
  {
    std::scoped_lock lock(m_serviceMutex);
    released.swap(m_service);
  }
  // `released` goes here: the service closes unless a call still holds it.
}

bool VFullTextIndexClient::Reconnect(std::string& error) {
  if (!m_started.load()) return false;
  Disconnect();
  Pause(kPauseMs);
  return Connect(error);
}

bool VFullTextIndexClient::CallWithRetry(const char* name, const Call& call, ErrorOn errorOn, int32_t& status,
                                         std::string& error) {
  if (!m_started.load()) return false;
  if (!EnsureConnected(error)) return false;
  std::string message;
  bool called = false;
  {
    std::shared_ptr<IFullTextIndex> service = Service();
    if (!service) return false;
    // `calls` counts attempts: a service that is busy every time is called kMaxBusyCalls times
    // with one pause fewer, and `status` then stays kBusy.
    for (int calls = 1;; ++calls) {
      message.clear();
      called = call(*service, status, message);
      if (!called || status != IFullTextIndex::kBusy || calls >= kMaxBusyCalls) break;
      Pause(kPauseMs);
    }
  }  // the reference is dropped before a reconnection, so the old service can close
  // Only a call that failed outright leads to Reinitialize; one that answered busy or failed does
  // not. The repeated call is made once, without the busy loop, and its status is judged below.
  if (!called) {
    error = FailedText(name, message);
    std::string reconnectError;
    if (!Reinitialize(reconnectError)) {
      error += kReconnectFailed + reconnectError;
      return false;
    }
    std::shared_ptr<IFullTextIndex> service = Service();
    message.clear();
    if (!service || !call(*service, status, message)) {
      error += RepeatedText(name, message);
      return false;
    }
  }
  // NotDone sets `error` for any status but kDone, while Failed sets it only for kFailed, so
  // RemoveID can return false with `error` untouched when the status is neither.
  const bool setError =
      errorOn == ErrorOn::NotDone ? status != IFullTextIndex::kDone : status == IFullTextIndex::kFailed;
  if (setError) error = FailedText(name, message);
  return status == IFullTextIndex::kDone;
}

bool VFullTextIndexClient::CallOnce(const char* name, const Call& call, std::string& error) {
  if (!m_started.load()) return false;
  if (!EnsureConnected(error)) return false;
  int32_t status = IFullTextIndex::kFailed;
  std::string message;
  bool called = false;
  {
    std::shared_ptr<IFullTextIndex> service = Service();
    if (!service) return false;
    called = call(*service, status, message);
  }
  // Unlike CallWithRetry, the call is not repeated after reinitializing: the result is false
  // either way, with the reconnection's error appended when that failed too.
  if (!called) {
    error = FailedText(name, message);
    std::string reconnectError;
    if (!Reinitialize(reconnectError)) error += kReconnectFailed + reconnectError;
    return false;
  }
  if (status == IFullTextIndex::kFailed) error = FailedText(name, message);
  return status == IFullTextIndex::kDone;
}

bool VFullTextIndexClient::IndexText(const std::string& text, const std::string& key, std::string& error) {
  int32_t status = IFullTextIndex::kFailed;
  return CallWithRetry(
      "IndexText", [&](IFullTextIndex& s, int32_t& st, std::string& m) { return s.IndexText(text, key, st, m); },
      ErrorOn::NotDone, status, error);
}

std::unique_ptr<IFullTextIndex::TextPreparer> VFullTextIndexClient::MakePreparer() {
  std::shared_ptr<IFullTextIndex> service = Service();
  return service ? service->MakePreparer() : nullptr;
}

bool VFullTextIndexClient::IndexPrepared(const IFullTextIndex::PreparedText& prepared, std::string& error) {
  int32_t status = IFullTextIndex::kFailed;
  return CallWithRetry(
      "IndexText", [&](IFullTextIndex& s, int32_t& st, std::string& m) { return s.IndexPrepared(prepared, st, m); },
      ErrorOn::NotDone, status, error);
}

bool VFullTextIndexClient::RemoveID(const std::string& key, std::string& error) {
  int32_t status = IFullTextIndex::kFailed;
  return CallWithRetry(
      "RemoveID", [&](IFullTextIndex& s, int32_t& st, std::string& m) { return s.RemoveID(key, st, m); },
      ErrorOn::Failed, status, error);
}

bool VFullTextIndexClient::SearchWord(const std::string& query, std::vector<FullTextHit>& hits, int32_t maxHits,
                                      std::string& error) {
  std::vector<FullTextHit> found;
  int32_t count = 0;
  int32_t status = IFullTextIndex::kFailed;
  const bool done = CallWithRetry(
      "SearchWord",
      [&](IFullTextIndex& s, int32_t& st, std::string& m) { return s.SearchWord(query, maxHits, found, count, st, m); },
      ErrorOn::NotDone, status, error);
  // Hits are appended, not replaced, and even a final busy status keeps what came back. Example:
  // count 12, maxHits 10 and 8 hits found append 8.
  if (status != IFullTextIndex::kFailed && maxHits > 0) {
    const size_t take = std::min({static_cast<size_t>(std::max(count, 0)), static_cast<size_t>(maxHits), found.size()});
    hits.insert(hits.end(), found.begin(), found.begin() + static_cast<long>(take));
  }
  return done;
}

bool VFullTextIndexClient::SearchFiltered(const std::string& query, int32_t maxHits, int32_t wanted,
                                          const IFullTextIndex::HitFilter& keep, std::vector<FullTextHit>& kept,
                                          int32_t& walked, std::string& error) {
  return SearchFilteredAhead(query, maxHits, wanted, {}, keep, kept, walked, error);
}

bool VFullTextIndexClient::SearchFilteredAhead(const std::string& query, int32_t maxHits, int32_t wanted,
                                               const IFullTextIndex::HitsAhead& ahead,
                                               const IFullTextIndex::HitFilter& keep, std::vector<FullTextHit>& kept,
                                               int32_t& walked, std::string& error) {
  int32_t status = IFullTextIndex::kFailed;
  const bool done = CallWithRetry(
      "SearchWord",
      [&](IFullTextIndex& s, int32_t& st, std::string& m) {
        return s.SearchFilteredAhead(query, maxHits, wanted, ahead, keep, kept, walked, st, m);
      },
      ErrorOn::NotDone, status, error);
  // On failure the outputs are reset, so a caller never sees a partial filtered result.
  if (!done) {
    kept.clear();
    walked = 0;
  }
  return done;
}

bool VFullTextIndexClient::HitPositions(const std::string& query, std::vector<FullTextHit>& hits, std::string& error) {
  int32_t status = IFullTextIndex::kFailed;
  const bool done = CallWithRetry(
      "SearchWord", [&](IFullTextIndex& s, int32_t& st, std::string& m) { return s.HitPositions(query, hits, st, m); },
      ErrorOn::NotDone, status, error);
  // kPositionLater never reaches callers; it becomes kNoPosition. Errors from this call are named
  // SearchWord.
  for (FullTextHit& hit : hits)
    if (hit.Position == FullTextHit::kPositionLater) hit.Position = FullTextHit::kNoPosition;
  return done;
}

bool VFullTextIndexClient::ClearDataBase(std::string& error) {
  return CallOnce(
      "ClearDataBase", [](IFullTextIndex& s, int32_t& st, std::string& m) { return s.ClearDataBase(st, m); }, error);
}

bool VFullTextIndexClient::ReloadODBC(std::string& error) {
  return CallOnce(
      "ReloadODBC", [](IFullTextIndex& s, int32_t& st, std::string& m) { return s.ReloadODBC(st, m); }, error);
}

bool VFullTextIndexClient::Commit(std::string& error) {
  return CallOnce(
      "Commit", [](IFullTextIndex& s, int32_t& st, std::string& m) { return s.Commit(st, m); }, error);
}
