/*
 * Checks class security records: the right bits and their names, and per-principal evaluation of
 * allow and deny entries. It also checks a class's stream form (handle, name, then ten member
 * lists), the 260-byte entries of a class list, and the 308-byte object records with their array's
 * growth and stream form. Reads with counts the stream cannot hold fail with a code and leave the
 * record's contents as they were.
 */
#include "wire/VSecClassInfo.h"

#include <gtest/gtest.h>

#include "GoldenImage.h"
#include "support/RecordStream.h"
#include "wire/VSecClassVectorInfo.h"
#include "wire/VSecObjectsArray.h"

namespace {

// Copies the sent bytes into a Bytes so they compare directly with golden images.
Bytes Sent(const RecordStream& stream) {
  return Bytes(stream.Sent().begin(), stream.Sent().end());
}

}  // namespace

TEST(VSecRights, BitsTablesAndMemberOrder) {
  // Index n maps to bit 1<<n for n from 0 to 9, so 9 gives 512; indexes outside that range give 0.
  EXPECT_EQ(VSecRights::RightIndexToFlag(0), 1);
  EXPECT_EQ(VSecRights::RightIndexToFlag(9), 512);
  EXPECT_EQ(VSecRights::RightIndexToFlag(10), 0);
  EXPECT_EQ(VSecRights::RightIndexToFlag(-1), 0);
  // Names exist only for single bits among the ten.
  EXPECT_STREQ(VSecRights::GetRightTableName(128), "RONSign");
  EXPECT_STREQ(VSecRights::GetRightTableName(32), "RONCS");
  // Zero, two bits, a bit past the tenth and all bits set each have neither a name nor a list.
  for (int32_t notOneBit : {0, 3, 1024, -1}) {
    EXPECT_EQ(VSecRights::GetRightTableName(notOneBit), nullptr) << notOneBit;
    EXPECT_EQ(VSecClassInfo().GetRightList(notOneBit), nullptr) << notOneBit;
  }
  // The second list of a class is RONCS (bit 32), the tenth RONMove.
  VSecClassInfo record;
  EXPECT_EQ(record.GetRightList(32), &record.MemberList(1));
  EXPECT_EQ(record.GetRightList(512), &record.MemberList(9));
}

TEST(VSecClassInfo, PerPrincipalEvaluation) {
  VSecClassInfo record;
  record.AddRight(VSecRights::RONV, 7, 1);
  // With only an allowing RONV entry for 7, masks 0 and 8 give 1. Mask 9 includes a bit with no
  // entry for 7 and gives 0.
  EXPECT_EQ(record.CheckPrincipalRights(7, 0), 1);
  EXPECT_EQ(record.CheckPrincipalRights(7, 8), 1);
  EXPECT_EQ(record.CheckPrincipalRights(7, 9), 0) << "RONCN not set";
  record.AddRight(VSecRights::RONCN, 7, -1);
  // A deny on any requested bit wins over an allow on another, so the result is -1.
  EXPECT_EQ(record.CheckPrincipalRights(7, 9), -1) << "denied RONCN although allowed RONV";
  // A principal with no entries gives 0.
  EXPECT_EQ(record.CheckPrincipalRights(8, 8), 0);
  // The first entry of a principal counts.
  record.AddRight(VSecRights::RONO, 9, 1);
  record.AddRight(VSecRights::RONO, 9, -1);
  EXPECT_EQ(VSecClassInfo::FindPrincipalRight(9, *record.GetRightList(VSecRights::RONO)), 1);
  // Any non-zero value other than -1 allows.
  record.AddRight(VSecRights::RONRM, 9, 3);
  // Value 3 counts as allow, and RONO's first entry for 9 allows, so the mask of both gives 1.
  EXPECT_EQ(record.CheckPrincipalRights(9, VSecRights::RONRM | VSecRights::RONO), 1);
}

TEST(VSecClassInfo, WireFormRoundTripsAndIsGolden) {
  VSecClassInfo empty(0x01020304, "A");
  RecordStream stream;
  ASSERT_EQ(empty.Put(stream), 0u);
  // An empty class is a 4-byte handle, a 4-byte name length, the name's one byte and ten 4-byte
  // zero counts: 49 bytes.
  GoldenImage expected(4 + 4 + 1 + 10 * 4);
  expected.Long(0, 0x01020304).Long(4, 1).Text(8, "A");
  EXPECT_EQ(Sent(stream), expected.GetBytes()) << "the handle, the name and ten zero counts";

  VSecClassInfo full(77, "Класс 'x'");
  for (int index = 0; index < VSecRights::kCount; ++index)
    full.AddRight(VSecRights::kMemberBits[index], 100 + index, index % 2 == 0 ? 1 : -1);
  full.AddRight(VSecRights::RONMove, 5, 1);
  RecordStream loop;
  ASSERT_EQ(full.Put(loop), 0u);
  // The first list on the wire is RONCN's, the second RONCS's.
  const Bytes bytes = Sent(loop);
  // The lists start after the handle, the name length and the name's bytes. Each list is a count
  // followed by principal/value pairs.
  const size_t first = 8 + full.GetName().size();
  // Only 24 bytes from there are compared: the first list (count 1, principal 100, value 1), then
  // the second (count 1, principal 101, value -1).
  GoldenImage lists(first + 24);
  lists.Long(first, 1)
      .Long(first + 4, 100)
      .Long(first + 8, 1)
      .Long(first + 12, 1)
      .Long(first + 16, 101)
      .Long(first + 20, -1);
  EXPECT_EQ(Bytes(bytes.begin() + static_cast<long>(first), bytes.begin() + static_cast<long>(first + 24)),
            Bytes(lists.GetBytes().begin() + static_cast<long>(first), lists.GetBytes().end()));
  loop.Loop();
  VSecClassInfo read;
  ASSERT_EQ(read.Get(loop), 0u);
  // The read record equals the written one, RONMove's two entries included.
  EXPECT_EQ(read, full);
}

