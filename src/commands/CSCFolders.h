#pragma once
// CSCFolders: the commands that change and list the folder tree. Requests
// carry 32-bit folder handles (-1 none, 0 the root) and texts of at most 254
// characters; FolderStruct is the 550-byte list element.
//
//   102 DeleteFolder    folder, parent (-1: its own) -> status 1
//                       (a link: only the link goes; else the folder moves
//                       to the trash when everything below may be deleted)
//   103 RenameFolder    folder, name, short comment  -> status 1
//   104 AddFolder       parent, name                 -> status 1, FolderStruct
//   105 MoveFolder      folder, source (-1: its own parent), target -> status 1
//   109 LinkFolder      folder, target               -> status 1
//   114 SetFolderType   folder, type                 -> status 1 (protection
//                       bits of the old type are kept)
//   205 DeleteDocument  folder (-1: its home), document -> status 1 (a
//                       link: only the link goes; else the document moves
//                       to the trash and its links and dependent rows go)
//   206 RenameDocument  document, subversion (0: current), name -> status 1
//   207 MoveDocument    document, source (-1: its home), target -> status 1
//                       (a dated target: the sub-folder of the version's
//                       modification date)
//   208 LinkDocument    document, folder -> status 1
//   106 GetSubfolders   folder -> status 1, count, count x FolderStruct
//   107 GetFolderInfo   folder -> status 1, FolderStruct
//   201 GetDocumentInfoVector folder -> count, count x document handle (no
//                       status; a folder that cannot be read gives 0)
//   202 GetSubVersionInfo document, subversion (0: the current one) ->
//                       status 1, VDocumentInfo (document 0: 420; a version
//                       other than the current one needs the versions right)
//   242 GetFolderDocumentInfos folder -> VDocumentInfo array (no status;
//                       documents the user may not view are left out; a
//                       folder that cannot be opened: 305)
//   226 FindSubfolder   folder, name -> status 1, the subfolder's handle
//   227 FindDocument    folder, name -> status 1, the document's handle
//
// Every command checks the caller's rights on the folders it reads or
// changes (view, open, create, delete, modify, move) through the folder
// loads; a refused command answers 600 (or the type refusal's code) and
// changes nothing. Names are trimmed, their quotes become double quotes, and
// an empty or invalid one is refused with 308. The changes run through the
// folder store, which locks, writes in one transaction and invalidates the
// caches. Changes of the tree write their rows of the activity protocol.
//
// Thread rules: each handler runs on its session's thread.
class VCommandContext;

class CSCFolders {
 public:
  static void DeleteFolder(VCommandContext& ctx);
  static void RenameFolder(VCommandContext& ctx);
  static void AddFolder(VCommandContext& ctx);
  static void MoveFolder(VCommandContext& ctx);
  static void LinkFolder(VCommandContext& ctx);
  static void SetFolderType(VCommandContext& ctx);
  static void DeleteDocument(VCommandContext& ctx);
  static void RenameDocument(VCommandContext& ctx);
  static void MoveDocument(VCommandContext& ctx);
  static void LinkDocument(VCommandContext& ctx);
  static void GetSubfolders(VCommandContext& ctx);
  static void GetFolderInfo(VCommandContext& ctx);
  static void GetDocumentInfoVector(VCommandContext& ctx);
  static void GetSubVersionInfo(VCommandContext& ctx);
  static void GetFolderDocumentInfos(VCommandContext& ctx);
  static void FindSubfolder(VCommandContext& ctx);
  static void FindDocument(VCommandContext& ctx);
};
