#pragma once
// VDocumentRequest: what the handlers of single documents read from a
// request and load before they act: a document handle or a 64-byte object
// key as sent, and a document version as the session's user sees it, its
// right checked (the refusal logged). A load or check that fails throws
// the code its report set (600 when none), so a database failure answers 1.
//
// Thread rules: stateless; runs on the session's thread with its context.
#include <cstdint>

#include "cache/VCacheDocumentInfo.h"
#include "wire/VDocumentHandle.h"
#include "wire/VURL.h"

class VCommandContext;
class VFolderCaller;

class VDocumentRequest {
 public:
  static VDocumentHandle ReadDocument(VCommandContext& ctx);
  // The key as sent, always terminated.
  static VURL ReadKey(VCommandContext& ctx);
  // Throws the code of the caller's last report (600 when none).
  [[noreturn]] static void Fail(const VFolderCaller& caller);
  // The version (0: the current one), checked against `rights`.
  static VCacheDocumentInfo Load(VCommandContext& ctx, VFolderCaller& caller, const VDocumentHandle& document,
                                 int32_t version, int32_t rights);
  // The document and version the key names, checked against `rights`;
  // a key that names no document is refused (420).
  static VCacheDocumentInfo LoadByKey(VCommandContext& ctx, VFolderCaller& caller, const VURL& key, int32_t rights);
  // How the caller finds a document shown among others: its current
  // version loaded and `rights` passed, gone (it cannot be loaded), or
  // refused; the failure is logged. A database failure throws.
  enum class Seen { Shown, Missing, Refused };
  static Seen See(VCommandContext& ctx, VFolderCaller& caller, const VDocumentHandle& document, int32_t rights,
                  VCacheDocumentInfo& record);
};
