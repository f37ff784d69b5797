#include "db/VDB.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "base/ErrorCodes.h"
#include "db/MyDBException.h"
#include "base/ErrorText.h"
#include "platform/VSystemThread.h"
#include "base/VEventHandler.h"
#include "base/VLogRecord.h"
#include "base/VRegKey.h"

namespace {

const std::string kSqlSettingsArea = std::string(kServerRegistryRoot) + "SQL";

struct PoolSettings {
  bool dynamic = true;
  uint32_t minConnections = 5;
  uint32_t minPercent = 30;
  uint32_t maxPercent = 70;
  uint32_t interval = 5;
};

// Read again at every use, so a changed value takes effect without a restart.
PoolSettings ReadPoolSettings() {
  PoolSettings s;
  VRegKey key(kSqlSettingsArea);
  key.GetBool("useDynamicalPoolManagement", s.dynamic, true);
  key.GetDWORD("minConnectionCount", s.minConnections, 5u);
  key.GetDWORD("minPoolPercent", s.minPercent, 30u);
  key.GetDWORD("maxPoolPercent", s.maxPercent, 70u);
  key.GetDWORD("checkPoolInterval", s.interval, 5u);
  return s;
}

// The floor of the pool: the smaller of minConnectionCount and the limit,
// compared unsigned (a negative limit counts as huge).
long PoolFloor(uint32_t minConnections, long limit) {
  return static_cast<uint32_t>(limit) < minConnections ? limit : static_cast<long>(minConnections);
}

std::string Format(const char* fmt, long a, long b, long c) {
  char buf[512];
  snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

VEventHandler g_DefaultHandler;

}  // namespace

const char* const VDB::kUnreachableText =
    "База данных недоступна: команды отклоняются, соединения будут открыты вновь, как только она ответит.";
const char* const VDB::kBackText = "База данных снова доступна, соединения с ней восстановлены.";

VDB::VDB() {
  m_pool.SetDropListener([this] { WakeWatcher(); });
}

VDB::~VDB() {
  {
    std::scoped_lock lock(m_watchLock);
    m_bStopWatch = true;
  }
  m_watchWake.notify_all();
  if (m_watcher.joinable()) m_watcher.join();
  Done();
}

VEventHandler& VDB::Reporter() {
  VEventHandler* h = m_pHandler.load();
  return h ? *h : g_DefaultHandler;
}

void VDB::SetEventHandler(VEventHandler* handler) {
  m_pHandler.store(handler);
}

void VDB::SetClock(VDBConnectionPool::Clock clock) {
  m_pool.SetClock(std::move(clock));
}

void VDB::WakeWatcher() {
  {
    std::scoped_lock lock(m_watchLock);
    m_bTrimDue = true;
  }
  m_watchWake.notify_all();
}

void VDB::StartPoolWatcher() {
  std::scoped_lock lock(m_watchLock);
  if (m_watcher.joinable() || m_bStopWatch) return;
  try {
    m_watcher = std::thread([this] { PoolWatchThread(); });
  } catch (const std::system_error&) {
    Reporter().Show("Ошибка создания следящего потока для менеджера соединений с базой данных!");
  }
}

bool VDB::Connect(const char* user, const char* password, const char* source, bool useDsn, long limit,
                  std::string* error) {
  {
    std::scoped_lock lock(m_configLock);
    m_strUser = user ? user : "";
    m_strPassword = password ? password : "";
    m_strSource = source ? source : "";
  }
  m_bDataSource = useDsn;
  m_nLimit = limit;
  StartPoolWatcher();
  return Init(error);
}

namespace {
// A journal started over is cut back to the checkpointer's bound by the
// first writer after the restart.
void RunJournalSizeLimit(VDBConnection& c, uint64_t limit) {
  const std::string pragma =
      "PRAGMA journal_size_limit=" +
      std::to_string(std::min<uint64_t>(limit, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
  c.RunPragma(pragma.c_str());
}
}  // namespace

std::unique_ptr<VDBConnection> VDB::OpenConnection() {
  std::string user, password, source;
  {
    std::scoped_lock lock(m_configLock);
    user = m_strUser;
    password = m_strPassword;
    source = m_strSource;
  }
  if (!m_bDataSource) {
    auto c = std::make_unique<VDBConnection>(nullptr, nullptr, &m_pool, source.c_str(), kDBKindFile);
    // The checkpointer copies the journal: a commit never does it while
    // holding the writers' turn.
    if (m_bBackgroundCheckpoints) c->RunPragma("PRAGMA wal_autocheckpoint=0");
    RunJournalSizeLimit(*c, m_checkpointer.GetWalLimit());
    return c;
  }
  return std::make_unique<VDBConnection>(user.c_str(), password.c_str(), &m_pool, source.c_str(), kDBKindDataSource);
}

std::unique_ptr<VDBConnection> VDB::OpenReporting() {
  std::unique_ptr<VDBConnection> c;
  try {
    c = OpenConnection();
  } catch (const MyDBException& e) {
    NoteUnreachable(e.GetMessage());
    throw;
  }
  NoteReachable();
  return c;
}

void VDB::NoteUnreachable(const std::string& error) {
  {
    std::scoped_lock lock(m_reachLock);
    m_strConnectError = error;
    m_lastFailedConnect = std::chrono::steady_clock::now();
  }
  if (m_bUnreachable.exchange(true)) return;  // said already
  Reporter().Show(kUnreachableText);
  Reporter().HandleEvent(VLogRecord(LOG_ERROR, kUnreachableText, ERR_DATABASE, error.c_str()));
}

void VDB::NoteReachable() {
  if (!m_bUnreachable.exchange(false)) return;
  Reporter().Show(kBackText);
  Reporter().HandleEvent(VLogRecord(LOG_INFORMATION, kBackText, ERR_DATABASE));
}

std::string VDB::NoConnectionText() {
  if (m_bUnreachable) {
    std::scoped_lock lock(m_reachLock);
    if (!m_strConnectError.empty()) return m_strConnectError;
  }
  return "Нет соединения с базой данных.";
}

bool VDB::Init(std::string* error) {
  if (m_nLimit.load() == 0) m_nLimit = 100;
  // A start opens everything anew: what an earlier start left open (a
  // start-up attempt that failed after connecting) is closed first, so a
  // retry never adds a second set of connections to the pool.
  Done();
  try {
    if (!m_bDataSource) {
      // The first connection proves the file can be used; the rest are opened
      // as threads need them.
      auto c = OpenConnection();
      std::string source;
      {
        std::scoped_lock lock(m_configLock);
        source = m_strSource;
      }
      // Without the checkpointer SQLite's own copy at commit stays on.
      if (m_checkpointer.Start(source)) {
        m_bBackgroundCheckpoints = true;
        c->RunPragma("PRAGMA wal_autocheckpoint=0");
      }
      RunJournalSizeLimit(*c, m_checkpointer.GetWalLimit());
      m_pool.Add(c);
      m_bStarted = true;
      return true;
    }
    // A first connection proves the data source answers; it is not pooled.
    OpenConnection().reset();
    PoolSettings s = ReadPoolSettings();
    long count = m_nLimit.load();
    long minimum = static_cast<int32_t>(s.minConnections);  // compared signed
    if (s.dynamic && minimum < count) count = minimum;
    for (long i = 0; i < count; ++i) {
      auto c = OpenConnection();
      if (!m_pool.Add(c)) break;  // refused: `c` is closed here
    }
    m_bStarted = true;
    NoteReachable();
    return true;
  } catch (const MyDBException& e) {
    Reporter().Show("SQL exception in VDB::Init: " + e.GetMessage());
    if (error) *error = e.GetMessage();
    Reporter().HandleEvent(VLogRecord(LOG_EXCEPTION, e.GetMessage().c_str(), ERR_DATABASE, e.GetStatement().c_str(), VLOG_HERE));
    // A retry of the start opens everything anew: nothing of this attempt
    // stays open.
    Done();
    return false;
  }
}

void VDB::Done() {
  m_bStarted = false;
  // Stopped first; the last connection that closes copies what is left.
  m_bBackgroundCheckpoints = false;
  m_checkpointer.Stop();
  m_pool.DestroyAll();
}

bool VDB::RetryDue() {
  if (!m_bUnreachable) return true;
  std::scoped_lock lock(m_reachLock);
  return std::chrono::steady_clock::now() - m_lastFailedConnect >= std::chrono::milliseconds(kRetryPauseMs);
}

VDBConnection* VDB::OpenOwedConnection(long& key) {
  if (!m_bDataSource || !m_bStarted) return nullptr;
  // A database that did not answer a moment ago is asked by one caller at
  // a time; one that answers, by a few at once.
  const long bound = m_bUnreachable ? 1 : kParallelOpens;
  long opening = m_nOpening.load();
  do {
    if (opening >= bound) return nullptr;
  } while (!m_nOpening.compare_exchange_weak(opening, opening + 1));
  struct Leave {
    std::atomic<long>& n;
    ~Leave() { n.fetch_sub(1); }
  } leave{m_nOpening};
  if (!m_pool.ClaimOwed()) return nullptr;
  // A growth that ran while the sessions were lost may have filled the
  // pool: it never passes the limit, the openings in flight counted, and
  // the owed connection is forgiven.
  const long limit = m_nLimit.load();
  if (limit > 0 && m_pool.GetCount() + m_nOpening.load() > limit) return nullptr;
  if (!RetryDue()) {
    // The callers fail at once with its error meanwhile.
    m_pool.ReturnOwed();
    throw MyDBException(NoConnectionText(), std::string());
  }
  std::unique_ptr<VDBConnection> c;
  try {
    c = OpenReporting();
  } catch (const MyDBException&) {
    // Said once (NoteUnreachable); a later caller tries again.
    m_pool.ReturnOwed();
    throw;
  }
  VDBConnection* lent = nullptr;
  // A Done meanwhile: the connection is closed here and nothing is owed.
  if (!m_bStarted) return nullptr;
  if (!m_pool.AddLent(c, lent, key)) {
    m_pool.ReturnOwed();
    return nullptr;
  }
  return lent;
}

long VDB::PoolTarget() {
  const PoolSettings s = ReadPoolSettings();
  const long limit = m_nLimit.load();
  return s.dynamic ? PoolFloor(s.minConnections, limit) : limit;
}

bool VDB::TrimPool() {
  if (!m_bDataSource) return false;
  const long target = PoolTarget();
  while (m_bStarted && m_pool.GetCount() + m_nOpening.load() < target) {
    long key = 0;
    VDBConnection* c = nullptr;
    try {
      c = OpenOwedConnection(key);
    } catch (const MyDBException&) {
      break;  // tried again at the next trim, or by a caller
    }
    if (c == nullptr) break;
    c->Release();
  }
  if (ReadPoolSettings().dynamic) m_pool.RemoveUnneeded(m_pool.Now() - kIdleCloseMs, target);
  return true;
}

bool VDB::GrowFilePool() {
  std::scoped_lock lock(m_growLock);
  long size = m_nFilePoolSize.load();
  const long limit = m_nLimit.load();
  if (limit > 0 && limit < size) size = limit;
  if (!m_bStarted || m_pool.GetCount() >= size) return false;
  try {
    auto c = OpenConnection();
    return m_pool.Add(c);
  } catch (const MyDBException& e) {
    // The connections already open go on serving; the failure is reported.
    Reporter().HandleEvent(VLogRecord(LOG_EXCEPTION, e.GetMessage().c_str(), ERR_DATABASE, e.GetStatement().c_str(), VLOG_HERE));
    return false;
  }
}

namespace {

// The calling thread's id, asked of the kernel once per thread: every
// statement on a database file asks for it (a system call each time costs a
// cold record load several per cent).
uint64_t ThisThread() {
  thread_local const uint64_t id = VSystemThread::CurrentId();
  return id;
}

}  // namespace

VDBConnection* VDB::GetFileConnection() {
  const uint64_t self = ThisThread();
  VDBConnection* c = nullptr;
  long key = 0;
  for (;;) {
    if (!m_bStarted) throw MyDBException("Нет соединения с базой данных.", nullptr);
    // A pool emptied by dropped connections opens a fresh one first.
    if (m_pool.GetCount() == 0 && !GrowFilePool()) throw MyDBException("Нет соединения с базой данных.", nullptr);
    if (m_pool.AcquireForThread(self, c, key, 0)) return c;
    if (GrowFilePool()) continue;
    // Every connection is lent: wait for one to come back (in short steps,
    // so that a Done meanwhile is seen).
    if (m_pool.AcquireForThread(self, c, key, 100)) return c;
  }
}

VDBConnection* VDB::GetConnection() {
  if (!m_bDataSource) return GetFileConnection();
  m_nWaiting.fetch_add(1);
  struct Leave {
    std::atomic<long>& n;
    ~Leave() { n.fetch_sub(1); }
  } leave{m_nWaiting};
  long tries = 0;
  VDBConnection* c = nullptr;
  long key = 0;
  for (;;) {
    if (m_pool.Acquire(c, key)) break;
    // A connection dropped with a lost session: this caller opens one for
    // itself instead of waiting for others to open them all.
    if ((c = OpenOwedConnection(key)) != nullptr) break;
    if (m_pool.GetOwed() > 0 || m_nOpening.load() > 0) {
      // Others are opening the owed ones: the pool does not grow meanwhile,
      // one of theirs or a busy one comes back soon. While the database
      // does not answer the callers fail at once with its error.
      if (!m_bStarted || m_bUnreachable) throw MyDBException(NoConnectionText(), std::string());
      if (m_pool.AcquireForThread(0, c, key, kOpeningWaitMs)) break;
      continue;
    }
    // No connection at all and none owed: Done ran, or the start failed; an
    // empty pool never grows by percentage, so waiting would never end.
    if (m_pool.GetCount() == 0) throw MyDBException(NoConnectionText(), std::string());
    ++tries;
    m_nFailedAttempts.fetch_add(1);
    if (tries > 1000 && tries % 1000 == 0) {
      Reporter().Show(Format("Попытка № %ld получить ODBC соединение из кеша (usedODBCs = %ld, totalODBCs = %ld)",
                             tries, m_pool.GetBusyCount(), m_pool.GetCount()));
    }
    long before = m_pool.GetCount();
    GrowOnDemand();
    if (m_pool.GetBusyCount() == m_nLimit.load() || m_pool.GetCount() <= before) {
      VSystemThread::SleepMs(static_cast<uint32_t>(tries / 1000 + 100));
    }
  }
  if (tries > 1000) {
    Reporter().Show(Format("Увеличьте размер пула сессий MS SQL. (count=%ld)  (usedODBCs = %ld, totalODBCs = %ld)",
                           tries, m_pool.GetBusyCount(), m_pool.GetCount()));
    Reporter().HandleEvent(VLogRecord(LOG_QUIET, GetErrorText(ERR_CONNECTION_POOL).c_str(), ERR_CONNECTION_POOL));
  }
  TakeBusySample();
  return c;
}

long VDB::GetConnectionCount() {
  return m_pool.GetCount();
}

long VDB::GetBusyConnectionCount() {
  return m_pool.GetBusyCount();
}

void VDB::TakeBusySample() {
  long total = m_pool.GetCount();
  if (total == 0) return;
  long busy = m_pool.GetBusyCount();
  m_nBusySum.fetch_add((busy * 100 + total / 2) / total);  // rounded like MulDiv
  m_nBusySamples.fetch_add(1);
}

bool VDB::GrowOnDemand() {
  if (!m_bDataSource) return false;
  PoolSettings s = ReadPoolSettings();
  if (!s.dynamic || m_nFailedAttempts.load() == 0) return false;
  long n = m_pool.GetCount();
  long percent = n == 0 ? 0 : m_nWaiting.load() * 200 / n + 50;
  if (IncreasePool(percent)) {
    m_nFailedAttempts = 0;
    return true;
  }
  return false;
}

bool VDB::IncreasePool(long percent) {
  // While the database does not answer, the owed connections are opened
  // again first (OpenOwedConnection); growing would only wait for the same
  // refusal.
  if (!m_bDataSource || m_bUnreachable) return false;
  std::scoped_lock lock(m_resizeLock);
  if (percent < -99) percent = -90;
  if (percent > 100) percent = 100;
  PoolSettings s = ReadPoolSettings();
  long limit = m_nLimit.load();
  long floor = PoolFloor(s.minConnections, limit);
  // Owed connections count as held: they are opened as callers need them.
  const long owed = m_pool.GetOwed();
  long n = m_pool.GetCount() + owed;
  if (n == 0) return false;
  long d = percent * n / 100;
  if (d == 0) return true;
  if (d > 0) {
    // The pool does not grow past what it held before a fault while it
    // owes connections: the owed ones are its room.
    if (owed > 0) return true;
    if (limit - n < d) d = limit - n;
    if (d <= 0) return true;
    try {
      // Connections lost meanwhile are owed, and opened by others: the
      // growth stops where the pool would pass the limit.
      for (long i = 0; i < d && m_pool.GetCount() + m_pool.GetOwed() + m_nOpening.load() < limit; ++i) {
        auto c = OpenConnection();
        if (!m_pool.Add(c)) return false;
      }
    } catch (const MyDBException& e) {
      Reporter().Show("SQL exception in VDB::IncreasePool: " + e.GetMessage());
      Reporter().HandleEvent(VLogRecord(LOG_EXCEPTION, e.GetMessage().c_str(), ERR_DATABASE, e.GetStatement().c_str(), VLOG_HERE));
      return false;
    }
    return true;
  }
  long count = -d < n - floor ? -d : n - floor;
  if (count > 0) count -= m_pool.ForgiveOwed(count);
  if (count > 0) m_pool.RemoveIdle(count);
  return true;
}

bool VDB::CheckPool() {
  if (!m_bDataSource) return false;
  PoolSettings s = ReadPoolSettings();
  if (!s.dynamic) return false;
  long floor = PoolFloor(s.minConnections, m_nLimit.load());
  long n = m_pool.GetCount() + m_pool.GetOwed();
  long samples = m_nBusySamples.load();
  long average = samples != 0 ? m_nBusySum.load() / samples : 50;
  uint32_t middle = (s.minPercent + s.maxPercent) / 2;
  if (middle == 0) middle = 50;
  long target = average * n / static_cast<long>(middle);
  if (target < floor) target = floor;
  long change = n == 0 ? 10 : (target - n) * 100 / n;
  if (change != 0) {
    if (average < static_cast<long>(s.minPercent) || average > static_cast<long>(s.maxPercent)) {
      IncreasePool(change);
    } else if (m_nFailedAttempts.load() != 0) {
      IncreasePool(100);
    }
  }
  m_nFailedAttempts = 0;
  m_nBusySum = 0;
  m_nBusySamples = 0;
  TakeBusySample();
  return true;
}

VDB::Statistics VDB::GetStatistics() const {
  return Statistics{m_nFailedAttempts.load(), m_nBusySum.load(), m_nBusySamples.load()};
}

void VDB::SetStatistics(const Statistics& s) {
  m_nFailedAttempts = s.failedAttempts;
  m_nBusySum = s.busyPercentSum;
  m_nBusySamples = s.busySamples;
}

void VDB::PoolWatchThread() {
  VSystemThread::SetCurrentPriority(VThreadPriority::Lowest);
  auto nextCheck = std::chrono::steady_clock::now();  // the first check at once
  std::unique_lock lock(m_watchLock);
  while (!m_bStopWatch) {
    m_bTrimDue = false;
    lock.unlock();
    if (m_bDataSource && m_bStarted) TrimPool();
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextCheck) {
      PoolSettings s = ReadPoolSettings();
      CheckPool();
      // An interval of 0 would spin: the watcher checks at most once a second.
      nextCheck = now + (s.interval == 0 ? std::chrono::milliseconds(1000)
                                         : std::chrono::milliseconds(static_cast<int64_t>(s.interval) * 60000));
    }
    lock.lock();
    // Woken early by a drop, to open the owed connections up to the floor.
    const auto wake = std::min(nextCheck, std::chrono::steady_clock::now() + std::chrono::milliseconds(kTrimIntervalMs));
    m_watchWake.wait_until(lock, wake, [this] { return m_bStopWatch || m_bTrimDue; });
  }
}
