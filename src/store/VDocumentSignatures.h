#pragma once
// VDocumentSignatures: the signature of a document (DocumentInfo columns
// hSignUser, SignDate, SignResolution), the frozen test the document
// commands apply, and the signing password of a user (UserGroupInfo
// column SignPassword) that a signature and its removal must give.
//
// A signing password is compared and never reported: no record, detail or
// statement of this store carries it. A user without a signing password
// (NULL or empty) signs with the empty text. The column holds either the
// password itself or its argon2id hash (libsodium's string form).
//
// The signature's columns are written by the placement store's row
// statements. Every operation answers a VStoreResult and reports nothing:
// a database failure is the result (its detail the statement, which names
// the user or document only). Thread rules: any thread at
// once; holds no state of its own (the process holds one, shared by every
// session).
#include <cstdint>
#include <string>

#include "base/ErrorCodes.h"
#include "store/VStoreResult.h"
#include "wire/VDocumentHandle.h"

class VCacheDocumentInfo;
class VDB;
class VSignatureInfo;

class VDocumentSignatures {
 public:
  static constexpr int32_t TYPE_SIGNED = 0x2;
  static constexpr size_t kMaxResolution = 32767;

  explicit VDocumentSignatures(VDB& db) : m_db(db) {}
  VDocumentSignatures(const VDocumentSignatures&) = delete;
  VDocumentSignatures& operator=(const VDocumentSignatures&) = delete;

  // Signed (a signer) or frozen by its stored type bit.
  static bool IsFrozen(const VCacheDocumentInfo& record);

  // Whether `typed` is the user's signing password (`matches`; false also
  // for a user without a row).
  VStoreResult CheckSignPassword(int32_t user, const std::string& typed, bool& matches);
  // Signs now (UTC) with the resolution.
  VStoreResult Sign(const VDocumentHandle& document, int32_t user, const std::string& resolution);
  // Clears the signer and the resolution; the date stays.
  VStoreResult RemoveSignature(const VDocumentHandle& document);
  // The row's signature; `found` false when the document has no row.
  VStoreResult GetSignature(const VDocumentHandle& document, VSignatureInfo& out, bool& found);

 private:
  VDB& m_db;
};
