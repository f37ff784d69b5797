// IFullTextIndex: the full-text index service as the client sees it: five
// operations, each answering whether the call itself went through (false:
// the service failed, `message` says why; the client reconnects and tries
// once more) and, when it did, a status: 1 done, 0 failed (`message` says
// why), -1 busy (another writer holds the index; the client waits and asks
// again). Changes of RemoveID, IndexText and ClearDataBase become visible to
// searches, and survive a crash of the process, at Commit; ClearDataBase
// commits by itself.
//
// Implementations: VXapianIndex (the embedded index); tests put fakes
// behind the client. Shared by every thread that uses the client; an
// implementation serialises its writers itself.
//
// The work of turning a text into an entry may run outside the writer: a
// TextPreparer (one per thread) makes a PreparedText, and IndexPrepared adds
// it as IndexText would add its text. The plain preparer keeps the text and
// IndexPrepared hands it to IndexText, so an index that prepares nothing
// itself needs neither.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "text/FullTextHit.h"

class IFullTextIndex {
 public:
  static constexpr int32_t kDone = 1;
  static constexpr int32_t kFailed = 0;
  static constexpr int32_t kBusy = -1;

  virtual ~IFullTextIndex() = default;

  // A text made ready to be added under its key; an index may add more.
  class PreparedText {
   public:
    PreparedText(std::string text, std::string key, size_t terms = 0)
        : m_text(std::move(text)), m_key(std::move(key)), m_terms(terms) {}
    virtual ~PreparedText() = default;
    const std::string& Text() const { return m_text; }
    const std::string& Key() const { return m_key; }
    // The distinct terms of its entry (0: the index prepared none), what
    // adding it costs the index's buffers until the next commit.
    size_t Terms() const { return m_terms; }

   private:
    std::string m_text;
    std::string m_key;
    size_t m_terms;
  };
  // Makes PreparedText for the index that made it; one thread at a time. It
  // does not refer to the index, so it outlives a reconnection.
  class TextPreparer {
   public:
    virtual ~TextPreparer() = default;
    virtual std::unique_ptr<PreparedText> Prepare(std::string text, const std::string& key) {
      return std::make_unique<PreparedText>(std::move(text), key);
    }
    // Prepare, unless the entry would hold more than `maxTerms` distinct
    // terms: then null, and the text is left in `text` (it is prepared
    // where one such text at a time is).
    virtual std::unique_ptr<PreparedText> PrepareWithin(std::string& text, const std::string& key, size_t maxTerms) {
      (void)maxTerms;
      return Prepare(std::move(text), key);
    }
  };
  virtual std::unique_ptr<TextPreparer> MakePreparer() { return std::make_unique<TextPreparer>(); }
  // IndexText of the prepared text; any preparer's text is taken.
  virtual bool IndexPrepared(const PreparedText& prepared, int32_t& status, std::string& message) {
    return IndexText(prepared.Text(), prepared.Key(), status, message);
  }

  virtual bool RemoveID(const std::string& key, int32_t& status, std::string& message) = 0;
  // `text` is Windows-1251; the entry of `key` is replaced.
  virtual bool IndexText(const std::string& text, const std::string& key, int32_t& status, std::string& message) = 0;
  // At most `maxHits` hits, best first, into `hits` (cleared first); `found`
  // is the number of documents that match (may exceed maxHits).
  virtual bool SearchWord(const std::string& query, int32_t maxHits, std::vector<FullTextHit>& hits, int32_t& found,
                          int32_t& status, std::string& message) = 0;
  // Whether a hit is kept: its key is set, its position not yet.
  using HitFilter = std::function<bool(const FullTextHit& hit)>;
  // The hits SearchWord gives for `query` and `maxHits`, walked best first:
  // each goes to `keep`, and the hits it keeps go to `kept` (cleared first)
  // with their positions, until `wanted` are kept or the hits end. `walked`
  // counts the hits handed to `keep`, so it is every hit when fewer than
  // `wanted` were kept. An index may read only what the walk reaches, and
  // may leave a kept hit's position for later (FullTextHit::kPositionLater:
  // HitPositions looks it up when the hit is shown); this form asks
  // SearchWord for all of them, positions included.
  virtual bool SearchFiltered(const std::string& query, int32_t maxHits, int32_t wanted, const HitFilter& keep,
                              std::vector<FullTextHit>& kept, int32_t& walked, int32_t& status, std::string& message) {
    return SearchFilteredAhead(query, maxHits, wanted, {}, keep, kept, walked, status, message);
  }
  // Hits the walk is about to hand to `keep`, in rank order.
  using HitsAhead = std::function<void(const std::vector<FullTextHit>& hits)>;
  // The walk's runs of hits: a quarter more than are still wanted, since
  // some hits fail the checks and a second run costs its caller a read of
  // its own, within these bounds.
  static constexpr size_t kLeastRunAhead = 32;
  static constexpr size_t kMostRunAhead = 256;
  static size_t RunAhead(int32_t wanted, size_t kept) {
    const size_t missing = wanted > 0 && static_cast<size_t>(wanted) > kept ? static_cast<size_t>(wanted) - kept : 0;
    return std::clamp(missing + missing / 4, kLeastRunAhead, kMostRunAhead);
  }
  // SearchFiltered, where each run of hits (RunAhead) goes to `ahead` (when
  // set) before any of them goes to `keep`, so that a caller can read what
  // its filter needs of a whole run at once. What is kept and walked, and
  // where the walk stops, are SearchFiltered's; `ahead` may see hits past
  // the stop.
  virtual bool SearchFilteredAhead(const std::string& query, int32_t maxHits, int32_t wanted, const HitsAhead& ahead,
                                   const HitFilter& keep, std::vector<FullTextHit>& kept, int32_t& walked,
                                   int32_t& status, std::string& message) {
    kept.clear();
    walked = 0;
    std::vector<FullTextHit> hits;
    int32_t found = 0;
    if (!SearchWord(query, maxHits, hits, found, status, message)) return false;
    hits.resize(std::min(hits.size(), static_cast<size_t>(std::max(found, 0))));
    std::vector<FullTextHit> run;
    for (size_t next = 0; next < hits.size() && static_cast<int32_t>(kept.size()) < wanted;) {
      const size_t end = std::min(hits.size(), next + RunAhead(wanted, kept.size()));
      run.assign(hits.begin() + static_cast<long>(next), hits.begin() + static_cast<long>(end));
      if (ahead) ahead(run);
      for (; next < end && static_cast<int32_t>(kept.size()) < wanted; ++next) {
        ++walked;
        if (keep(hits[next])) kept.push_back(hits[next]);
      }
    }
    return true;
  }
  // Looks up the position of every hit of `query` whose position a walk
  // left for later, by the hit's key, as SearchWord would give it now; a
  // key the index no longer holds gets FullTextHit::kNoPosition. Other hits
  // stay as they are. An index that leaves no position for later has
  // nothing to look up.
  virtual bool HitPositions(const std::string& query, std::vector<FullTextHit>& hits, int32_t& status,
                            std::string& message) {
    (void)query;
    (void)message;
    for (FullTextHit& hit : hits)
      if (hit.Position == FullTextHit::kPositionLater) hit.Position = FullTextHit::kNoPosition;
    status = kDone;
    return true;
  }
  // Makes the readers take a fresh look at the index.
  virtual bool ReloadODBC(int32_t& status, std::string& message) = 0;
  virtual bool ClearDataBase(int32_t& status, std::string& message) = 0;
  virtual bool Commit(int32_t& status, std::string& message) = 0;
};
