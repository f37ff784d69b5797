#include "commands/CSCSearch.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/ErrorCodes.h"
#include "base/VRegKey.h"
#include "base/VStopwatch.h"
#include "cache/VCacheFolderInfo.h"
#include "cache/VSimpleArray.h"
#include "commands/VQuietRefusals.h"
#include "net/VIO.h"
#include "session/VCommandContext.h"
#include "session/VUserLoginInfo.h"
#include "store/VDocumentFiles.h"
#include "store/VDocumentPlacement.h"
#include "store/VDocumentRecords.h"
#include "store/VDocumentWalk.h"
#include "store/VFolderCaller.h"
#include "store/VSearchQuery.h"
#include "store/VSearchStruct.h"
#include "store/VStoreResult.h"
#include "text/VExtractionBudget.h"
#include "text/VTextAnalysis.h"
#include "wire/VByteBuffer.h"
#include "wire/VPrincipals.h"
#include "wire/VStringArray.h"
#include "wire/VSecRights.h"

namespace {

constexpr int32_t kView = VSecRights::kView;
constexpr int32_t kViewAndCreate = VSecRights::kCreateInside;
// Snippets asked for by a client stay within these bounds, so a page's
// reply is bounded by its rows.
constexpr int32_t kMaxSnippetChars = 4096;
constexpr int32_t kMaxSnippetLines = 1000;
// What one page (or digest) may spend extracting the texts of versions
// that have no companion yet, in all: one user's slow files cannot make a
// page, or the pages of others waiting for a turn, slow for long.
constexpr std::chrono::seconds kPageExtractionTime{5};
// The digest's snippets.
constexpr int kDigestChars = 640;
constexpr int kDigestLines = 8;

// Swallows the reports of reads whose failure only costs time or a
// snippet: a walk's read ahead (each key it misses loads alone).
class Quiet : public VEventHandler {
 public:
  void HandleEvent(const VLogRecord&) override {}
};

VSearchStruct ReadCriteria(VCommandContext& ctx) {
  VSearchStruct criteria;
  if (VByteBuffer::GetRecord(ctx.IO(), criteria, "VSearchStruct") != 0) throw VCommandError(ERR_INTERNAL);
  if (criteria.IsEmpty()) ctx.Refuse(ERR_EMPTY_SEARCH);
  return criteria;
}

// A new set of the session and its user with the request's snippet sizes.
VSearchSet NewSet(VCommandContext& ctx, const VSearchStruct& criteria) {
  VSearchSet set;
  set.SnippetChars = std::clamp(criteria.SnippetChars, 0, kMaxSnippetChars);
  set.SnippetLines = std::clamp(criteria.SnippetLines, 0, kMaxSnippetLines);
  set.Owner = ctx.GetUser();
  set.Session = ctx.Login().GetSessionNumber();
  return set;
}

size_t Limit(const VSearchStruct& criteria) {
  const int32_t limit = criteria.ResultLimit;
  return static_cast<size_t>(limit < 0 || limit > CSCSearch::kMaxHits ? CSCSearch::kMaxHits : limit);
}

// The scope of a search below a root: whether a document whose home folder
// is `parent` lies below the root with the view right on every folder
// between them (the root itself excluded). Each folder is decided once per
// search: a walk up from a hit's folder leaves its verdict on every folder
// it passed, so a search whose rows come from few folders reads each of
// them once, however many rows it walks. A folder that cannot be read for a
// database failure answers that failure (error 1): the search cannot tell
// whether the hit belongs.
class Scope {
 public:
  Scope(VCommandContext& ctx, const VFolderHandle& root) : m_ctx(ctx), m_root(root) {}

  // No root, or the archive's own: every document is in scope.
  bool Everywhere() const { return !m_root.IsValid() || m_root.IsRoot(); }

