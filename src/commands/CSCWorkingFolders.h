#pragma once
// CSCWorkingFolders: a folder tied to a directory on the client's machine
// (the user's working directory of the folder), its synchronisation, and
// the size of a folder's subtree.
//
//   110 SetFolderWorkingDir folder, path -> status 1 (blanks trimmed; an
//                           empty path is stored as such; longer than 254
//                           characters: 104; needs view and open)
//   111 GetFolderWorkingDir folder -> status 1, path (its own, else the
//                           nearest parent's with the folder names on the
//                           way appended; needs view)
//   112 GetSynchroTime      folder -> status 1, 16-byte timestamp (zero:
//                           never synchronised; needs view)
//   113 GetChangedDocumentHandles folder, flags -> always the error reply
//                           (2): the store keeps no such list
//   115 GetChangedDocumentInfos folder, flags -> status 1, VDocumentInfo
//                           array of the subtree's documents the user may
//                           view and open (flags & 4: each carries its
//                           folder path below the folder instead of the
//                           working directory); then the user's
//                           synchronisation time becomes now
//   116 GetFolderStatistics folder, text -> status 1, report text (a
//                           non-empty request text: an empty report;
//                           folder -1: 307; needs view on the folder)
//
// The synchronisation user is the session's user. The report of 116 counts
// each folder of the subtree once, links included, with 64-bit sums.
//
// Thread rules: each handler runs on its session's thread.
class VCommandContext;

class CSCWorkingFolders {
 public:
  static void SetFolderWorkingDir(VCommandContext& ctx);
  static void GetFolderWorkingDir(VCommandContext& ctx);
  static void GetSynchroTime(VCommandContext& ctx);
  static void GetChangedDocumentHandles(VCommandContext& ctx);
  static void GetChangedDocumentInfos(VCommandContext& ctx);
  static void GetFolderStatistics(VCommandContext& ctx);
};
