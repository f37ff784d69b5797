// VSearchFold: the folded copies of the DocumentInfo texts that the name and
// card-field searches match. Each listed text column has a copy beside it
// (DocumentName: DocumentNameFold, ...), written with the column by the
// statements that write it, in capitals as CaseFoldUpper makes them; the
// searches compare their pattern, folded the same way, with the copy through
// an index (SQLite: COLLATE NOCASE, so that its case-blind LIKE may use it;
// PostgreSQL: text_pattern_ops, so that LIKE may use it whatever the
// database's collation). The fold is done here rather than by the
// database's UPPER so that it does not depend on which functions a
// connection has loaded, and so that one fold serves both databases.
//
// Stateless apart from a table built on first use; any thread.
#pragma once

#include <cstddef>
#include <string>

class VDB;

class VSearchFold {
 public:
  struct Column {
    const char* text;    // the column the searches match
    const char* folded;  // its folded copy
  };
  static const Column kDocumentColumns[];
  static const size_t kDocumentColumnCount;

  // A Windows-1251 text in capitals (letters alone change; "%", "_", "\"
  // and every other sign stay).
  static std::string Fold(const std::string& text);
  // The folded copy of DocumentInfo column `text` ("DocumentName"), or
  // nullptr when it has none.
  static const char* FoldedColumnOf(const char* text);

  // Schema upgrade: adds the copies an older archive lacks and puts the
  // indexes on them. Runs at every start. The copies that are missing (NULL
  // beside a text, as rows written before the copies existed have them) are
  // filled by the owner of DocumentInfo's rows once the database is up
  // (VDocumentPlacement::FillFoldedCopies).
  static void Upgrade(VDB& db);
};