  bool Contains(VFolderHandle parent) {
    if (Everywhere()) return true;
    VQuietRefusals quiet(m_ctx.GetUser(), m_ctx.Reporter());
    m_path.clear();
    // The walk gives up after as many folders as a right check climbs;
    // a verdict of "too deep" holds for where it began only, and is not kept.
    for (int step = 0; step <= VSecurityChecks::kMaxParents; ++step) {
      if (!parent.IsValid() || parent.IsRoot()) return Decided(kOutside);
      if (parent == m_root) return Decided(step);
      if (const auto known = m_decided.find(parent.GetValue()); known != m_decided.end()) {
        if (known->second == kOutside) return Decided(kOutside);
        return step + known->second <= VSecurityChecks::kMaxParents && Decided(step + known->second);
      }
      VCacheFolderInfo folder;
      m_path.push_back(parent.GetValue());
      if (const VStoreResult loaded = m_ctx.FolderRecords().Load(parent, m_ctx.GetUser(), kView, false, quiet, folder);
          !loaded) {
        if (quiet.DatabaseFailed()) m_ctx.Require(quiet.Failed());
        return Decided(kOutside);
      }
      parent = folder.hParentFolder;
    }
    return false;
  }

 private:
  static constexpr int kOutside = -1;

  // Leaves the walk's verdict on the folders it passed: outside, or in
  // scope `steps` folders up from the first; answers whether in scope.
  bool Decided(int steps) {
    for (size_t i = 0; i < m_path.size(); ++i)
      m_decided[m_path[i]] = steps == kOutside ? kOutside : steps - static_cast<int>(i);
    return steps != kOutside;
  }

