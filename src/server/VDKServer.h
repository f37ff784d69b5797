#pragma once
// The server object: owns the life of the process. The process entry creates
// it; the command line decides between service and console mode; then
// OnInit prepares what the workers need (settings, caches, database, lock
// tables, storage volumes; a storage folder missing while the archive has
// files stored in it stops the start), Run starts the workers in a fixed
// order and keeps the process alive in a one-second loop, and OnShutdown
// stops the workers within "Shutdown delay".
//
// The shutdown never leaves a worker running under what it uses: the workers
// still there after the delay are asked to end (their transports shut, their
// waits woken), and the shutdown waits for every worker's thread to return,
// up to kWorkerEndLimitMs more. Only then are the engines stopped (the
// full-text index is never closed under the indexing thread; a stop request
// that comes while workers run leaves the engines to the end of the
// shutdown). A worker that does not end within the limit (a hung call) is
// named on the console and in the log, the exit code becomes a failure, and
// AllWorkersEnded stays false: the process entry then ends the process at
// once, without destroying anything that worker may use.
//
// A server that serves nobody does not pretend to run: once every dispatcher
// that Run started has made its first attempt to listen and none listens
// (the pipe held by another server in the same folder, the port taken or
// refused, or both switched off), Run says so, logs it and stops with exit
// code 1.
//
// The steps that belong to other subsystems are virtual seams (SizeCaches,
// InitDatabase, SetLockTablesPurgeMode, LoadStorageVolumes, CreateWorker,
// SetWakeEvents, DisconnectFullTextIndex, UnloadRecognitionEngine), each
// called at its place in the order; tests override them with fakes. The
// statistics read the document caches through one more (DocumentCacheCounts).
//
// Thread rules: OnInit and Run run on the main thread. RequestStop, the
// running flag and OnShutdown may be used from any thread; two OnShutdown runs
// are serialised. The dispatchers and sessions reach the object as their
// VSessionHost.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/VFolderLock.h"
#include "platform/VSystemThread.h"
#include "server/VConsoleCommands.h"
#include "base/VEventHandler.h"
#include "server/VNTService.h"
#include "server/VServerObjects.h"
#include "session/VSessionHost.h"
#include "store/VArchiveRoots.h"
#include "store/VStoreResult.h"
#include "base/VRegKey.h"
#include "base/VServerInfo.h"
#include "wire/VServerTrafficInfo.h"
#include "base/VThreadsController.h"

class VControllableThread;

// The workers Run starts, in this order.
enum class VServerWorker { IPDispatcher, PipeDispatcher, Indexator, Recognizer, TrashCleaner, Watchdog };

class VDKServer : public VNTService, public VEventHandler, public VRegKey, public VSessionHost {
 public:
  // What the statistics need of the cache manager's document cache and
  // document-version cache (filled once document records are cached; their
  // capacities and lookups count from the start).
  struct DocumentCacheCounts {
    int32_t documentValid = 0;     // valid entries of the document cache
    int32_t documentCapacity = 0;  // its maximum number of entries
    int32_t versionValid = 0;      // the same of the document-version cache
    int32_t versionCapacity = 0;
    uint32_t hits = 0;  // lookups of the document cache that found an entry
    uint32_t lookups = 0;
  };

  VDKServer();
  ~VDKServer() override;

  // Answers a command line that needs no server: the usage (-?, /?), and
  // the usage for a switch the program does not know, with `exitCode` 1.
  // True when it answered; nothing is then made or written (no settings
  // file, no log), so it runs before a server object exists.
  static bool AnswerWithoutServer(int argc, char** argv, int& exitCode);

  bool ParseCommandLine(int argc, char** argv) override;
  void Run() override;
  bool OnInit() override;
  void OnStop() override;
  void OnPause() override {}
  void OnContinue() override {}
  void OnInterrogate() override {}
  void OnShutdown() override;
  void OnInstalled() override;

  // One console key (see VConsoleCommands).
  void HandleConsoleKey(int key);
  // Running = 0 and every worker's stop flag; the main loop then shuts down.
  void RequestStop();
  // True when no worker is registered and every worker's thread has returned
  // (their objects are gone): only then may the process objects go.
  bool AllWorkersEnded();
  // How long the shutdown waits, after the delay, for the workers it asked to
  // end before it gives them up.
  static constexpr uint32_t kWorkerEndLimitMs = 60000;
  // Starts the database (connection or pool, bootstrap, schema upgrade) and
  // sets the database-ready flag when it came up. OnInit tries it 3 times.
  virtual bool InitDatabase();

