#pragma once
// VDocumentRelation: one row that relates two documents (a composite's part,
// a link), as the stores of those rows read it: the document at the far end,
// the row's text (a part's path, a link's comment; at most 254 characters)
// and the value the client defines. A plain value.
#include <cstdint>
#include <string>
#include <vector>

#include "wire/VDocumentHandle.h"

class VDBConnection;

struct VDocumentRelation {
  static constexpr size_t kMaxText = 254;

  VDocumentHandle document;
  std::string text;
  int32_t types = 0;

 private:
  // The stores of the rows read them here.
  friend class VDocumentLinks;
  friend class VDocumentParts;
  // The rows of `sql` (columns: handle, text, value; one parameter, `key`)
  // in the order read. Throws MyDBException.
  static void ReadAll(VDBConnection* connection, const char* sql, const VDocumentHandle& key,
                      std::vector<VDocumentRelation>& out);
};