  VCommandContext& m_ctx;
  const VFolderHandle m_root;
  // Folder -> folders up to the root (kOutside: not in scope).
  std::unordered_map<int32_t, int> m_decided;
  std::vector<int32_t> m_path;
};

// Whether the row's document is in scope, once the user may view it: its
// home folder, as the row has it, decides; a document in scope must also
// load (its current version found). A database failure answers that
// failure (error 1).
bool LoadsInScope(VCommandContext& ctx, const VSearchQuery::DocumentRow& row, const Scope& scope) {
  if (scope.Everywhere()) return true;
  if (row.document == 0) return false;
  VQuietRefusals quiet(ctx.GetUser(), ctx.Reporter());
  VCacheDocumentInfo record;
  if (const VStoreResult loaded = ctx.Documents().Load(VDocumentHandle(row.document), 0, true, quiet, record);
      !loaded) {
    if (loaded.IsDatabaseFailure()) ctx.Require(loaded);
    return false;
  }
  return true;
}

// Runs the attribute search of the criteria (the quick one with `quick`) and
// keeps the rows the user may view within the root, up to the
// limit. A document whose class is not cached gets it from its row, as the
// check would read it alone, so the rows need no statement each.
void AttributePhase(VCommandContext& ctx, const VSearchStruct& criteria, bool quick, size_t limit,
                    VSearchSet& set) {
  if (set.Hits.size() >= limit) return;
  Scope scope(ctx, criteria.SearchRoot);
  // Taken before the rows are read: a class changed since is not cached.
  const std::uint64_t generation = ctx.Security().ClassGeneration();
  ctx.Require(ctx.Search().RunDocuments(criteria, quick, [&](const VSearchQuery::DocumentRow& row) {
    const VDocumentHandle handle(row.document);
    // The folder first: below a root most rows of a wide search lie
    // elsewhere, and their folders are decided once.
    if (!scope.Contains(VFolderHandle(row.parent))) return true;
    if (!CSCSearch::MayViewRow(ctx, row, generation)) return true;
    if (!LoadsInScope(ctx, row, scope)) return true;
    VSearchHit hit;
    hit.Key.SetDocument(handle, row.version);
    set.Hits.push_back(hit);
    return set.Hits.size() < limit;
  }));
}

// Raw hits of the index (none when full-text search is disabled or fails).
std::vector<FullTextHit> RawHits(VCommandContext& ctx, const std::string& query, int32_t maxHits, bool& ok) {
  std::vector<FullTextHit> raw;
  ok = false;
  if (maxHits <= 0 || !CSCSearch::FullTextEnabled()) return raw;
  std::string error;
  ok = ctx.Objects().GetFullTextIndex().SearchWord(query, raw, maxHits, error);
  if (!ok) raw.clear();
  return raw;
}

void UpdateHitFactor(VCommandContext& ctx, size_t raw, size_t kept, size_t limit) {
  VSearchSetCache& sets = ctx.SearchSets();
  const int32_t factor = sets.GetHitFactor();
  if (kept == 0) {
    if (raw > 0 && factor == 1) sets.SetHitFactor(2);
  } else if (kept < limit) {
    const auto ratio = static_cast<int32_t>(std::min<size_t>(raw / kept + 1, CSCSearch::kMaxHits));
    sets.SetHitFactor(std::max(factor, ratio));
  }
}

// The full-text phase: hits of versions the user may view, within the root,
// in the current version unless `anyVersion`; a key already in the set is
// passed over when `unique`. The index walks its hits best first through
// these checks and stops once the set is full, so hits past that point are
// never checked and only the hits kept get their positions.
void FullTextPhase(VCommandContext& ctx, const std::string& query, const VFolderHandle& root, bool anyVersion,
                   bool unique, size_t limit, VSearchSet& set) {
  const size_t before = set.Hits.size();
  // At least one hit is kept, as a limit of 0 asks.
  const auto wanted = static_cast<int32_t>(std::max<size_t>(limit > before ? limit - before : 0, 1));
  Quiet quiet;
  VQuietRefusals checks(ctx.GetUser(), ctx.Reporter());
  // The checks read only what they need of a hit; whole records are read
  // for the hits a page shows.
  VDocumentWalk walk(ctx.Documents(), ctx.Security(), ctx.GetUser(), kView);
  Scope scope(ctx, root);
  const auto keep = [&](const FullTextHit& found) {
    const VURL key(found.GetKey().c_str());
    VDocumentWalk::Found record;
    switch (walk.Check(key, checks, record)) {
      case VDocumentWalk::Verdict::Passed:
        break;
      case VDocumentWalk::Verdict::Refused:
        return false;
      case VDocumentWalk::Verdict::Failed:
        // The walk stops here: a set without the hits that could not be
        // checked would read as complete.
        ctx.Require(checks.Failed());
    }
    if (!anyVersion && record.hSubVersion != record.hCurrentSubVersion) return false;
    if (unique && std::any_of(set.Hits.begin(), set.Hits.begin() + static_cast<long>(before),
                              [&](const VSearchHit& h) { return h.Key == key; }))
      return false;
    return scope.Contains(record.hParentFolder);
  };
  std::vector<FullTextHit> kept;
  int32_t walked = 0;
  if (CSCSearch::FullTextEnabled()) {
    std::string error;
    // Each run of hits has what its checks read, and the classes, read
    // together.
    const auto ahead = [&](const std::vector<FullTextHit>& hits) {
      std::vector<VURL> keys;
      keys.reserve(hits.size());
      for (const FullTextHit& hit : hits) keys.emplace_back(hit.GetKey().c_str());
      walk.ReadAhead(keys, quiet);
    };
    ctx.Objects().GetFullTextIndex().SearchFilteredAhead(query, CSCSearch::kMaxRawHits, wanted, ahead, keep, kept,
                                                         walked, error);
  }
  for (const FullTextHit& found : kept) {
    VSearchHit hit;
    hit.Key = found.GetKey().c_str();
    // A position the index left for later is looked up by the page.
    hit.Position = found.Position == FullTextHit::kPositionLater ? VSearchHit::kPositionLater : found.Position;
    set.Hits.push_back(hit);
  }
  set.FullTextQuery = query;
  UpdateHitFactor(ctx, static_cast<size_t>(walked), set.Hits.size(), limit);
}

void StoreAndReply(VCommandContext& ctx, const VSearchSet& set) {
  const long key = ctx.SearchSets().AddSearchSet(set);
  ctx.ReplyOk();
  ctx.IO().Put(static_cast<int32_t>(key));
  ctx.IO().Put(static_cast<int32_t>(set.Hits.size()));
}

struct Range {
  int32_t key = -1;
  uint32_t first = 0;
  uint32_t last = 0;
};

Range ReadRange(VCommandContext& ctx) {
  Range range;
  ctx.IO().Get(range.key);
  ctx.IO().Get(range.first);
  ctx.IO().Get(range.last);
  return range;
}

bool ValidRange(const Range& range, const VSearchSet& set) {
  return range.first <= range.last && range.last < set.Hits.size();
}

std::string EscapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A snippet as digest HTML: its text escaped, line ends as breaks, the hit
// word in red bold.
std::string SnippetHtml(const std::string& snippet) {
  std::string html = EscapeHtml(snippet);
  ReplaceAll(html, "\r\n", "<br>");
  ReplaceAll(html, "\n", "<br>");
  ReplaceAll(html, "{10}", "");
  ReplaceAll(html, "{u}", "");
  ReplaceAll(html, "{b}", "<b><font color=\"#FF0000\">");
  ReplaceAll(html, "{n}", "</font></b>");
  return html;
}

// The positions of `hits` that their search left for later, looked up in
// the index by the set's query (none when the index cannot tell).
std::vector<int32_t> PagePositions(VCommandContext& ctx, const VSearchSet& set,
                                   const std::vector<const VSearchHit*>& hits) {
  std::vector<int32_t> positions;
  std::vector<FullTextHit> later;
  for (const VSearchHit* hit : hits) {
    positions.push_back(hit->Position);
    if (hit->Position != VSearchHit::kPositionLater) continue;
    FullTextHit asked;
    asked.SetKey(hit->Key.GetText());
    asked.Position = FullTextHit::kPositionLater;
    later.push_back(asked);
  }
  if (later.empty()) return positions;
  std::string error;
  ctx.Objects().GetFullTextIndex().HitPositions(set.FullTextQuery, later, error);
  size_t next = 0;
  for (int32_t& position : positions) {
    if (position != VSearchHit::kPositionLater) continue;
    const int32_t found = next < later.size() ? later[next++].Position : FullTextHit::kNoPosition;
    position = found == FullTextHit::kPositionLater ? VSearchHit::kNoPosition : found;
  }
  return positions;
}

// What a page or digest may spend extracting texts: each file the indexing
// thread's bounds (its settings, read on each request), the request all of
// them together.
VDocumentFiles::SessionBounds PageExtractionBounds() {
  VRegKey key(std::string(kServerRegistryRoot) + "Full Text Indexing");
  uint32_t seconds = 0, megabytes = 0;
  key.GetDWORD("Extraction time limit", seconds, 60);
  key.GetDWORD("Extraction unpacked limit", megabytes, 1024);
  VDocumentFiles::SessionBounds bounds;
  bounds.time = seconds == 0 ? VExtractionBudget::kNoDeadline : std::chrono::milliseconds(uint64_t{seconds} * 1000);
  bounds.unpackedBytes = megabytes == 0 ? UINT64_MAX : uint64_t{megabytes} << 20;
  bounds.deadline = std::chrono::steady_clock::now() + kPageExtractionTime;
  return bounds;
}

// The version's text around a hit ("" when the version has no text): only
// the part of its text the snippet looks at is read.
std::string Snippet(VCommandContext& ctx, VCacheDocumentInfo& record, int32_t position, int chars, int lines,
                    const VDocumentFiles::SessionBounds& bounds) {
  Quiet quiet;
  VTextAnalysis::TextWindow window;
  // A version without a file gives its short comment; one without a text
  // gives no snippet: neither fails the search.
  (void)ctx.DocumentFiles().GetTextAround(record, position, chars, bounds, window, quiet);
  std::string snippet;
  if (!window.text.empty()) ctx.Objects().GetTextExtractor().GetHitSnippet(window, snippet, chars, lines);
  return snippet;
}
}  // namespace

