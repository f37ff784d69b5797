#pragma once
// CSCReconciliation: the users' resolutions on a document (a text and a
// date, at most one per user and document; an empty text withdraws it).
//
//   245 SetReconciliation  VReconciliation -> status 1
//                          (a user other than an administrator sets his own
//                          resolution whatever user the record names; needs
//                          view and modify on the document, which must not
//                          be frozen or signed: 418)
//   247 GetReconciliation  VReconciliation (document and user keys) ->
//                          status 1, VReconciliation (none: error 2)
//   248 GetReconciliations document key -> status 1, VReconciliation array
//                          (an empty key: 1100)
//
// 247 and 248 need the view right on the document. A record without a
// document or user key, or with a text and a date that is no date, is
// refused with 428. A resolution and the document's resolution flag change
// together with the activity protocol row (the resolutions store).
//
// Thread rules: each handler runs on its session's thread.
class VCommandContext;

class CSCReconciliation {
 public:
  static void SetReconciliation(VCommandContext& ctx);
  static void GetReconciliation(VCommandContext& ctx);
  static void GetReconciliations(VCommandContext& ctx);
};
