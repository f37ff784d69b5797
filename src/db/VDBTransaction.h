// One database transaction: several statements that stand or fall together.
//
// The transaction takes one connection from the database manager for its
// whole life and switches it to manual commit; every statement of the
// transaction is built on Connection() and runs on that connection:
//
//   VDBTransaction tx(db);
//   { VDBStatement st(tx.Connection()); st.ExecDirect(first); }
//   { VDBStatement st(tx.Connection()); st.ExecDirect(second); }
//   tx.Commit();                  // throws MyDBException when it fails
//
// A transaction that ends without Commit (a statement threw, the caller
// returned early) is rolled back, so a failure in the middle leaves the
// database as it was. A statement that failed inside the transaction fails
// its Commit too, even when the caller caught it: a full disk can make SQLite
// roll back the whole transaction under the driver, so what follows would no
// longer be part of it. So does a statement refused before it ran (a text
// the database cannot keep, MyDBException::IsUnstorableText): the change
// would be stored without it; its Commit throws that refusal again. The
// transaction keeps its connection until it ends,
// then gives it back with automatic commit restored; after a failed commit
// or roll-back (or a failed statement on the database file) the connection
// is doubtful and its pool replaces it (VDBConnection::MarkDoubtful).
//
// Tests make commits fail as a full disk would through the commit fault
// (SetCommitFault): a process-wide hook asked before every commit, and
// before every statement that writes outside a transaction (its own
// commit); when it answers true the commit fails and nothing is written.
//
// The connection is lent to the transaction's thread alone until it ends.
// In file mode a thread keeps one connection for all it has open, so a
// statement the same thread opens meanwhile without Connection() also joins
// the transaction; other threads work on connections of their own.
//
// On an SQLite file the transaction holds the writers' turn of the process
// (VDBWriteGate) from its start to its end.
//
// Thread rules: one transaction belongs to the thread that made it; it must
// not outlive the database manager.
#pragma once

#include <functional>

class VDB;
class VDBConnection;

class VDBTransaction {
 public:
  // Takes a connection and begins; throws MyDBException when there is no
  // connection or manual commit cannot be set.
  explicit VDBTransaction(VDB& db);
  // Rolls back unless committed; never throws.
  ~VDBTransaction();
  VDBTransaction(const VDBTransaction&) = delete;
  VDBTransaction& operator=(const VDBTransaction&) = delete;

  // The connection for one more statement of the transaction (hand it to a
  // VDBStatement, which gives it back when it closes).
  VDBConnection* Connection();
  // Makes the statements' changes permanent; throws MyDBException when the
  // database refuses or a statement of the transaction failed (the
  // transaction is then rolled back at its end).
  void Commit();

  // True fails the commit it is asked about.
  using CommitFault = std::function<bool()>;
  // Installs (or, with an empty hook, removes) the commit fault; any thread.
  static void SetCommitFault(CommitFault fault);
  // Asks the installed hook (false without one).
  static bool CommitFails();

 private:
  void RollBack();

  long m_failuresAtStart = 0;  // the connection's statement failures at the start
  long m_refusalsAtStart = 0;  // and its statements refused before they ran
  VDBConnection* m_connection;  // one lease, given back by the destructor
  bool m_ended = false;
  bool m_gated = false;  // holds the SQLite writers' turn (VDBWriteGate)
};