bool CSCSearch::MayViewRow(VCommandContext& ctx, const VSearchQuery::DocumentRow& row, std::uint64_t generation) {
  VSecurityChecks& security = ctx.Security();
  const VDocumentHandle handle(row.document);
  // The administrator's check reads no class.
  if (ctx.GetUser() != VPrincipals::ADMINISTRATOR_USER && !security.IsDocumentSecurityCached(handle))
    security.StoreDocumentSecurity(VDocumentRecords::Secured(handle, row.securityClass, VFolderHandle(row.parent)),
                                   generation);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  if (security.CheckDocumentRight(handle, ctx.GetUser(), kView, &caller)) return true;
  if (caller.Code() == ERR_DATABASE) ctx.Require(caller.Failed());
  return false;
}

void CSCSearch::SearchFolders(VCommandContext& ctx) {
  std::string pattern;
  int32_t ignored = 0;
  ctx.IO().GetString(pattern);
  ctx.IO().Get(ignored);
  ctx.IO().Get(ignored);
  const VStopwatch stopwatch;

  std::vector<int32_t> folders;
  ctx.Require(ctx.Search().RunFolders(pattern, folders));
  std::vector<int32_t> permitted;
  // A folder whose check failed for the database is no refusal: the search
  // answers the failure rather than a shorter list.
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  for (const int32_t folder : folders) {
    const VFolderHandle handle(folder);
    if (ctx.Security().CheckFolderRight(handle, ctx.GetUser(), kView, false, &caller)) {
      permitted.push_back(handle.GetValue());
    } else if (caller.Code() == ERR_DATABASE) {
      ctx.Require(caller.Failed());
    }
  }
  // The count tells no more than the list: folders the user may not view
  // are not counted.
  const auto matched = static_cast<int32_t>(permitted.size());
  const auto seconds = static_cast<int32_t>(static_cast<long long>(stopwatch.Elapsed()) / 1000);

  ctx.ReplyOk();
  ctx.IO().Put(static_cast<int32_t>(-1));
  ctx.IO().Put(seconds);
  ctx.IO().Put(matched);
  ctx.IO().PutArray(permitted.data(), static_cast<uint32_t>(permitted.size()));
  const std::string text = "Поиск папок: '" + VSearchQuery::LikePattern(pattern) + "'";
  ctx.AddProtocolEntry(ctx.GetUser(), "", text.c_str(), 902);
}

