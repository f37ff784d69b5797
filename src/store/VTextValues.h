#pragma once
// VTextValues: the owner of the table TextValues, named texts that clients
// keep on the server (one text per name; the table itself has no unique
// constraint, so the store keeps it).
//
// Set replaces the name's text in one transaction: the name's rows go and
// the new row comes together or not at all, and two sessions setting one
// name at once leave one row (on the database file the writers take turns;
// on a data source the transaction locks the table against other writers
// first). Names and texts travel as bound values, quotes and all.
//
// Every operation answers a VStoreResult: success, a name longer than its
// column refused by Set before anything is written (107), or a database
// failure (code 1). Nothing is logged here. Stateless over the database
// given, which must outlive it; any thread at once.
#include <cstddef>
#include <string>

#include "store/VStoreResult.h"

class VDB;

class VTextValues {
 public:
  // The longest text Get returns: a longer one comes cut to this many
  // characters.
  static constexpr size_t kMaxText = 32767;
  // The longest name Set stores: the width of the column. A text has no
  // limit of its own.
  static constexpr size_t kMaxName = 255;

  explicit VTextValues(VDB& db) : m_db(db) {}
  VTextValues(const VTextValues&) = delete;
  VTextValues& operator=(const VTextValues&) = delete;

  VStoreResult Set(const std::string& name, const std::string& text);
  // The name's text with blanks off both ends, "" for a name never set; a
  // text longer than kMaxText comes as its first kMaxText characters,
  // unstripped.
  VStoreResult Get(const std::string& name, std::string& text);

 private:
  VDB& m_db;
};
