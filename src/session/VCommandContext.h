#pragma once
// VCommandContext: everything one command handler works with, handed to it
// by the command dispatch: the session (its stream, login state and log),
// the process objects (lock tables, caches, session registry, the stores,
// message manager, login throttle, security key, wake events; built and
// owned by the server, VServerObjects) and the server settings. A handler
// names no global object and never the database: the context hands out no
// database, only the stores over it. Tests build a context over a session
// in memory and a throwaway database (tests/support/CommandHarness.h).
//
// A handler reads its request from IO(), asks the stores (never the
// database itself: the SQL is the stores'), writes its reply there (ReplyOk
// first), and fails one way: it throws VCommandError, after logging the
// record that belongs to the failure (Refuse does both for a refused
// request; Require does both for what a store answered). A database failure
// (MyDBException) may simply leave the handler: the dispatch logs it and
// answers with code 1. A stream failure (VIOException) leaves the dispatch
// too and ends the session.
//
//   void CSCExample::ListVersions(VCommandContext& ctx) {
//     int32_t handle = 0;
//     ctx.IO().Get(handle);
//     if (handle <= 0) ctx.Refuse(ERR_BAD_DOCUMENT_URL);
//     std::vector<VSubVersionNode> nodes;
//     ctx.Require(ctx.DocumentVersions().ListVersions(VDocumentHandle(handle), nodes));
//     ctx.ReplyOk();
//     ...
//   }
//
// Who may run the command is the dispatch's business (VCommandEntry's
// access). A command for administrators alone cannot be refused before its
// request is read (only the handler knows how long it is, and the session
// must go on after the refusal), so the dispatch hands the check to the
// context (RequireAdministratorBeforeWork): it runs when the handler first
// reaches past its request stream (any process object, the settings, the
// host, Refuse, Require, the protocol, the reply) and at the latest when
// the handler returns. A handler therefore reads its whole request before
// anything else, as every handler does. A text with a NUL inside is refused
// at that same step (ERR_INVALID_TEXT or the code its reader marked), after
// the access check: who may not run a command is refused as such (600,
// logged as a denial) whatever its texts hold. So are the handlers' own
// access checks (IsAdministrator, Refuse(ERR_ACCESS_DENIED)), which come
// before the refusal of such a text too; and a handler that throws its own
// refusal before reaching past its request is overruled by both (the
// dispatch runs the checks then).
//
// The context lives for one command, on the session's thread; everything it
// refers to outlives it.
#include <cstdint>
#include <functional>
#include <string>

#include "base/VEventHandler.h"
#include "session/VCommandError.h"
#include "session/VCommandSession.h"
#include "session/VProcessObjects.h"
#include "session/VSessionHost.h"
#include "store/VStoreTransaction.h"

class VIO;
class VLogRecord;
class VServerInfo;
class VStoreResult;
class VUserLoginInfo;
struct VProtocolRow;

class VCommandContext {
 public:
  // Reply status values.
  static constexpr int32_t REPLY_OK = 1;
  static constexpr int32_t REPLY_ERROR = 4;

  VCommandContext(VCommandSession& session, VSessionHost& host) : m_session(session), m_host(host) {}
  VCommandContext(const VCommandContext&) = delete;
  VCommandContext& operator=(const VCommandContext&) = delete;

  // The session.
  VCommandSession& Session() { return m_session; }
  VIO& IO() { return m_session.GetIO(); }
  VUserLoginInfo& Login() { return m_session.GetLoginInfo(); }
  int32_t GetUser();
  // The language of the session's error texts (Russian until a login).
  int32_t GetLanguage();

  // The process objects and the server.
  VSessionHost& Host() {
    PassAccessCheck();
    return m_host;
  }
  VProcessObjects& Objects() {
    PassAccessCheck();
    return m_host.GetObjects();
  }
  VLockTables& Locks() { return Objects().GetLockTables(); }
  VSearchSetCache& SearchSets() { return Objects().GetSearchSets(); }
  VUserThreadMap& Sessions() { return Objects().GetSessions(); }
  VRegKey& SecurityKey() { return Objects().GetSecurityKey(); }
  // The security classes, their cache and the right checks.
  VSecurityDB& SecurityDB() { return Objects().GetSecurityDB(); }
  VSecurityCache& SecurityCache() { return Objects().GetSecurityCache(); }
  VSecurityChecks& Security() { return Objects().GetSecurityChecks(); }
  VUsersDB& Users() { return Objects().GetUsers(); }
  VMessageManager& Messages() { return Objects().GetMessages(); }
  VLoginThrottle& LoginThrottle() { return Objects().GetLoginThrottle(); }
  // The cache manager, the folder records and the folder tree store.
  VServerMemoryCache& MemoryCache() { return Objects().GetMemoryCache(); }
  VFolderRecords& FolderRecords() { return Objects().GetFolderRecords(); }
  VFolderDB& Folders() { return Objects().GetFolders(); }
  // Document records, their files and places; the storage volumes.
  VDocumentRecords& Documents() { return Objects().GetDocumentRecords(); }
  VDocumentFiles& DocumentFiles() { return Objects().GetDocumentFiles(); }
  VDocumentPlacement& DocumentPlacement() { return Objects().GetDocumentPlacement(); }
  VDocumentVersions& DocumentVersions() { return Objects().GetDocumentVersions(); }
  // Document cards, check-out and signatures.
  VDocumentCards& DocumentCards() { return Objects().GetDocumentCards(); }
  VDocumentCheckOut& DocumentCheckOut() { return Objects().GetDocumentCheckOut(); }
  VDocumentSignatures& DocumentSignatures() { return Objects().GetDocumentSignatures(); }
  // The statements of the searches.
  VSearchQuery& Search() { return Objects().GetSearchQuery(); }
  // The user activity protocol (AddProtocolEntry and CommitWithProtocol
  // below write through it).
  VActivityProtocol& Protocol() { return Objects().GetActivityProtocol(); }
  // Single objects' classes and the object-security reports.
  VObjectSecurity& ObjectSecurity() { return Objects().GetObjectSecurity(); }
  VDocumentParts& DocumentParts() { return Objects().GetDocumentParts(); }
  VDocumentLinks& DocumentLinks() { return Objects().GetDocumentLinks(); }
  VReconciliations& Reconciliations() { return Objects().GetReconciliations(); }
  VRegistrationNumbers& RegistrationNumbers() { return Objects().GetRegistrationNumbers(); }
  VTaskStore& Tasks() { return Objects().GetTasks(); }
  VFileAllocator& FileAllocator() { return Objects().GetFileAllocator(); }
  VServerInfo& Settings() {
    PassAccessCheck();
    return m_host.GetSettings();
  }
  // The administrator's statements, the named texts and the figures over
  // the archive.
  VAdminStatements& AdminStatements() { return Objects().GetAdminStatements(); }
  VTextValues& TextValues() { return Objects().GetTextValues(); }
  VArchiveFigures& ArchiveFigures() { return Objects().GetArchiveFigures(); }
  // The statements of the report commands.
  VReportQueries& Reports() { return Objects().GetReportQueries(); }

