#include "cache/VSimpleArray.h"

#include <gtest/gtest.h>

#include <string>

#include "MemoryStream.h"

namespace {

TEST(VSimpleArray, GrowsByThirtyTwoAndCopiesExactly) {
  VSimpleArray<long> a;
  EXPECT_EQ(a.GetCapacity(), 0);
  EXPECT_EQ(a.GetData(), nullptr);
  a.Add(1);
  EXPECT_EQ(a.GetCapacity(), 32);
  for (long i = 2; i <= 32; ++i) a.Add(i);
  EXPECT_EQ(a.GetCapacity(), 32);
  a.Add(33);
  EXPECT_EQ(a.GetCapacity(), 64);
  EXPECT_EQ(a.GetSize(), 33);
  for (long i = 0; i < 33; ++i) EXPECT_EQ(*a.GetAt(static_cast<std::int32_t>(i)), i + 1);

  VSimpleArray<long> five;
  for (long i = 0; i < 5; ++i) five.Add(i);
  VSimpleArray<long> copy(five);
  EXPECT_EQ(copy.GetCapacity(), 5);
  EXPECT_EQ(copy.GetSize(), 5);
  copy.Add(5);
  EXPECT_EQ(copy.GetCapacity(), 37);
  EXPECT_EQ(five.GetSize(), 5) << "the copy owns its own block";
}

// A long list (the user tree of a large archive) is built by Adds: the block
// grows geometrically, so it is copied a few dozen times, not once every 32
// elements, and every element survives each copy.
TEST(VSimpleArray, LargeArrayGrowsGeometricallyAndKeepsItsContents) {
  constexpr std::int32_t kCount = 200000;
  VSimpleArray<std::string> a;
  int reallocations = 0;
  std::int32_t capacity = 0;
  for (std::int32_t i = 0; i < kCount; ++i) {
    a.Add("e" + std::to_string(i));
    if (a.GetCapacity() != capacity) {
      ++reallocations;
      EXPECT_GE(a.GetCapacity(), capacity + 32);
      if (capacity >= 64) {
        EXPECT_GE(a.GetCapacity(), capacity + capacity / 2) << "at " << i;
      }
      capacity = a.GetCapacity();
    }
  }
  EXPECT_LE(reallocations, 40) << "linear growth would copy the block " << kCount / 32 << " times";
  ASSERT_EQ(a.GetSize(), kCount);
  for (std::int32_t i = 0; i < kCount; ++i) ASSERT_EQ(*a.GetAt(i), "e" + std::to_string(i)) << i;

  VSimpleArray<std::string> copy(a);
  ASSERT_EQ(copy.GetSize(), kCount);
  EXPECT_EQ(copy.GetCapacity(), kCount);
  EXPECT_EQ(*copy.GetAt(kCount - 1), "e" + std::to_string(kCount - 1));

  // Raw elements copied as bytes keep theirs too.
  VSimpleArray<std::int32_t> raw(0, false);
  for (std::int32_t i = 0; i < kCount; ++i) raw.Add(i * 3);
  for (std::int32_t i = 0; i < kCount; ++i) ASSERT_EQ(*raw.GetAt(i), i * 3) << i;
}

TEST(VSimpleArray, RemoveAtSetSizeAndGetElementBounds) {
  VSimpleArray<long> a;
  for (long i = 0; i < 4; ++i) a.Add(i * 10);
  EXPECT_FALSE(a.RemoveAt(4));
  EXPECT_FALSE(a.RemoveAt(-1));
  EXPECT_EQ(a.GetSize(), 4);
  EXPECT_TRUE(a.RemoveAt(1));
  EXPECT_EQ(a.GetSize(), 3);
  EXPECT_EQ(*a.GetAt(1), 20);
  EXPECT_EQ(*a.GetAt(2), 30);
  EXPECT_TRUE(a.RemoveAt(2));  // the last one: only the count drops
  EXPECT_EQ(a.GetSize(), 2);

  long element = -7;
  EXPECT_FALSE(a.GetElement(2, element));
  EXPECT_EQ(element, -7);
  EXPECT_TRUE(a.GetElement(1, element));
  EXPECT_EQ(element, 20);

  VSimpleArray<long> sized;
  sized.SetSize(10);
  EXPECT_EQ(sized.GetSize(), 10);
  EXPECT_EQ(sized.GetCapacity(), 41);
  EXPECT_EQ(*sized.GetAt(9), 0);
  sized.SetSize(3);
  EXPECT_EQ(sized.GetSize(), 3);
  EXPECT_EQ(sized.GetCapacity(), 41);

  VSimpleArray<long> initial(4, true);
  EXPECT_EQ(initial.GetSize(), 4);
  EXPECT_EQ(initial.GetCapacity(), 35);
}

TEST(VSimpleArray, DeepCopiesOwnedElementsAndSurvivesSelfUse) {
  VSimpleArray<std::string> a;
  a.Add(std::string(50, 'q'));
  // Adding an element of the array itself while the block grows.
  for (int i = 0; i < 40; ++i) a.Add(*a.GetAt(0));
  EXPECT_EQ(a.GetSize(), 41);
  EXPECT_EQ(*a.GetAt(40), std::string(50, 'q'));

  VSimpleArray<std::string> b;
  b = a;
  b = b;  // self-assignment keeps the elements
  EXPECT_EQ(b.GetSize(), 41);
  *b.GetAt(0) = "changed";
  EXPECT_EQ(*a.GetAt(0), std::string(50, 'q'));

  VSimpleArray<long> raw(0, false);
  raw.Add(4);
  raw.Add(5);
  VSimpleArray<long> rawCopy(raw);
  EXPECT_FALSE(rawCopy.GetCopyElements()) << "a copy takes its source's flag";
  EXPECT_EQ(*rawCopy.GetAt(1), 5);

  a.RemoveAll();
  EXPECT_EQ(a.GetSize(), 0);
  EXPECT_EQ(a.GetCapacity(), 0);
}

}  // namespace

