#pragma once
// CSCDocumentRelations: composite documents and links between documents.
//
//   220 GetSlaveDocuments   master -> status 1, count, VComplicateDocument
//   221 AddSlaveDocument    VComplicateDocument -> status 1
//   241 RemoveSlaveDocument master, part -> status 1
//   222 GetLinkedDocuments  document -> status 1, count, VLinkedDocument
//                           (linked document, document), newest first
//   229 GetLinkingDocuments document -> status 1, count, VLinkedDocument
//                           (document, linking document), newest first
//   223 AddLinkedDocument   VLinkedDocument (main, linked) -> status 1
//
// Listing parts needs view and open on the master; a part the caller may not
// open, or that no longer exists, is left out and recorded in the protocol.
// Listing links needs view on the document; a document at the far end the
// caller may not see is left out. Adding or removing a part needs modify on
// the master and view on the part (a part whose document is gone may be
// removed without it); adding one refuses a signed (418) or
// checked-out (403) master; the master's composite bit follows its parts,
// changed under its key lock. Adding a link needs modify on the linking
// document and view on the linked one; the same link twice is two rows.
//
// Thread rules: each handler runs on its session's thread.
class VCommandContext;

class CSCDocumentRelations {
 public:
  static void GetSlaveDocuments(VCommandContext& ctx);
  static void AddSlaveDocument(VCommandContext& ctx);
  static void RemoveSlaveDocument(VCommandContext& ctx);
  static void GetLinkedDocuments(VCommandContext& ctx);
  static void GetLinkingDocuments(VCommandContext& ctx);
  static void AddLinkedDocument(VCommandContext& ctx);
};
