#pragma once
// StoreStatementsProbe: the way the store's tests reach single statements
// that are the store's own (private to the store; the stores name this
// probe their friend), to test a statement by itself.
#include <string>

#include "store/VDocumentPlacement.h"
#include "store/VDocumentVersions.h"

class VDBConnection;
class VDocumentInfo;

struct StoreStatementsProbe {
  static bool InsertCard(VDBConnection* connection, const VDocumentInfo& card) {
    return VDocumentPlacement::InsertCard(connection, card);
  }
  static long WriteCard(VDBConnection* connection, const VDocumentInfo& card) {
    return VDocumentPlacement::WriteCard(connection, card);
  }
  static long WriteName(VDBConnection* connection, const VDocumentHandle& document, const std::string& name) {
    return VDocumentPlacement::WriteName(connection, document, name);
  }
  static void WriteFirstVersion(VDBConnection* connection, const VDocumentHandle& document, const std::string& name,
                                const VDocumentVersions::StoredFile& file) {
    VDocumentVersions::WriteFirstVersion(connection, document, name, file);
  }
};
