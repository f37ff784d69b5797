// VFullTextIndexClient: the server's one connection to the full-text index
// service (IFullTextIndex; normally the embedded index VXapianIndex in the
// folder the indexing settings name). It wraps each operation with waits
// while the service is busy, one reconnection after a failed call, and the
// error texts its callers log.
//
// Started only by the indexing thread (Start); until then, and for the rest
// of the run when the first connection failed, every operation returns false
// at once and leaves the error text as it was, so full-text search finds
// nothing while indexing is disabled. A started client that lost its
// connection connects again at its next operation.
//
// Operations: IndexText, RemoveID and SearchWord retry a busy service up to
// 20 calls with a pause between them (10 s), and after a failed call
// reconnect (Disconnect, a pause, Connect) and call once more; ClearDataBase,
// ReloadODBC and Commit call once and reconnect after a failure, without
// repeating the call (a repeated Commit on a new connection would report
// changes as kept that the old one lost). Changes become visible to searches
// and durable at Commit. Every failure is a false result with the error text
// filled; nothing throws.
//
// Thread rules: any thread, at once. Connect is serialised by
// m_connectMutex. Each call holds its own reference to the service, so a
// Disconnect on another thread (the server's stop) drops only the client's
// own reference; the service closes when its last call has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "text/FullTextHit.h"
#include "text/IFullTextIndex.h"

class VFullTextIndexClient {
 public:
  // Makes the service object (false result: null, with the error set).
  using Factory = std::function<std::shared_ptr<IFullTextIndex>(std::string& error)>;

  VFullTextIndexClient() = default;
  ~VFullTextIndexClient() { Disconnect(); }
  VFullTextIndexClient(const VFullTextIndexClient&) = delete;
  VFullTextIndexClient& operator=(const VFullTextIndexClient&) = delete;

  // The embedded index in `folder`.
  static Factory XapianFolder(const std::string& folder);

  // Connects with `factory`; the client counts as started when that
  // succeeded. Returns the result.
  bool Start(Factory factory, std::string& error);
  bool Start(const std::string& folder, std::string& error) { return Start(XapianFolder(folder), error); }
  // Connects when no connection is held; true when one is held afterwards.
  bool Connect(std::string& error);
  bool EnsureConnected(std::string& error);
  // Drops the client's connection (nothing when not started).
  void Disconnect();
  // False when not started; else Disconnect, a pause, Connect.
  bool Reconnect(std::string& error);
  bool Reinitialize(std::string& error) { return Reconnect(error); }

  bool IndexText(const std::string& text, const std::string& key, std::string& error);
  // A preparer of the connected service (IFullTextIndex::TextPreparer);
  // null while none is connected.
  std::unique_ptr<IFullTextIndex::TextPreparer> MakePreparer();
  // IndexText of a prepared text, with the same retries.
  bool IndexPrepared(const IFullTextIndex::PreparedText& prepared, std::string& error);
  // Appends at most maxHits hits to `hits`, best first.
  bool SearchWord(const std::string& query, std::vector<FullTextHit>& hits, int32_t maxHits, std::string& error);
  // The hits of SearchWord walked best first through `keep` until `wanted`
  // are kept (IFullTextIndex::SearchFiltered): `kept` (cleared first) and
  // `walked` hold what the walk of the last call found, nothing after a
  // failure.
  bool SearchFiltered(const std::string& query, int32_t maxHits, int32_t wanted, const IFullTextIndex::HitFilter& keep,
                      std::vector<FullTextHit>& kept, int32_t& walked, std::string& error);
  // The same walk, each run of hits handed to `ahead` first
  // (IFullTextIndex::SearchFilteredAhead).
  bool SearchFilteredAhead(const std::string& query, int32_t maxHits, int32_t wanted,
                           const IFullTextIndex::HitsAhead& ahead, const IFullTextIndex::HitFilter& keep,
                           std::vector<FullTextHit>& kept, int32_t& walked, std::string& error);
  // Looks up the positions a walk left for later
  // (IFullTextIndex::HitPositions); afterwards no hit is left for later:
  // after a failure those hits have no position (kNoPosition).
  bool HitPositions(const std::string& query, std::vector<FullTextHit>& hits, std::string& error);
  bool RemoveID(const std::string& key, std::string& error);
  bool ClearDataBase(std::string& error);
  bool ReloadODBC(std::string& error);
  bool Commit(std::string& error);

  bool IsStarted() const { return m_started.load(); }
  bool IsConnected();
  // How many connections were made so far. A caller that commits changes
  // made by several calls compares it before and after: changes made on a
  // connection that has since been replaced may be lost, however the commit
  // on the new one went.
  uint64_t GetConnectionCount();

  // The pause while busy and before a reconnection (10,000 ms); tests
  // shorten it or count the pauses.
  void SetPause(std::function<void(uint32_t ms)> pause);
  static constexpr uint32_t kPauseMs = 10000;
  static constexpr int kMaxBusyCalls = 20;

 private:
  // One call of an operation on `service`: false for a failed call.
  using Call = std::function<bool(IFullTextIndex& service, int32_t& status, std::string& message)>;
  // Which statuses set the error text after the last call.
  enum class ErrorOn { NotDone, Failed };

  std::shared_ptr<IFullTextIndex> Service();
  bool CallWithRetry(const char* name, const Call& call, ErrorOn errorOn, int32_t& status, std::string& error);
  bool CallOnce(const char* name, const Call& call, std::string& error);
  void Pause(uint32_t ms);

  std::mutex m_connectMutex;  // serialises Connect
  std::mutex m_serviceMutex;  // guards m_service, m_factory and m_connections (held only briefly)
  std::shared_ptr<IFullTextIndex> m_service;
  Factory m_factory;
  uint64_t m_connections = 0;  // guarded by m_serviceMutex
  std::atomic<bool> m_started{false};
  std::mutex m_pauseMutex;
  std::function<void(uint32_t)> m_pause;  // guarded by m_pauseMutex; empty: sleep
};