void CSCSearch::SearchDocuments(VCommandContext& ctx) {
  const VSearchStruct criteria = ReadCriteria(ctx);
  const size_t limit = Limit(criteria);
  VSearchSet set = NewSet(ctx, criteria);
  if (criteria.FullTextQuery.empty()) {
    AttributePhase(ctx, criteria, false, limit, set);
  } else {
    // A limit of 0 still keeps the first full-text hit.
    FullTextPhase(ctx, criteria.FullTextQuery, criteria.SearchRoot,
                  (criteria.Flags & VSearchStruct::kAnyVersionFlag) != 0, false, std::max<size_t>(limit, 1), set);
  }
  StoreAndReply(ctx, set);
}

void CSCSearch::QuickSearch(VCommandContext& ctx) {
  const VSearchStruct criteria = ReadCriteria(ctx);
  const size_t limit = Limit(criteria);
  VSearchSet set = NewSet(ctx, criteria);
  AttributePhase(ctx, criteria, true, limit, set);
  if (!criteria.FullTextQuery.empty() && set.Hits.size() < limit)
    FullTextPhase(ctx, criteria.FullTextQuery, criteria.SearchRoot, false, true, limit, set);
  StoreAndReply(ctx, set);
}

void CSCSearch::FindInFolder(VCommandContext& ctx) {
  std::string pattern;
  VURL folderKey;
  char kind = 0;
  ctx.IO().GetString(pattern);
  ctx.IO().Get(folderKey.RawBytes(), VURL::kSize);
  folderKey.RawBytes()[VURL::kMaxChars] = '\0';
  ctx.IO().Get(kind);
  if (kind != 'D' && kind != 'F') ctx.Refuse(ERR_INTERNAL, "неизвестный вид объекта");
  // Nothing found, or nothing the caller may see, is one and the same
  // answer: the error reply with no code of its own (2), so the reply does
  // not tell a hidden object from a missing one.
  const VCommandError notFound(0);
  VFolderHandle folder;
  if (!folderKey.GetFolder(folder)) throw notFound;

  int32_t handle = 0;
  bool found = false;
  ctx.Require(ctx.Search().RunFindInFolder(kind, folder, pattern, handle, found));
  if (!found) throw notFound;
  VURL key;
  if (kind == 'D')
    key.SetDocument(VDocumentHandle(handle), 0);
  else
    key.SetFolder(VFolderHandle(handle));
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  if (!ctx.Security().CheckObjectRight(key, ctx.GetUser(), kView, false, &caller)) {
    if (caller.Code() == ERR_DATABASE) ctx.Require(caller.Failed());
    throw notFound;
  }
  ctx.ReplyOk();
  ctx.IO().Put(key.RawBytes(), VURL::kSize);
}