TEST(VSecClassInfo, ReadingRefusesHugeCountsAndCutsLongNames) {
  // A count whose entries the stream cannot hold is refused before anything
  // is allocated.
  GoldenImage request(4 + 4 + 4);
  // Handle 1, an empty name (length 0), then a first count of 0x7FFFFFFF entries.
  request.Long(0, 1).Long(4, 0).Long(8, 0x7FFFFFFF);
  RecordStream stream(request.GetBytes());
  // Throw mode 0 makes failures come back as return codes instead of exceptions.
  stream.SetThrowMode(0);
  VSecClassInfo record;
  EXPECT_NE(record.Get(stream), 0u);
  // The failed read added nothing to the first list.
  EXPECT_TRUE(record.MemberList(0).empty());

  RecordStream names;
  names.SetThrowMode(0);
  names.Put(int32_t{3});
  // A 300-character name, of which reading keeps the first 255.
  names.PutString(std::string(300, 'n'));
  for (int i = 0; i < VSecRights::kCount; ++i) names.Put(int32_t{0});
  names.Loop();
  // The record from the failed read is reused, and this read succeeds.
  ASSERT_EQ(record.Get(names), 0u);
  EXPECT_EQ(record.GetName(), std::string(255, 'n'));
}

TEST(VSecClassVectorInfo, EntriesOf260BytesAsOneBlock) {
  VSecClassVectorInfo list;
  list.Add(1, "По умолчанию");
  list.Add(2, std::string(300, 'z'));
  RecordStream stream;
  ASSERT_EQ(list.Put(stream), 0u);
  // Each entry is a 4-byte handle and a 256-byte name field, so the image is 4 + 2*260 = 524
  // bytes. The 300-character name keeps 254 characters.
  GoldenImage expected(4 + 2 * 260);
  expected.Long(0, 2).Long(4, 1).Text(8, "По умолчанию").Long(264, 2).Text(268, std::string(254, 'z'));
  EXPECT_EQ(Sent(stream), expected.GetBytes());
}

TEST(VSecObjectsArray, DefaultsGrowthAndWireForm) {
  VSecObjectInfo item;
  GoldenImage defaults(308);
  // A new object record has -1 at 0, 284 and 302, zeros elsewhere, and no rights.
  defaults.Long(0, -1).Long(284, -1).Long(302, -1);
  EXPECT_EQ(BytesOf(item), defaults.GetBytes());
  EXPECT_FALSE(item.HasRights());

  VSecObjectsArray array;
  array.Add(item);
  // The first Add reserves 128 slots; the 129th item grows the capacity to 256.
  EXPECT_EQ(array.GetCapacity(), 128u);
  for (int i = 1; i < 129; ++i) array.Add(item);
  EXPECT_EQ(array.GetCapacity(), 256u);

  VSecObjectInfo document;
  document.kind = VSecObjectInfo::kDocument;
  document.hDocument = 42;
  document.rights[3] = -1;
  EXPECT_TRUE(document.HasRights());
  VSecObjectInfo other = document;
  other.hFolder = 9;
  // For a document, SameObject ignores the folder handle and compares only the document handle.
  EXPECT_TRUE(document.SameObject(other)) << "a document is named by its document handle";
  other.hDocument = 43;
  EXPECT_FALSE(document.SameObject(other));

  VSecObjectsArray two;
  two.Add(document);
  two.Add(item);
  RecordStream stream;
  ASSERT_EQ(two.Put(stream), 0u);
  // The stream form is a count followed by each record's 308 raw bytes.
  EXPECT_EQ(stream.Sent().size(), 4u + 2 * 308);
  stream.Loop();
  VSecObjectsArray read;
  ASSERT_EQ(read.Get(stream), 0u);
  ASSERT_EQ(read.GetSize(), 2u);
  // Get sizes the array to exactly the count read, not to the growth step.
  EXPECT_EQ(read.GetCapacity(), 2u);
  EXPECT_EQ(BytesOf(read.GetAt(0)), BytesOf(document));

  // A count over what the stream accepts changes nothing.
  GoldenImage huge(4);
  // 0x01000000 records of 308 bytes each are more than the stream accepts, so Get fails and the
  // two records read earlier remain.
  huge.Long(0, 0x01000000);
  RecordStream refused(huge.GetBytes());
  refused.SetThrowMode(0);
  EXPECT_NE(read.Get(refused), 0u);
  EXPECT_EQ(read.GetSize(), 2u);
}
