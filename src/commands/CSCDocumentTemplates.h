#pragma once
// CSCDocumentTemplates: command 231, a new document whose first version is a
// copy of another document's file (the template).
//
//   231 CreateFromTemplate  template key (64 bytes), the new card
//                           (VDocumentInfo: length + image) -> status 1,
//                           the stored card as the caller sees it
//
// The card passes the card rules and the duplicate-name rule of command 204
// (a database failure of the latter answers 1 and the session goes on). The
// caller needs create on the folder and view on the template. The template's
// file (the version its key names, else its current one) is copied the way
// an upload is written: into a temporary file beside a newly allocated name,
// flushed, then moved to that name without replacing anything. The card,
// its placement (in the folder's dated subfolder when the folder keeps
// them), version 1 with the copy and the protocol row are then written in
// one transaction. A failure at any step leaves neither rows nor a file; a
// server killed on the way leaves at most a temporary file (removed at the
// next start) or a file no row names. A template without a version gives a
// document without one. The new card takes the template's file extension;
// its handle is drawn anew, and of its type only the client's bits are kept,
// without the signed, open-task and resolutions bits. The new version waits
// for indexing.
//
// Thread rules: runs on its session's thread.
class VCommandContext;

class CSCDocumentTemplates {
 public:
  static void CreateFromTemplate(VCommandContext& ctx);
};
