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
// statements; signing and its removal answer a VStoreResult. The reads
// report database failures to the caller's handler (type 5, number 1, the
// statement as detail) and answer false. Thread rules: any thread at
// once; holds no state of its own (the process holds one, shared by every
// session).
#include <cstdint>
#include <string>

#include "base/ErrorCodes.h"
#include "store/VStoreResult.h"
#include "wire/VDocumentHandle.h"

class VCacheDocumentInfo;
class VDB;
class VFolderCaller;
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

  // Whether `typed` is the user's signing password; false also after a
  // reported failure (`failed` set then).
  bool CheckSignPassword(int32_t user, const std::string& typed, bool& failed, VFolderCaller& caller);
  // Signs now (UTC) with the resolution.
  VStoreResult Sign(const VDocumentHandle& document, int32_t user, const std::string& resolution);
  // Clears the signer and the resolution; the date stays.
  VStoreResult RemoveSignature(const VDocumentHandle& document);
  // The row's signature; `found` false when the document has no row.
  bool GetSignature(const VDocumentHandle& document, VSignatureInfo& out, bool& found, VFolderCaller& caller);

 private:
  VDB& m_db;
};
