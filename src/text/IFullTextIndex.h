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

#include <cstdint>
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
  // Makes the readers take a fresh look at the index.
  virtual bool ReloadODBC(int32_t& status, std::string& message) = 0;
  virtual bool ClearDataBase(int32_t& status, std::string& message) = 0;
  virtual bool Commit(int32_t& status, std::string& message) = 0;
};