  // What the dispatchers and sessions get of the server (VSessionHost).
  VServerObjects& GetObjects() override { return m_objects; }
  VServerInfo& GetSettings() override { return m_settings; }
  VThreadsController& GetThreadsController() override { return m_threads; }
  bool IsServerRunning() override { return IsRunning() != 0; }
  const VCommandEntry* FindCommand(int32_t code) override;
  bool IsDatabaseReady() const { return m_databaseReady.load(); }
  void SetDatabaseReady() { m_databaseReady.store(true); }
  // Any thread: a dispatcher's first word on whether it serves clients.
  void ReportDispatcherState(bool serving) override;
  // Ending sessions add the bytes their connection moved.
  void AddEndedSessionTraffic(uint64_t received, uint64_t sent) override;
  uint64_t GetEndedSessionBytesReceived() const { return m_endedBytesReceived.load(); }
  uint64_t GetEndedSessionBytesSent() const { return m_endedBytesSent.load(); }
  // Any thread: fills the traffic record. The sessions are counted in one
  // walk of the thread registry under its lock, so none ends while it is
  // read; the ended sessions' totals, the SQL statement counter, the
  // document cache figures and the busy database connections are added.
  void CollectStatistics(VServerTrafficInfo& info) override;

 protected:
  // Seams of the start-up order.
  // Takes the lock of the server folder (the file "dksrv.lock" in it); false,
  // said on the console, when another server holds it, or when the file
  // cannot be made or opened (the system's reason is said: a folder this
  // user may not write is not another server's). Taken first: a second
  // server in the folder leaves the settings, database and log untouched.
  virtual bool ClaimServerFolder();
  // The PostgreSQL service ("postgresql", whose start waits for every
  // cluster of the machine) for an archive on PostgreSQL; else the default.
  std::string DefaultDependency() override;
  // The service runs as the account "Service user" (root key, default
  // "dokara"), made a system account when missing; root is refused. The
  // program files stay root's (VProgramFiles); the account is given the
  // data: the main document folder, every volume's root, the index folder,
  // the temporary and pipe folders (all made when missing, with what they
  // hold), and the files the server writes in the server folder (settings,
  // log, lock, database and its journals, the plug-in log). The server
  // folder becomes root's with the account's group, which may add files
  // but, the sticky bit set, not rename or delete root's. While the
  // settings file is one another account may change, or put another in the
  // place of (through its folder), root makes no folder it names, and a
  // folder it names (storage, index, a database folder outside the server
  // folder) that is missing or not the account's already is refused,
  // naming the step; one that is the account's is judged again, as opened,
  // when it is handed over. A settings file that could not be read (a link
  // in its place among them) refuses the install, and so does a folder
  // that holds program files and a volume path with a ".." part, which the
  // start never connects. The unit names the server folder and the data
  // folders as those the server may write, and the storage folders as
  // those whose file systems it needs. A path a unit cannot carry, or a
  // folder that cannot be given, refuses the install; a folder the unit's
  // protection hides from the service (below /home, /root, /run/user, /tmp
  // or /var/tmp) is named on the console.
  bool PrepareService(VServiceLayout& layout) override;
  // The account the service runs as, as the settings name it (read only:
  // nothing is written).
  static std::string ServiceUserName();
  // A start (or -c) by root in a server folder of the service's account (its
  // owner, or its group with the right to write, as an install leaves it)
  // would leave files there that the account cannot open, and would load
  // code and settings the account may have changed: refused, said on the
  // console with `consequence` (what is not done), before anything is read
  // or written.
  bool RootInServiceFolder(const std::string& consequence);
  // Root's -i, -u and -c: true, said on the console, when another account
  // than root may change a file the server loads code, SQL or texts from,
  // or a folder that holds one (VProgramFiles), or when a process holds
  // one open for writing or mapped writable (a descriptor taken while the
  // file was another's writes it still).
  bool ProgramFilesChangeable();
  // File mode: the database file the settings name (`file`, absolute) and
  // its folder opened as root reaches it, one part at a time from the server
  // folder (a relative path) or from "/" (`folderFd`, an O_PATH descriptor
  // the caller closes; -1 when the folder is missing, and in data-source
  // mode, where `file` is ""). False, said on the console with
  // `consequence`, errno set, when the path has a ".." part or reaches its
  // folder through a link another account could have made.
  bool ReachDatabaseFolder(const std::string& consequence, std::string& file, int& folderFd);
  // File mode: false, said on the console and logged, when the database
  // file (or a journal of it) cannot be written by this process, or its
  // folder cannot take new files (the journals); errno says why. A server
  // started so would fail every change.
  bool DatabaseWritable();
  // False, said on the console with `consequence` (what is not done), when
  // the settings file exists but could not be read, or is a link or no
  // regular file: the defaults would name another (new, empty) archive, so
  // the server does not start, nor install its service, on them.
  bool SettingsReadable(const std::string& consequence);
  // The start banner and the language check (error 1004), once: shown only
  // by a start, never by the options that only install, remove, clear or
  // print the help.
  void AnnounceStart();
  virtual void SizeCaches();
  // "Administrator password" (area "Security", default empty): while the
  // built-in Administrator's password is empty, a password given there is
  // stored in the modern form and the value is emptied again.
  void SetAdministratorPasswordFromSettings();
  // While the built-in Administrator's password is empty, says so on the
  // console (at every start).
  void WarnAboutOpenAdministrator();
  // Whether the built-in Administrator's stored password is the empty one;
  // nothing when the archive cannot say.
  std::optional<bool> AdministratorPasswordIsEmpty();
  virtual void SetLockTablesPurgeMode();
  // The main document folder and the volumes. A folder that is missing while
  // rows name files stored in it, or that the archive marked, is not made
  // anew (an unmounted volume looks like a missing folder, and files stored
  // into the empty stand-in would vanish once the volume is back): the
  // start is refused, naming the folder. A missing main folder that holds
  // no file and was never marked is made. A folder that is there must carry
  // the archive's identity; one the database recorded as marked that does
  // not is refused, and one never marked is decided by the files its rows
  // name there (VArchiveRoots); one that names another archive and none of
  // this one's files is taken only when "Share storage folders" (area
  // General) is 1. A refused volume whose key sets "Start without" is left
  // out instead (its documents unreadable). Every root is decided before
  // anything is written; then a volume found at a new path takes its rows,
  // the archive's identity is stored (once), written into the roots that
  // lack it, every root is recorded as marked, and what a killed server
  // left of new files is retired or removed (RetireUnfinishedFiles).
  // False when the start is refused (then nothing is said of the volumes
  // as if it went on).
  virtual bool LoadStorageVolumes();
  // The server's own temporary folder, "TEMP" in the server folder, takes
  // the private copies of stored files (recognition, extraction) from now
  // on, emptied of those a killed server left there; the system's is kept,
  // said on the console, when it cannot be made. Given back at destruction.
  void PrepareTempFolder();
  // Builds the worker of `which` on its registry area, not started; null when
  // this build has no such worker.
  virtual VControllableThread* CreateWorker(VServerWorker which, const std::string& keyPath);
  virtual void SetWakeEvents();
  // Names the archive the server serves (its database), for the full-text
  // index that belongs to it.
  static std::string ArchiveIdentity();
  virtual void DisconnectFullTextIndex();
  // True when the recognition engine is loaded.
  virtual bool IsRecognitionEngineLoaded();
  // True when it was unloaded.
  virtual bool UnloadRecognitionEngine();

