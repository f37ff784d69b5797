#pragma once
// VDocumentLinks: links between documents (the table LinkedDocuments: the
// linking (main) document, the linked one, a comment and a value the client
// defines). Every write of LinkedDocuments is here. The same link added
// twice is two rows. Texts travel as bound values; a comment longer than its
// column (254 characters) is refused (107) before anything is written.
//
// Every operation answers a VStoreResult: success, a database failure (code
// 1) or the refusal the client is to see. The right checks are the
// caller's.
//
// Thread rules: any thread at once; the objects given must outlive this one.
#include <cstdint>
#include <string>
#include <vector>

#include "store/VDocumentRelation.h"
#include "store/VStoreResult.h"
#include "wire/VDocumentHandle.h"

class VDB;
class VDBConnection;
class VDocumentCache;

class VDocumentLinks {
 public:
  static constexpr size_t kMaxComment = VDocumentRelation::kMaxText;

  // A row seen from one of its documents: the document at the far end, the
  // comment (text) and the value.
  using Link = VDocumentRelation;

  VDocumentLinks(VDB& db, VDocumentCache& cache) : m_db(db), m_cache(cache) {}
  VDocumentLinks(const VDocumentLinks&) = delete;
  VDocumentLinks& operator=(const VDocumentLinks&) = delete;

  // The documents `document` links to, in the order read.
  VStoreResult ListLinksFrom(const VDocumentHandle& document, std::vector<Link>& out);
  // The documents that link to `document`, in the order read.
  VStoreResult ListLinksTo(const VDocumentHandle& document, std::vector<Link>& out);
  // A link from `main` to `link`; both documents' cached records are dropped.
  VStoreResult AddLink(const VDocumentHandle& main, const VDocumentHandle& link, const std::string& comment,
                       int32_t types);

 private:
  // A document's destruction removes its rows with its own.
  friend class VDocumentPlacement;
  // The rows in which the document links to others (for the removal of a
  // document, inside its transaction); throws MyDBException.
  static void DeleteOfMain(VDBConnection* connection, const VDocumentHandle& document);

  VStoreResult List(const char* sql, const VDocumentHandle& document, std::vector<Link>& out);

  VDB& m_db;
  VDocumentCache& m_cache;
};
