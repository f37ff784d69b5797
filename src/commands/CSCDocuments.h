#pragma once
// CSCDocuments: check-out and release of a document, and its signature.
//
//   210 CheckOutDocument VCheckOutRequest (351 bytes: key, comment, two
//                        dates) -> status 1
//   209 ReleaseDocument  document key (64 bytes) -> status 1
//   235 SignDocument     key, signing password, resolution -> status 1
//   236 RemoveSignature  key, signing password -> status 1
//   237 GetSignature     key -> status 1, VSignatureInfo
//   224 GetSubVersionTree    document -> status 1, count, VSubVersionNode
//                            records, newest first
//   225 SetCurrentSubVersion document, version -> status 1
//   228 DeleteSubVersion     document, version -> status 1
//
// Check-out and release need view and modify on the document and run under
// its key lock (two sessions at once: one gets it, the other 400). The
// keeper or an administrator releases; an administrator who takes a
// document from its keeper tells him by an online message. A signed
// document is frozen: neither checked out nor released (418).
//
// Signing and its removal need the signing right and view, and the caller's
// signing password (208 when it does not match; it is never logged). Only
// the signer, a member of the Administrators group or the Administrator
// removes a signature. Reading one needs view.
//
// The version tree needs open on the document. Making a version current
// needs versions and view, a document neither checked out nor signed, and
// a version the document has (500). Deleting one needs versions, delete and
// view; neither the first version (507) nor the current one (502) goes. Its
// children move to its parent and its row goes in one transaction; its
// stored file and text companion are deleted after the commit, and it
// leaves the full-text index when indexing is on. Both changes run under
// the document's key lock.
//
// Thread rules: each handler runs on its session's thread.
class VCommandContext;

class CSCDocuments {
 public:
  static void CheckOutDocument(VCommandContext& ctx);
  static void ReleaseDocument(VCommandContext& ctx);
  static void SignDocument(VCommandContext& ctx);
  static void RemoveSignature(VCommandContext& ctx);
  static void GetSignature(VCommandContext& ctx);
  static void GetSubVersionTree(VCommandContext& ctx);
  static void SetCurrentSubVersion(VCommandContext& ctx);
  static void DeleteSubVersion(VCommandContext& ctx);
};