void CSCSearch::GetSearchSetPage(VCommandContext& ctx) {
  const Range range = ReadRange(ctx);
  VSearchSet set;
  if (range.key == -1 || !ctx.SearchSets().GetOwnSearchSet(range.key, ctx.GetUser(), set))
    ctx.Refuse(ERR_UNKNOWN_SEARCH_SET);
  if (!ValidRange(range, set)) ctx.Refuse(ERR_BAD_RANGE);

  Quiet quiet;
  // The page's records and the user's working directories of them are read
  // together; a record the database failed fails the page (error 1), it
  // does not cut it short.
  std::vector<VURL> keys;
  for (uint32_t i = range.first; i <= range.last; ++i) keys.push_back(set.Hits[i].Key);
  std::vector<VDocumentRecords::Listed> listed;
  ctx.Require(ctx.Documents().LoadListing(keys, ctx.GetUser(), kView, false, quiet, listed, true));
  std::vector<const VSearchHit*> shown;
  for (const VDocumentRecords::Listed& record : listed) shown.push_back(&set.Hits[range.first + record.key]);
  const std::vector<int32_t> positions = PagePositions(ctx, set, shown);
  std::vector<const VDocumentInfo*> records;
  records.reserve(listed.size());
  VStringArray snippets;
  const VDocumentFiles::SessionBounds bounds = PageExtractionBounds();
  for (size_t i = 0; i < listed.size(); ++i) {
    try {
      const std::string snippet =
          Snippet(ctx, *listed[i].record, positions[i], set.SnippetChars, set.SnippetLines, bounds);
      snippets.Add(snippet.c_str());
      records.push_back(&listed[i].client);
    } catch (const std::exception& error) {
      // The database failed: the page fails (error 1), it is not cut short.
      if (VStoreResult::FromException(error)) throw;
      // Anything else leaves this hit alone out.
    }
  }
  ctx.ReplyOk();
  VSimpleArray<VDocumentInfo>::PutImages(ctx.IO(), static_cast<int32_t>(records.size()),
                                         [&](int32_t i) -> const VDocumentInfo& { return *records[i]; });
  snippets.Put(ctx.IO());
}

void CSCSearch::ReleaseSearchSet(VCommandContext& ctx) {
  int32_t key = -1;
  ctx.IO().Get(key);
  ctx.SearchSets().RemoveOwnSearchSet(key, ctx.GetUser());
  ctx.ReplyOk();
}

void CSCSearch::CopySearchSetToFolder(VCommandContext& ctx) {
  const Range range = ReadRange(ctx);
  int32_t target = -1;
  ctx.IO().Get(target);
  if (range.key == -1) ctx.Refuse(ERR_UNKNOWN_SEARCH_SET);
  VSearchSet set;
  if (!ctx.SearchSets().GetOwnSearchSet(range.key, ctx.GetUser(), set) || !ValidRange(range, set) || target == -1)
    ctx.Refuse(ERR_BAD_RANGE);

  const VFolderHandle folder(target);
  VFolderCaller caller(ctx.GetUser(), &ctx.Reporter());
  VCacheFolderInfo record;
  if (!ctx.FolderRecords().Load(folder, ctx.GetUser(), kViewAndCreate, true, caller, record))
    throw VCommandError(caller.Code() != 0 ? caller.Code() : ERR_ACCESS_DENIED);
  if ((record.Type & VCacheFolderInfo::FOLDER_TYPE_SYSTEM) != 0) ctx.Refuse(ERR_ACCESS_DENIED);

  VQuietRefusals quiet(ctx.GetUser(), ctx.Reporter());
  int32_t failure = 0;
  for (uint32_t i = range.first; i <= range.last && failure == 0; ++i) {
    VCacheDocumentInfo document;
    // A hit the user may no longer see, or whose document is gone, is not
    // linked; one that cannot be read is a failure, not a hit passed over.
    if (const VStoreResult loaded =
            ctx.Documents().LoadByKey(set.Hits[i].Key, ctx.GetUser(), kView, true, false, quiet, document);
        !loaded) {
      if (loaded.IsDatabaseFailure()) failure = ERR_DATABASE;
      continue;
    }
    VDocumentPlacement::Place place = VDocumentPlacement::Place::None;
    caller.ClearCode();
    if (!ctx.DocumentPlacement().FindPlace(folder, document.hDocument, place, caller)) {
      failure = caller.Code() != 0 ? caller.Code() : ERR_DATABASE;
      break;
    }
    const bool linked = place != VDocumentPlacement::Place::None;
    if (linked) continue;
    caller.ClearCode();
    if (!ctx.DocumentPlacement().LinkDocument(folder, document.hDocument, caller))
      failure = caller.Code() != 0 ? caller.Code() : 1;
  }
  ctx.Documents().Cache().InvalidateFolder(folder);
  // The documents linked before a failure stay linked; the client hears of
  // the failure and may ask again.
  if (failure != 0) throw VCommandError(failure);
  ctx.ReplyOk();
}

