#pragma once
// CSCAddDocument: command 204, a new document card stored in a folder, or
// the card of an existing document changed.
//
//   204 AddDocument  VDocumentInfo (length + image) -> status 1, the stored
//                    VDocumentInfo as the caller sees it
//
// A card with document handle 0 is new: it gets a handle, its card row and
// its placement in the folder (or in the folder's dated subfolder for its
// Created date) in one transaction, and advances the folder's registration
// counter. A card with a handle rewrites that document's card, unless the
// document is signed (418) or checked out (421); a change of the single
// version bit needs the versions right.
//
// Both kinds pass the same card rules (name, date, folder, category,
// registration number). With "Enable Add Duplicate" 0 (area General) a
// second document of the same name in the folder is refused (431); a
// database failure of that check answers code 1 and the session goes on.
// Texts are stored exactly as typed, apostrophes included. The folder's key
// lock serialises the command per folder. A protocol row follows the reply.
//
// Thread rules: runs on its session's thread.
#include <cstdint>

class VCommandContext;
class VDocumentInfo;

class CSCAddDocument {
 public:
  static void AddDocument(VCommandContext& ctx);
  // The card as sent; a malformed image is refused (the whole image was
  // read, so the stream stays in step).
  static VDocumentInfo ReadCard(VCommandContext& ctx);
  // Whether the card's name may be placed in its folder (refusals thrown).
  static void CheckDuplicate(VCommandContext& ctx, const VDocumentInfo& card);
};