  // The figures of the document caches that the statistics show (see
  // DocumentCacheCounts).
  virtual DocumentCacheCounts GetDocumentCacheCounts();

  // One of the shutdown's waits: up to `ms` milliseconds for the thread
  // registry to become empty; true when it is. Tests replace the clock here.
  virtual bool WaitForWorkersToEnd(uint32_t ms);

  // Pause between two failed database attempts (10 s; tests shorten it).
  uint32_t m_databaseRetryPauseMs = 10000;
  // The shutdown's wait for the workers' end after the delay (tests shorten
  // it).
  uint32_t m_workerEndLimitMs = kWorkerEndLimitMs;

 private:
  void StartWorker(VServerWorker which, const char* area, VThreadPriority priority);
  void PauseBeforeDatabaseRetry();
  // For a storage folder found missing at start: true, said on the console
  // and logged, when rows name files stored on `volumePath` ("" for the main
  // folder), the archive marked the folder (`marked`) or the database cannot
  // tell, unless the volume is to start without it; `setting` names the
  // value that gives the folder.
  bool MissingFolderHoldsFiles(const std::string& volumePath, const std::string& folder, const std::string& setting,
                               bool marked);
  // A storage root accepted at start, as its rows name it ("" for the main
  // folder), what its check found, whether the database recorded it as
  // marked, and the path its rows named before it was moved ("" when not).
  struct CheckedRoot {
    std::string volumePath;
    std::string root;
    VArchiveRoots::Finding found;
    bool marked = false;
    std::string movedFrom;
  };
  // For a storage root found at start: true when it is the archive's
  // (`accepted` gets it), false when it is not used: refused (said on the
  // console and logged, m_storageRefused set) or a volume left out by its
  // "Start without".
  bool AcceptStorageRoot(VArchiveRoots& roots, const std::string& identity, const std::string& volumePath,
                         const std::string& root, const std::string& setting, bool marked,
                         std::vector<CheckedRoot>& accepted);
  // The end of a refusal line for a root: how to go on (`remedy`, by default
  // mount it or correct `setting`; for a volume, or start without it).
  static std::string StorageRemedy(const std::string& volumePath, const std::string& setting,
                                   std::string remedy = "");
  // A refused volume whose key sets "Start without" to 1: said on the
  // console and logged, remembered in m_volumesLeftOut; true then.
  bool StartsWithoutVolume(const std::string& volumePath, const std::string& root);
  // Rows naming volume paths no configured volume has: a volume found
  // moved to a new path (an accepted one its rows do not name and the
  // archive never marked under it, whose identity file names no other
  // archive than `identity`, holding most of their sample:
  // VArchiveRoots::MatchMoved) takes them with their notes (movedFrom); a
  // volume holding only part of a sample is said; the paths left are said
  // on the console, with their count.
  void FollowMovedVolumes(VArchiveRoots& roots, const std::string& identity,
                          const std::vector<std::string>& configuredRoots, std::vector<CheckedRoot>& accepted);
  // Once every root has passed: stores the archive's identity when it had
  // none (`identity` is the one stored then, another start's when it came
  // first), writes it into the roots that lack it and records every root
  // carrying it as marked (a moved volume's mark follows it); a write that
  // fails is said (and tried again at the next start), the start goes on.
  void MarkStorageRoots(std::string& identity, bool known, const std::vector<CheckedRoot>& accepted);
  // Once the roots are set, before any writer: what a killed server left of
  // new stored files. Whole files moved to their names whose rows never
  // committed are retired (VUncommittedFiles); temporaries of files still
  // being written, and of text companions, that no row names are removed.
  // In a root shared with another archive only the temporaries that carry
  // this archive's tag go (none where another archive's tag is the same),
  // and no text companion's.
  void RetireUnfinishedFiles(const std::string& identity, const std::vector<CheckedRoot>& accepted);
  // A refused start of the storage, or a root left unmarked: said on the
  // console and logged with `code`; a database failure behind it (`cause`)
  // is logged first as every database failure is, the driver's message with
  // it.
  void ReportStorage(const std::string& text, const std::string& detail,
                     const VStoreResult& cause = VStoreResult::Ok(), int32_t code = ERR_ARCHIVE_FOLDER);
  // True (once) when every started dispatcher has reported and none serves.
  bool ServesNobody();
  // Up to `ms` milliseconds for every worker to leave the registry and its
  // thread to return; true when all have.
  bool WaitForWorkerThreads(uint32_t ms);
  // The engines' stop (the full-text index client, the recognition engine),
  // once.
  void StopEngines();
  // Names the workers that did not end, logs it and makes the exit code a
  // failure.
  void ReportWorkersLeftRunning();