void CSCSearch::GetDigest(VCommandContext& ctx) {
  std::string topic;
  int32_t wanted = 0;
  ctx.IO().GetString(topic);
  ctx.IO().Get(wanted);
  uint32_t remaining = static_cast<uint32_t>(std::clamp(wanted, 0, kMaxHits));

  const long long asked = static_cast<long long>(remaining) * ctx.SearchSets().GetHitFactor();
  bool ok = false;
  const std::vector<FullTextHit> raw =
      RawHits(ctx, topic, static_cast<int32_t>(std::min<long long>(asked, kMaxHits)), ok);

  std::string page =
      "<html><head><meta http-equiv=\"Content-Type\"\r\ncontent=\"text/html; charset=windows-1251\"></head><body>"
      "<font face=\"Verdana\" size=\"4\"><b>Dokara. Дайджест по теме: \"";
  page += EscapeHtml(topic);
  page += "\"</font><font face=\"Verdana\" size=\"2\"></b><br>Найдено: " + std::to_string(raw.size()) +
          " документов.<br><hr>";

  uint32_t found = 0;
  std::vector<std::string> written;
  const VDocumentFiles::SessionBounds bounds = PageExtractionBounds();
  VQuietRefusals quiet(ctx.GetUser(), ctx.Reporter());
  for (const FullTextHit& hit : raw) {
    if (!ok || remaining == 0) break;
    VCacheDocumentInfo record;
    if (const VStoreResult loaded = ctx.Documents().LoadByKey(VURL(hit.GetKey().c_str()), ctx.GetUser(), kView, true,
                                                              false, quiet, record);
        !loaded) {
      if (loaded.IsDatabaseFailure()) ctx.Require(loaded);
      continue;
    }
    ++found;
    const std::string snippet = Snippet(ctx, record, hit.Position, kDigestChars, kDigestLines, bounds);
    if (std::find(written.begin(), written.end(), snippet) != written.end()) continue;
    written.push_back(snippet);
    char date[64];
    std::snprintf(date, sizeof date, "%02u/%02u/%04d:</i>", static_cast<unsigned>(record.Modified.day),
                  static_cast<unsigned>(record.Modified.month), static_cast<int>(record.Modified.year));
    page += std::to_string(found) + ". <i>\"" + EscapeHtml(record.DocumentName) + "\" в." +
            std::to_string(record.hSubVersion) + " от " + date + "<br>";
    page += "<blockquote><p>" + SnippetHtml(snippet) + "</p></blockquote><br><hr>";
    --remaining;
  }
  if (found == 0) {
    page += "Нет информации.<br>";
    if (!raw.empty() && ctx.SearchSets().GetHitFactor() == 1) ctx.SearchSets().SetHitFactor(2);
  } else if (found < remaining) {
    const auto ratio = static_cast<int32_t>(std::min<size_t>(raw.size() / found + 1, kMaxHits));
    ctx.SearchSets().SetHitFactor(std::max(ctx.SearchSets().GetHitFactor(), ratio));
  }
  page +=
      "</font><font face=\"Verdana\" size=\"1\"><p align=\"right\">Документ подготовлен с помощью Dokara 3.0</p>"
      "</font></body></html>";
  ctx.ReplyOk();
  ctx.IO().PutString(page);
}

bool CSCSearch::FullTextEnabled() {
  VRegKey key(std::string(kServerRegistryRoot) + "Full Text Indexing");
  bool enabled = true;
  key.GetBool("Enable", enabled, true);
  return enabled;
}
