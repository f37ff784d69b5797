#pragma once
// VSearchSet: a search result kept on the server between commands (in the
// search-set cache): its key there, its hits in the order the search made
// them, and how much context a page of the result shows around each hit.
// A value type (copies copy the hits); thread rules: none of its own.
#include <cstdint>
#include <string>
#include <vector>

#include "wire/VSearchHit.h"

struct VSearchSet {
  static constexpr int32_t kNotStored = -1;
  static constexpr int32_t kDefaultSnippetChars = 80;
  static constexpr int32_t kDefaultSnippetLines = 3;

  int32_t Id = kNotStored;
  std::vector<VSearchHit> Hits;
  int32_t SnippetChars = kDefaultSnippetChars;
  int32_t SnippetLines = kDefaultSnippetLines;
  // The user whose search made the set: only that user's sessions may read,
  // copy or release it (0: not yet given).
  int32_t Owner = 0;
  // The session whose search made the set (VUserLoginInfo's number; 0: none
  // given): the cache makes room among each session's own sets first.
  uint64_t Session = 0;
  // The full-text query of the hits, for the positions the search left to
  // be looked up when a page shows them (VSearchHit::kPositionLater).
  std::string FullTextQuery;
};
