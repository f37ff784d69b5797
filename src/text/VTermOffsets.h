// VTermOffsets: where each term of an indexed text first stands, kept in the
// index entry beside the version's key. A hit's position is the first offset
// of a query word, so the entry that a search reads for the key answers it
// too: one read per hit, in place of one position list per hit and word, and
// at indexing one entry per document in place of one position-list entry per
// term and document (which doubled what indexing cost).
//
// Every hit reads its document's image, so the image is small: a byte with
// the width of the offsets (2 when every offset of the text is below 65535,
// else 4), then one entry per distinct hash, sorted by it: the term's 16-bit
// hash and its first offset, little-endian. Terms of one text that share a
// hash keep one entry marked ambiguous (offset all ones); the index keeps
// their offsets elsewhere (in Xapian's position lists), so a found offset is
// always the term's own. With 16-bit hashes a term of a text of 300 terms is
// ambiguous about once in 200.
//
// Stateless; any thread may call it at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class VTermOffsets {
 public:
  struct Entry {
    uint32_t hash = 0;  // Hash(term)
    uint32_t offset = 0;
  };

  // The hash of a term as the image keeps it (stored in the index: it must
  // never change).
  static uint32_t Hash(std::string_view term);

  // The image of `entries` (one per distinct term, any order; sorted in
  // place by hash). The hashes that two or more entries share go to
  // `ambiguous`, in ascending order. Offsets of 0xFFFFFFFF cannot be kept (they read as
  // ambiguous).
  static std::string Encode(std::vector<Entry>& entries, std::vector<uint32_t>& ambiguous);

  enum class Lookup { Found, Missing, Ambiguous };
  // The first offset of the term whose Hash is `hash`. Missing: no term of
  // the text has the hash, or the image is damaged.
  static Lookup Find(std::string_view image, uint32_t hash, uint32_t& offset);
};
