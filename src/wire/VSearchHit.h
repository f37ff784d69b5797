#pragma once
// VSearchHit: one hit of a search: the document key (D<doc> or D<doc>-V<ver>)
// and the character position of a full-text hit in the document's text, -1
// for a hit of an attribute search, kPositionLater for a full-text hit whose
// position is looked up when a page shows it. A plain value; thread rules:
// none.
#include <cstdint>

#include "wire/VURL.h"

struct VSearchHit {
  static constexpr int32_t kNoPosition = -1;
  static constexpr int32_t kPositionLater = -2;

  VURL Key;
  int32_t Position = kNoPosition;
};

static_assert(sizeof(VSearchHit) == 68);