  // The process objects come up first and go down last: started when the
  // server object is built, stopped and destroyed after everything else.
  VServerObjects m_objects;
  VServerInfo m_settings;
  std::atomic<uint64_t> m_endedBytesReceived{0};
  std::atomic<uint64_t> m_endedBytesSent{0};
  std::string m_programPath;
  bool m_consoleMode = false;
  VThreadsController m_threads;
  std::atomic<bool> m_databaseReady{false};
  std::mutex m_shutdownMutex;  // one OnShutdown at a time
  VConsoleCommands m_console;
  VFolderLock m_folderLock;  // held from OnInit to the end
  bool m_announced = false;  // the start banner was shown
  bool m_ownTempFolder = false;  // PrepareTempFolder made "TEMP" the temporary folder
  // The storage check at start (LoadStorageVolumes): a root was refused;
  // the volume paths started without ("Start without").
  bool m_storageRefused = false;
  std::vector<std::string> m_volumesLeftOut;
  bool m_stopSignalHandled = false;                 // main thread only
  std::atomic<bool> m_enginesStopped{false};        // the engines' stop has run
  std::atomic<bool> m_enginesStopRequested{false};  // OnStop came while workers ran
  // Dispatchers that Run started, that have reported, that serve.
  std::atomic<int> m_dispatchersStarted{0};
  std::atomic<int> m_dispatchersReported{0};
  std::atomic<int> m_dispatchersServing{0};
  bool m_servesNobodyHandled = false;  // main thread only
};
