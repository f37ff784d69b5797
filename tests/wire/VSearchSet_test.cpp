/*
 * Checks the defaults of a search set and a search hit. A copied set owns its own hits, so
 * changing a hit in the copy leaves the original unchanged.
 */
#include "wire/VSearchSet.h"

#include <gtest/gtest.h>

TEST(VSearchSet, NewSetAndCopies) {
  VSearchSet set;
  EXPECT_EQ(set.Id, -1);
  EXPECT_TRUE(set.Hits.empty());
  EXPECT_EQ(set.SnippetChars, 80);
  EXPECT_EQ(set.SnippetLines, 3);
  EXPECT_EQ(VSearchHit().Position, -1);

  VSearchHit hit;
  hit.Key.SetDocument(VDocumentHandle(3), 2);
  hit.Position = 1200;
  set.Hits.push_back(hit);
  VSearchSet copy = set;
  copy.Hits[0].Position = 0;
  EXPECT_EQ(set.Hits[0].Position, 1200);
  EXPECT_TRUE(copy.Hits[0].Key == "D3-V2");
}
