#pragma once
// VActivityProtocol: the owner of the table UserActivityProtocol, the user
// activity protocol: one row per recorded action (the user, the object's
// key, a text, the operation's command code, the time).
//
// A row is written either on its own or on the transaction of the change it
// records, so the two commit (or roll back) together and cost one commit. A
// row that cannot be written is reported to the handler given (type 5,
// number 1, the statement as detail) and lost: the action goes on. A text
// or key over the literal limit goes in as the empty text: the row still
// records that the action happened.
//
// The process holds one instance over the archive's database, through which
// the command handlers write their rows and open the transaction that joins
// a change to its row (Commit); the store modules that join rows to their
// own transactions use the static forms. Holds the database only; any thread
// at once.
#include <cstdint>
#include <functional>
#include <string>

#include "store/VStoreTransaction.h"

class VDB;
class VEventHandler;

struct VProtocolRow {
  int32_t user = 0;
  std::string objectKey;  // "D12", "P3F7", ...; empty: none
  std::string text;
  int32_t operation = 0;  // the command code
};

class VActivityProtocol {
 public:
  // A change joined to its protocol row: store writes on the transaction.
  using Change = std::function<void(VStoreTransaction&)>;

  explicit VActivityProtocol(VDB& db) : m_db(db) {}
  VActivityProtocol(const VActivityProtocol&) = delete;
  VActivityProtocol& operator=(const VActivityProtocol&) = delete;

  static void Add(VDB& db, const VProtocolRow& row, VEventHandler& reporter);
  static void Add(VStoreTransaction& tx, const VProtocolRow& row, VEventHandler& reporter);

  // A row on its own (Add on this database).
  void Record(const VProtocolRow& row, VEventHandler& reporter);
  // Opens a transaction, runs `change` on it, adds the row and commits, so
  // the change and its row are stored together or not at all. Throws
  // MyDBException when the change, its row or the commit fails (the
  // transaction is then rolled back).
  void Commit(const Change& change, const VProtocolRow& row, VEventHandler& reporter);

 private:
  VDB& m_db;
};
