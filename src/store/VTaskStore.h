#pragma once
// VTaskStore: the owner of the table Tasks. A task is the set of its version
// rows (one hTask); a stored row is never changed: every save inserts a new
// version, a delete removes all of them. Versions are numbered per task
// (TaskVersion, unique with hTask), so exactly one row is a task's current
// version however close together two saves come; TaskModifiedTime stays the
// version's time as stored data.
//
// A save stores every version it was given (the tasks of a group's members)
// in one transaction with their protocol rows and the flag of each document
// they name: all of them, or nothing. The flag DOCUMENT_TYPE_OPEN_TASK of a
// document's Type is kept equal to "an open (not closed) current version
// names this document", recounted after every save and delete under the
// document's key lock, and written through the owner of the document rows
// (VDocumentPlacement); the cached document is invalidated after the commit.
// The one other change of a stored row is the clearing of the links to a
// document moved to the trash (ClearDocumentLinksOn), which the placement
// store runs inside its own transaction.
// Two saves of one task that meet on the version number (a second server
// on the same database) are told apart by the unique index: the later one
// runs again on a fresh number.
//
// Texts are bound values: a task text or report of up to 32767 characters
// is stored whole on both databases; patterns of the list are bound too.
//
// Every operation answers a VStoreResult: success, a database failure (code
// 1) or the refusal the client is to see (2101 a key without a task, 2102
// no row). Thread rules: any thread at once; the objects given must outlive
// this one, which keeps no state of its own.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/VActivityProtocol.h"
#include "store/VStoreResult.h"
#include "wire/VTaskHandle.h"
#include "wire/VTaskInfo.h"
#include "wire/VTaskRequest.h"

class VDB;
class VDBConnection;
class VDBTransaction;
class VDocumentCache;
class VDocumentHandle;
class VDocumentPlacement;
class VEventHandler;
class VLockTables;
class VSQLString;
class VURL;

class VTaskStore {
 public:
  static constexpr int32_t TASK_STATE_DONE = 3;
  static constexpr int32_t TASK_STATE_REFUSED = 4;
  static constexpr int32_t TASK_STATE_CLOSED = 6;
  static constexpr int32_t TASK_NOTIFY_EXECUTOR = 0x1;
  static constexpr int32_t TASK_NOTIFY_CONTROLLER = 0x2;
  static constexpr int32_t DOCUMENT_TYPE_OPEN_TASK = 0x2000;
  // How often a save runs again after meeting another on a version number.
  static constexpr int kMaxAttempts = 50;

  // The principals a person field of the list filter matches (the user and
  // its groups); empty: the field sets no condition.
  struct People {
    std::vector<int32_t> author, executor, realExecutor, controller;
  };
  // The protocol row of one stored version.
  using ProtocolRowFor = std::function<VProtocolRow(const VTaskInfo& stored)>;

  VTaskStore(VDB& db, VDocumentCache& cache, VLockTables& locks, VDocumentPlacement& placement)
      : m_db(db), m_cache(cache), m_locks(locks), m_placement(placement) {}
  VTaskStore(const VTaskStore&) = delete;
  VTaskStore& operator=(const VTaskStore&) = delete;

  // The task loader: one version of the task the key names (its T level),
  // the current one when `version` is 0, with its text and report when
  // asked for. A null column leaves its field at its value after
  // construction. When the text is read and is longer than 255 characters,
  // the name is cut to at most 251 characters followed by "...". Refused
  // 2101 for a key without a task, 2102 when no row is found.
  VStoreResult LoadTask(const VURL& key, VTaskInfo& out, std::string* text = nullptr, std::string* report = nullptr,
                        int32_t version = 0);

  // The tasks the filter selects, ordered by start time, latest first:
  // every version of filter.hTask when it is set, else the current version
  // of every task. Texts are not read.
  VStoreResult ListTasks(const VTaskRequest& filter, const People& people, std::vector<VTaskInfo>& out);
  // The statement ListTasks runs for the filter (its texts bound).
  static VSQLString ListStatement(const VTaskRequest& filter, const People& people);

  // Stores one version of `task` (completed by the caller: its handle 0 for
  // a new task, its times and name set) for each executor of `executors`
  // (a new task: one new task each, with its own handle; a change: exactly
  // the one executor of the record). `stored` receives the rows as written.
  VStoreResult SaveTask(const VTaskInfo& task, const std::vector<int32_t>& executors, const std::string& text,
                        const std::string& report, const ProtocolRowFor& protocolRow, VEventHandler& reporter,
                        std::vector<VTaskInfo>& stored);

  // Deletes every version of the task; refused 2102 when it has none.
  VStoreResult DeleteTask(const VTaskHandle& task);

  // How many open current versions name the key; runs one statement on
  // `connection` (a reference the statement gives back); throws
  // MyDBException.
  long CountOpenTasksNaming(VDBConnection* connection, const std::string& key);
  // Its statement: the key, then the closed state, bound.
  static constexpr const char* kOpenTasksNaming =
      "SELECT COUNT(*) FROM Tasks t WHERE t.TaskLink=? AND t.TaskState<>? AND "
      "t.TaskVersion=(SELECT MAX(m.TaskVersion) FROM Tasks m WHERE m.hTask=t.hTask)";

  // Empties TaskLink in every row whose link is the document's own key
  // (links to one of its versions stay), on the caller's transaction: for
  // a document moved to the trash. Static: the placement store, built
  // before this one, runs it inside its own operation.
  static VStoreResult ClearDocumentLinksOn(VDBTransaction& tx, const VDocumentHandle& document);

 private:
  // The keys the task's rows name (every version); one statement on
  // `connection`.
  std::vector<std::string> LinksOf(VDBConnection* connection, const VTaskHandle& task);
  // Recounts the open tasks naming each key that names a document and
  // writes the document flag, on the transaction; throws MyDBException
  // when a count fails.
  VStoreResult WriteFlags(VDBTransaction& tx, const std::vector<std::string>& keys);
  void InvalidateDocuments(const std::vector<std::string>& keys);
  // A handle no row uses, drawn at random; false when none was found.
  bool NewTaskHandle(VDBTransaction& tx, VTaskHandle& task);

  VDB& m_db;
  VDocumentCache& m_cache;
  VLockTables& m_locks;
  VDocumentPlacement& m_placement;
};
