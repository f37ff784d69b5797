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
// Stateless; any thread at once.
#include <cstdint>
#include <string>

class VDB;
class VDBTransaction;
class VEventHandler;

struct VProtocolRow {
  int32_t user = 0;
  std::string objectKey;  // "D12", "P3F7", ...; empty: none
  std::string text;
  int32_t operation = 0;  // the command code
};

class VActivityProtocol {
 public:
  static void Add(VDB& db, const VProtocolRow& row, VEventHandler& reporter);
  static void Add(VDBTransaction& tx, const VProtocolRow& row, VEventHandler& reporter);
};
