#pragma once
// CSCRegNum: registration numbers of incoming (1) and outgoing (2)
// documents.
//
//   243 GetNewRegNum  object key (64 bytes), type -> status 1, number text
//                     (a type other than 1 and 2: 426)
//   244 CheckRegNum   object key (64 bytes), category, number text ->
//                     status 1 when a document of the category carries the
//                     number, else 427 (an empty text, or one that does not
//                     start with a non-zero number: 425)
//
// A key naming a folder ("F<folder>") that the user may view and that lies
// in a folder keeping a counter (type bit 0x1000, at or above it) draws the
// counter's next number, reserved at once: it is never handed out again.
// Any other key draws from the numbering library and the type's counter of
// the settings (the registration-number store); a library that cannot be
// loaded (1002) or lacks its function (1003) is logged as critical with its
// path. 244 looks among the documents below the counting folder above the
// key's folder, or among all documents.
//
// Thread rules: each handler runs on its session's thread.
class VCommandContext;

class CSCRegNum {
 public:
  static void GetNewRegNum(VCommandContext& ctx);
  static void CheckRegNum(VCommandContext& ctx);
};