namespace {

std::string LittleEndian(std::initializer_list<std::uint32_t> values) {
  std::string out;
  for (std::uint32_t v : values)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

TEST(VSimpleArrayWire, RawFormIsTheCountAndTheElementImages) {
  MemoryStream empty;
  ASSERT_EQ(VSimpleArray<std::int32_t>().Put(empty), 0u);
  EXPECT_EQ(empty.Bytes, LittleEndian({0}));

  VSimpleArray<std::int32_t> three;
  for (std::int32_t v : {7, -1, 0x01020304}) three.Add(v);
  MemoryStream wire;
  ASSERT_EQ(three.Put(wire), 0u);
  EXPECT_EQ(wire.Bytes, LittleEndian({3, 7, 0xFFFFFFFFu, 0x01020304}));

  VSimpleArray<std::int32_t> back;
  back.Add(99);
  ASSERT_EQ(back.Get(wire), 0u);
  ASSERT_EQ(back.GetSize(), 3);
  EXPECT_EQ(*back.GetAt(2), 0x01020304);
  EXPECT_EQ(back.GetCapacity(), 34);
}

TEST(VSimpleArrayWire, BadCountsAndShortDataAreRefusedAndChangeNothing) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"count beyond the stream's limit", LittleEndian({0x7FFFFFFF})},
      {"negative count", LittleEndian({0xFFFFFFFFu})},
      {"fewer elements than announced", LittleEndian({3, 1, 2})},
      {"no count at all", std::string("\x01\x00", 2)},
  };
  for (const auto& c : cases) {
    MemoryStream wire(c.bytes);
    VSimpleArray<std::int32_t> a;
    a.Add(42);
    EXPECT_NE(a.Get(wire), 0u) << c.what;
    ASSERT_EQ(a.GetSize(), 1) << c.what;
    EXPECT_EQ(*a.GetAt(0), 42) << c.what;
  }
}

}  // namespace

#include "wire/VDocumentHandle.h"
#include "wire/VDocumentInfo.h"
#include "wire/VURL.h"

namespace {

TEST(VSimpleArrayWire, HandlesAndKeysTravelRaw) {
  VSimpleArray<VDocumentHandle> handles;
  for (std::int32_t h : {5, 6, 7}) handles.Add(VDocumentHandle(h));
  MemoryStream wire;
  ASSERT_EQ(handles.Put(wire), 0u);
  EXPECT_EQ(wire.Bytes, LittleEndian({3, 5, 6, 7}));

  MemoryStream keys(LittleEndian({2}) + std::string(64, 'D') + "F12" + std::string(61, '\0'));
  VSimpleArray<VURL> received;
  ASSERT_EQ(received.Get(keys), 0u);
  ASSERT_EQ(received.GetSize(), 2);
  EXPECT_EQ(std::string(received.GetAt(1)->GetText()), "F12");
  EXPECT_EQ(std::string(received.GetAt(0)->GetText()).size(), 63u) << "a key without NUL is cut";
}

TEST(VSimpleArrayWire, DocumentRecordsTravelAsOneImage) {
  MemoryStream empty;
  ASSERT_EQ(VSimpleArray<VDocumentInfo>().Put(empty), 0u);
  EXPECT_EQ(empty.Bytes, LittleEndian({4, 0}));

  VSimpleArray<VDocumentInfo> docs;
  VDocumentInfo doc;
  doc.hDocument = VDocumentHandle(11);
  doc.DocumentName = "Отчёт";
  docs.Add(doc);
  doc.hDocument = VDocumentHandle(12);
  doc.DocumentName = "second";
  docs.Add(doc);
  MemoryStream wire;
  ASSERT_EQ(docs.Put(wire), 0u);
  std::uint32_t length = 0, count = 0;
  std::memcpy(&length, wire.Bytes.data(), 4);
  std::memcpy(&count, wire.Bytes.data() + 4, 4);
  EXPECT_EQ(length, wire.Bytes.size() - 4);
  EXPECT_EQ(count, 2u);

  VSimpleArray<VDocumentInfo> back;
  ASSERT_EQ(back.Get(wire), 0u);
  ASSERT_EQ(back.GetSize(), 2);
  EXPECT_EQ(back.GetAt(0)->DocumentName, "Отчёт");
  EXPECT_EQ(back.GetAt(1)->hDocument.GetValue(), 12);
}

TEST(VSimpleArrayWire, MalformedDocumentImagesAreRefused) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"count far beyond the image", LittleEndian({8, 0x10000000, 0})},
      {"negative count", LittleEndian({4, 0xFFFFFFFFu})},
      {"text length past the end", LittleEndian({12, 1, 11, 1000})},
      {"image shorter than announced", LittleEndian({100, 1})},
  };
  for (const auto& c : cases) {
    MemoryStream wire(c.bytes);
    VSimpleArray<VDocumentInfo> docs;
    docs.Add(VDocumentInfo());
    EXPECT_NE(docs.Get(wire), 0u) << c.what;
    EXPECT_EQ(docs.GetSize(), 1) << c.what;
  }
}

}  // namespace