  // The log, as the session's thread.
  void Log(const VLogRecord& record) { m_session.Log(record); }
  // The same log as an event handler, for the stores and checks that report.
  VEventHandler& Reporter() {
    PassAccessCheck();
    return m_reporter;
  }

  // Whether the session's user is an administrator: the built-in
  // Administrator or a member of the Administrators group. A database
  // failure is logged and answered as Require does (code 1). An access
  // check: it runs the administrator check still due, but leaves a text
  // with a NUL inside to the next step.
  bool IsAdministrator();
  // Set by the dispatch for a command only an administrator may run: anyone
  // else is refused (600, logged like Refuse) at the handler's first step
  // past its request (see above).
  void RequireAdministratorBeforeWork() { m_administratorCheckDue = true; }
  // Runs a check still due (the dispatch calls it when the handler returns).
  // A request that brought a text with a NUL inside (VIO::TakeTextWithNul)
  // is refused here too, after the access check: the handler has read it
  // whole and has touched nothing yet.
  void PassAccessCheck() {
    PassAdministratorCheck();
    if (IO().HasTextWithNul()) RefuseTextWithNul();
  }
  // The administrator check alone, when it is due.
  void PassAdministratorCheck() {
    if (m_administratorCheckDue) CheckAdministrator();
  }

  // Status 1: the results follow.
  void ReplyOk();
  // Refuses the request: logs a record of type 3 whose text is the code's
  // errmsg.ini text in the session's language, whose number is the code and
  // whose detail is `detail`, then throws VCommandError(code). The checks
  // above run first; an access refusal (ERR_ACCESS_DENIED) stands before a
  // text with a NUL inside.
  [[noreturn]] void Refuse(int32_t code, const char* detail = nullptr);
  // Replies what a store said: nothing on success; otherwise logs the
  // failure once (a database failure as type 5 with the driver's message
  // and the statement, any other as type 3 with its text and detail) and
  // throws VCommandError with the code and the store's text (a database
  // failure's text only goes to the log). A failure the store already
  // reported is answered with its code and not logged again.
  void Require(const VStoreResult& result);
  // The code's errmsg.ini text in the session's language.
  std::string ErrorText(int32_t code);
  // One row of the user activity protocol; never fails towards the caller.
  void AddProtocolEntry(int32_t user, const char* objectKey, const char* text, int32_t operation);
  // The same row written on the transaction a store handed out for the
  // change it records, so the two commit (or roll back) together and cost
  // one commit. A row that cannot be written is logged, and the
  // transaction's commit then fails.
  void AddProtocolEntry(VStoreTransaction& tx, int32_t user, const char* objectKey, const char* text,
                        int32_t operation);
  // Runs `change` (store writes) and its protocol row in one transaction the
  // protocol opens, and commits. Throws MyDBException when the change, its
  // row or the commit fails.
  void CommitWithProtocol(const VActivityProtocol::Change& change, int32_t user, const char* objectKey,
                          const char* text, int32_t operation);

 private:
  class SessionReporter : public VEventHandler {
   public:
    explicit SessionReporter(VCommandSession& session) : m_session(session) {}
    void HandleEvent(const VLogRecord& record) override { m_session.Log(record); }

   private:
    VCommandSession& m_session;
  };

  static VProtocolRow Row(int32_t user, const char* objectKey, const char* text, int32_t operation);
  // IsAdministrator and Require without the checks.
  bool LookUpAdministrator();
  void Answer(const VStoreResult& result);
  void CheckAdministrator();
  [[noreturn]] void RefuseTextWithNul();

  VCommandSession& m_session;
  VSessionHost& m_host;
  SessionReporter m_reporter{m_session};
  bool m_administratorCheckDue = false;
};
