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
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "text/FullTextHit.h"

class IFullTextIndex {
 public:
  static constexpr int32_t kDone = 1;
  static constexpr int32_t kFailed = 0;
  static constexpr int32_t kBusy = -1;

  virtual ~IFullTextIndex() = default;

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
  // `wanted` were kept. An index may read only what the walk reaches; this
  // form asks SearchWord for all of them.
  virtual bool SearchFiltered(const std::string& query, int32_t maxHits, int32_t wanted, const HitFilter& keep,
                              std::vector<FullTextHit>& kept, int32_t& walked, int32_t& status, std::string& message) {
    kept.clear();
    walked = 0;
    std::vector<FullTextHit> hits;
    int32_t found = 0;
    if (!SearchWord(query, maxHits, hits, found, status, message)) return false;
    hits.resize(std::min(hits.size(), static_cast<size_t>(std::max(found, 0))));
    for (const FullTextHit& hit : hits) {
      if (static_cast<int32_t>(kept.size()) >= wanted) break;
      ++walked;
      if (keep(hit)) kept.push_back(hit);
    }
    return true;
  }
  // Makes the readers take a fresh look at the index.
  virtual bool ReloadODBC(int32_t& status, std::string& message) = 0;
  virtual bool ClearDataBase(int32_t& status, std::string& message) = 0;
  virtual bool Commit(int32_t& status, std::string& message) = 0;
};
