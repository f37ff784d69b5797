#pragma once
// CSCDocumentProperties: single attributes of a document read and set
// without its whole card.
//
//   216 GetAutoKeyWords     document, version (0: current) -> status 1, text
//   232 SetDocumentProperty document, version, name, value -> status 1
//   233 GetDocumentProperty document, version, name -> status 1, text
//   234 GetDocumentInfos    count, count 64-byte keys -> the cards as one
//                           image (length, count, records); no status
//   238 SetDocumentType     key, Type, TypeEx -> status 1
//   239 GetDocumentInfo     key -> status 1, VDocumentFileInfo (311 bytes)
//
// Every read needs the view right on the document it shows (216 and 233:
// view and open); 234 leaves out the documents the caller may not see. 232
// needs modify (a version's comment also versions), refuses a signed
// document (418) except for the working directory and, for some names, a
// checked-out version (403); its value is stored as a bound value, and one
// longer than its column is refused (107) with the stored value kept.
// Property names are compared exactly; an unknown one is refused (410).
// 238 sets only the client's type bits (0x4, 0x8, 0x100, 0x4000; the
// single-version bit 0x20000 with the versions right), keeps the others as
// stored and replaces TypeEx; it needs modify and refuses a checked-out
// version (403) or a document the caller signed (418). Changes run under the
// document's key lock.
//
// Thread rules: each handler runs on its session's thread.
class VCommandContext;

class CSCDocumentProperties {
 public:
  static void GetAutoKeyWords(VCommandContext& ctx);
  static void SetDocumentProperty(VCommandContext& ctx);
  static void GetDocumentProperty(VCommandContext& ctx);
  static void GetDocumentInfos(VCommandContext& ctx);
  static void SetDocumentType(VCommandContext& ctx);
  static void GetDocumentInfo(VCommandContext& ctx);
};
