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

VDB::VDB() = default;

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

void VDB::ReplaceDroppedConnections(bool wait) {
  // File mode opens connections as threads need them; a data source keeps
  // its count: each connection dropped as doubtful is opened anew.
  std::unique_lock turn(m_reconnectLock, std::defer_lock);
  if (wait) {
    turn.lock();
  } else if (!turn.try_lock()) {
    return;  // another caller is opening them
  }
  long n = m_pool.TakeDropped();
  if (n <= 0) return;
  if (m_bUnreachable) {
    // A database that did not answer a moment ago is not asked again by
    // every caller: they fail at once with its error meanwhile.
    std::scoped_lock lock(m_reachLock);
    if (std::chrono::steady_clock::now() - m_lastFailedConnect < std::chrono::milliseconds(kRetryPauseMs)) {
      m_pool.ReturnDropped(n);
      return;
    }
  }
  // The pool may have grown meanwhile (GrowOnDemand, the watcher): the
  // replacements stop at the limit, and the growth waits for them.
  std::scoped_lock sizing(m_resizeLock);
  const long limit = m_nLimit.load();
  for (; n > 0 && m_bStarted && (limit <= 0 || m_pool.GetCount() < limit); --n) {
    std::unique_ptr<VDBConnection> c;
    try {
      c = OpenReporting();
    } catch (const MyDBException&) {
      // Tried again by a later caller; said once (NoteUnreachable).
      m_pool.ReturnDropped(n);
      return;
    }
    m_pool.Add(c);
  }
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
  ReplaceDroppedConnections();
  m_nWaiting.fetch_add(1);
  struct Leave {
    std::atomic<long>& n;
    ~Leave() { n.fetch_sub(1); }
  } leave{m_nWaiting};
  long tries = 0;
  VDBConnection* c = nullptr;
  long key = 0;
  constexpr int kEmptyPoolWaits = 5;
  int waited = 0;
  while (!m_pool.Acquire(c, key)) {
    if (m_pool.GetCount() == 0) {
      // Every connection was dropped (the database went away, or its
      // sessions were ended). A caller opening them again right now is
      // waited for, a few times, since the ones it opened may be lost again
      // before this caller gets one, unless the database is known not to
      // answer; an empty pool never grows by percentage, so waiting without
      // a bound would never end.
      if (waited < kEmptyPoolWaits && m_bStarted && !m_bUnreachable) {
        ++waited;
        ReplaceDroppedConnections(true);
        continue;
      }
      throw MyDBException(NoConnectionText(), std::string());
    }
    ++tries;
    m_nFailedAttempts.fetch_add(1);
    if (tries > 1000 && tries % 1000 == 0) {
      Reporter().Show(Format("Попытка № %ld получить ODBC соединение из кеша (usedODBCs = %ld, totalODBCs = %ld)",
                             tries, m_pool.GetBusyCount(), m_pool.GetCount()));
    }
    ReplaceDroppedConnections();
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
  // While the database does not answer, the dropped connections are opened
  // again first (ReplaceDroppedConnections); growing would only wait for
  // the same refusal.
  if (!m_bDataSource || m_bUnreachable) return false;
  std::scoped_lock lock(m_resizeLock);
  if (percent < -99) percent = -90;
  if (percent > 100) percent = 100;
  PoolSettings s = ReadPoolSettings();
  long limit = m_nLimit.load();
  long floor = PoolFloor(s.minConnections, limit);
  long n = m_pool.GetCount();
  if (n == 0) return false;
  long d = percent * n / 100;
  if (d == 0) return true;
  if (d > 0) {
    if (limit - n < d) d = limit - n;
    if (d <= 0) return true;
    try {
      for (long i = 0; i < d; ++i) {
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
  if (count > 0) m_pool.RemoveIdle(count);
  return true;
}

bool VDB::CheckPool() {
  if (!m_bDataSource) return false;
  PoolSettings s = ReadPoolSettings();
  if (!s.dynamic) return false;
  long floor = PoolFloor(s.minConnections, m_nLimit.load());
  long n = m_pool.GetCount();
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
  std::unique_lock lock(m_watchLock);
  while (!m_bStopWatch) {
    lock.unlock();
    PoolSettings s = ReadPoolSettings();
    if (m_bDataSource && m_bStarted) ReplaceDroppedConnections();
    CheckPool();
    lock.lock();
    // An interval of 0 would spin: the watcher pauses at least a second.
    auto pause = s.interval == 0 ? std::chrono::milliseconds(1000)
                                 : std::chrono::milliseconds(static_cast<int64_t>(s.interval) * 60000);
    m_watchWake.wait_for(lock, pause, [this] { return m_bStopWatch; });
  }
}
