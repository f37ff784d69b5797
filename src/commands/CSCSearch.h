#pragma once
// CSCSearch: finding folders and documents, and the search sets the document
// searches leave on the server.
//
//   902 SearchFolders     pattern, two longs (ignored) -> status 1, -1,
//                         seconds, rows matched, folder-handle array (those
//                         the user may view)
//   906 SearchDocuments   VSearchStruct -> status 1, set key, hit count
//                         (attribute criteria, or the full-text query alone)
//   909 FindInFolder      pattern, folder key, kind 'D' or 'F' -> status 1,
//                         the key of the first match the user may view
//   910 QuickSearch       VSearchStruct -> as 906 (name, short comment or
//                         residence, then the full-text query)
//   904 GetSearchSetPage  key, first, last -> status 1, document records,
//                         snippets (the n-th snippet belongs to the n-th record)
//   905 ReleaseSearchSet  key -> status 1
//   907 CopySearchSetToFolder key, first, last, folder -> status 1 once the
//                         documents are linked
//   908 GetDigest         topic, documents wanted -> status 1, HTML page
//
// Patterns take "*" and "?" as wildcards and ignore letter case. Every hit
// passes the view right of the session's user (full-text hits too) and, when
// the request names a search root, the view right on each folder between
// the document and that root. A search set belongs to the user whose search
// made it: a session of another user is answered as for an unknown set
// (702; 701 for a copy), and its release does nothing. The digest escapes
// every text it writes into its HTML. Database failures leave the handler
// (error 1), those of a hit's load or right check too: no set is stored,
// no list or page goes out without the hits that could not be checked.
//
// Thread rules: each handler runs on its session's thread; the search-set
// cache and the document and folder caches are shared and lock themselves.
#include <cstdint>

#include "base/ErrorCodes.h"
#include "store/VSearchQuery.h"

class VCommandContext;

class CSCSearch {
 public:
  // At most this many hits per search, and raw hits asked of the index.
  static constexpr int kMaxHits = 10000;
  static constexpr int kMaxRawHits = 3000;

  // "Full Text Indexing\Enable", read on each call so a change takes effect
  // at once; commands that touch the index ask it first.
  static bool FullTextEnabled();
  // Whether the session's user may view the document of a row read with its
  // own class and home folder; a class not yet cached is taken from the row,
  // as a single check would read it (`generation`: the security cache's, taken
  // before the rows were read). Commands that walk many documents' rows use it.
  // A check that failed for the database is no refusal: it leaves through
  // VCommandError (error 1, logged once), so no list is cut short by it.
  static bool MayViewRow(VCommandContext& ctx, const VSearchQuery::DocumentRow& row, std::uint64_t generation);
  static void SearchFolders(VCommandContext& ctx);
  static void SearchDocuments(VCommandContext& ctx);
  static void FindInFolder(VCommandContext& ctx);
  static void QuickSearch(VCommandContext& ctx);
  static void GetSearchSetPage(VCommandContext& ctx);
  static void ReleaseSearchSet(VCommandContext& ctx);
  static void CopySearchSetToFolder(VCommandContext& ctx);
  static void GetDigest(VCommandContext& ctx);
};
