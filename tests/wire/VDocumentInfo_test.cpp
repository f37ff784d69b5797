/*
 * Tests VDocumentInfo's variable-length image: a length-framed run of 4-byte numbers,
 * length-prefixed texts and 16-byte dates in a fixed field order. WriteTo lays the fields into a
 * VByteBuffer, and Put frames them onto a stream. Get reads a frame and keeps whatever it holds
 * when a short image ends between fields. A malformed image is refused with a VIOException, or an
 * error code when throwing is off, and nothing read before the fault is kept. TrimStrings and
 * Clear are checked for which fields they change.
 */
#include "wire/VDocumentInfo.h"

#include <gtest/gtest.h>

#include "GoldenImage.h"
#include "support/RecordStream.h"
#include "wire/VByteBuffer.h"
#include "net/VIOException.h"

namespace {

VDocumentInfo DistinctDocument() {
  VDocumentInfo d;
  d.hDocument = VDocumentHandle(1);
  d.DocumentName = "Договор";
  d.FileExtension = ".doc";
  d.SubVersionFileSize = 2;
  d.Type = 3;
  d.hAuthor = 4;
  d.hKeeper = 5;
  d.Created = MakeDate(2001, 1, 1, 1, 1, 1, 1);
  d.Modified = MakeDate(2002, 2, 2, 2, 2, 2, 2);
  d.hSubVersion = 6;
  d.hCreator = 7;
  d.FileCRC = 0xCBF43926;
  d.Cost = 8;
  d.WorkingDir = "C:\\w";
  d.ShortComment = "sc";
  d.RealFileAttr = 9;
  d.Edition = 10;
  d.hParentFolder = VFolderHandle(11);
  d.Category = 12;
  d.DocumentType = "dt";
  d.Sender = "snd";
  d.SenderDate = MakeDate(2003, 3, 3, 3, 3, 3, 3);
  d.SenderRegNum = "srn";
  d.RegNum = "№15";
  d.PageCount = 13;
  d.CopyCount = 14;
  d.MasterDocRegNum = "m";
  d.Residence = "res";
  d.ReplyDocRegNum = "rr";
  d.ReplyDocReceiveDate = MakeDate(2004, 4, 4, 4, 4, 4, 4);
  d.OnApproval = "oa";
  d.DocumentCodePage = "1251";
  d.CheckOutComment = "co";
  d.CheckOutDate = MakeDate(2005, 5, 5, 5, 5, 5, 5);
  d.ReturnDate = MakeDate(2006, 6, 6, 6, 6, 6, 6);
  return d;
}

// DistinctDocument's fields in wire order. A text is a length and its bytes, which is why each
// empty text counts as one Long in the empty image below.
Bytes DistinctImage() {
  return ImageWriter()
      .Long(1)
      .Text("Договор")
      .Text(".doc")
      .Long(2)
      .Long(3)
      .Long(4)
      .Long(5)
      .Date(2001, 1, 1, 1, 1, 1, 1)
      .Date(2002, 2, 2, 2, 2, 2, 2)
      .Long(6)
      .Long(7)
      .Long(static_cast<int32_t>(0xCBF43926))
      .Long(8)
      .Text("C:\\w")
      .Text("sc")
      .Long(9)
      .Long(10)
      .Long(11)
      .Long(12)
      .Text("dt")
      .Text("snd")
      .Date(2003, 3, 3, 3, 3, 3, 3)
      .Text("srn")
      .Text("№15")
      .Long(13)
      .Long(14)
      .Text("m")
      .Text("res")
      .Text("rr")
      .Date(2004, 4, 4, 4, 4, 4, 4)
      .Text("oa")
      .Text("1251")
      .Text("co")
      .Date(2005, 5, 5, 5, 5, 5, 5)
      .Date(2006, 6, 6, 6, 6, 6, 6)
      .GetBytes();
}

// WriteTo gives the unframed image, so it compares directly with DistinctImage.
Bytes ImageOf(const VDocumentInfo& d) {
  VByteBuffer buffer;
  d.WriteTo(buffer);
  return Bytes(buffer.GetData(), buffer.GetData() + buffer.GetLength());
}

}  // namespace

TEST(VDocumentInfo, EmptyRecordImageIs212Bytes) {
  VDocumentInfo d;
  RecordStream io;
  ASSERT_EQ(d.Put(io), 0u);
  ImageWriter expected;
  expected.Long(0).Long(0).Long(0).Long(0).Long(0).Long(0).Long(0);  // handle, 2 texts, size, type, author, keeper
  expected.Date(0, 0, 0, 0, 0, 0, 0).Date(0, 0, 0, 0, 0, 0, 0);
  expected.Long(0).Long(0).Long(0).Long(0).Long(0).Long(0);    // subversion, creator, CRC, cost, 2 texts
  expected.Long(-1).Long(0).Long(-1).Long(0).Long(0).Long(0);  // attributes, edition, folder, category, 2 texts
  expected.Date(0, 0, 0, 0, 0, 0, 0).Long(0).Long(0).Long(0).Long(0).Long(0).Long(0).Long(0);
  expected.Date(0, 0, 0, 0, 0, 0, 0).Long(0).Long(0).Long(0);
  expected.Date(0, 0, 0, 0, 0, 0, 0).Date(0, 0, 0, 0, 0, 0, 0);
  // Counted up, 29 four-byte values and 6 dates of 16 bytes make 116 + 96 = 212. RealFileAttr and
  // hParentFolder default to -1.
  ASSERT_EQ(expected.GetBytes().size(), 212u);
  // Put sends the image behind its length, the frame Framed adds.
  EXPECT_EQ(io.Sent(), Framed(expected.GetBytes()));
}

TEST(VDocumentInfo, GoldenImageOfDistinctValuesRoundTrips) {
  EXPECT_EQ(ImageOf(DistinctDocument()), DistinctImage());

  // Get consumes the whole frame, and writing the result again gives the same bytes.
  RecordStream io(Framed(DistinctImage()));
  VDocumentInfo back;
  ASSERT_EQ(back.Get(io), 0u);
  EXPECT_EQ(io.Unread(), 0u);
  EXPECT_EQ(ImageOf(back), DistinctImage());
  EXPECT_EQ(back.RegNum, "№15");
  EXPECT_EQ(back.FileCRC, 0xCBF43926u);
}

TEST(VDocumentInfo, ShortImageLeavesTheRemainingFieldsAsTheyWere) {
  // Zero-length image: every field as constructed.
  RecordStream empty(ImageWriter().Long(0).GetBytes());
  VDocumentInfo d;
  // A zero-length frame is accepted and returns 0 with nothing read.
  ASSERT_EQ(d.Get(empty), 0u);
  EXPECT_EQ(ImageOf(d), ImageOf(VDocumentInfo()));

  // An image that ends after the name: the rest keeps its values.
  RecordStream io(Framed(ImageWriter().Long(77).Text("abc").GetBytes()));
  VDocumentInfo e;
  e.FileExtension = ".keep";
  ASSERT_EQ(e.Get(io), 0u);
  EXPECT_EQ(e.hDocument.GetValue(), 77);
  EXPECT_EQ(e.DocumentName, "abc");
  // The extension set before Get and RealFileAttr's -1 default both survive a short image.
  EXPECT_EQ(e.FileExtension, ".keep");
  EXPECT_EQ(e.RealFileAttr, -1);
}

TEST(VDocumentInfo, MalformedImagesAreRefusedAndChangeNothing) {
  Bytes full = DistinctImage();
  struct Case {
    const char* name;
    Bytes image;
  } cases[] = {
      {"cut inside the name", Bytes(full.begin(), full.begin() + 9)},
      {"cut inside a date", Bytes(full.begin(), full.begin() + 50)},
      {"cut one byte short", Bytes(full.begin(), full.end() - 1)},
      {"name length past the end", ImageWriter().Long(1).Long(1000).Raw("ab").GetBytes()},
      {"negative name length", ImageWriter().Long(1).Long(-4).Raw("abcd").GetBytes()},
      {"name length INT32_MAX", ImageWriter().Long(1).Long(INT32_MAX).GetBytes()},
  };
  // Each case cuts inside a field or carries a name length that is negative, past the frame or
  // INT32_MAX. Even one byte short is refused, because that cut lands inside the last date, unlike
  // an image that ends between fields. Get throws, and DocumentName and hDocument stay as they
  // were.
  for (const Case& c : cases) {
    RecordStream io(Framed(c.image));
    VDocumentInfo d;
    d.DocumentName = "before";
    EXPECT_THROW(d.Get(io), VIOException) << c.name;
    EXPECT_EQ(d.DocumentName, "before") << c.name;
    EXPECT_EQ(d.hDocument.GetValue(), 0) << c.name;

    RecordStream quiet(Framed(c.image));
    // With throw mode 0, the same images return VIOERR_CANT_RECEIVE_DATA_BLOCK and leave an error
    // text naming VDocumentInfo::Get.
    quiet.SetThrowMode(0);
    EXPECT_EQ(d.Get(quiet), VIOERR_CANT_RECEIVE_DATA_BLOCK) << c.name;
    EXPECT_NE(quiet.GetErrorText().find("VDocumentInfo::Get(): malformed record image"), std::string::npos);
  }
}

TEST(VDocumentInfo, ImageLengthsBeyondTheStreamLimitAreRefusedBeforeAllocating) {
  // The frame length is checked before any buffer is made: -1, INT32_MIN, INT32_MAX and 0x4000001
  // each give VIOERR_BUFFER_TOO_SMALL.
  for (int32_t length : {-1, INT32_MIN, INT32_MAX, 0x4000001}) {
    RecordStream io(ImageWriter().Long(length).GetBytes());
    io.SetThrowMode(0);
    VDocumentInfo d;
    EXPECT_EQ(d.Get(io), VIOERR_BUFFER_TOO_SMALL) << length;
  }
  // A length the stream accepts, with fewer bytes behind it than announced.
  RecordStream io(ImageWriter().Long(1000).Long(5).GetBytes());
  io.SetThrowMode(0);
  VDocumentInfo d;
  EXPECT_EQ(d.Get(io), VIOERR_CONNECTION_CLOSED);
  EXPECT_EQ(d.hDocument.GetValue(), 0);
}

TEST(VDocumentInfo, TrimStringsTrimsAndDoublesQuotesInTheName) {
  VDocumentInfo d;
  d.DocumentName = "  O'Brien\t";
  d.Sender = "\r\n Петров ";
  d.DocumentCodePage = " 866 ";
  d.CheckOutComment = "  keep  ";
  // TrimStrings strips leading and trailing spaces, tabs, CR and LF from DocumentName, Sender and
  // DocumentCodePage, and doubles the single quote in the name (O'Brien becomes O''Brien).
  // CheckOutComment is left as given.
  d.TrimStrings();
  EXPECT_EQ(d.DocumentName, "O''Brien");
  EXPECT_EQ(d.Sender, "Петров");
  EXPECT_EQ(d.DocumentCodePage, "866");
  EXPECT_EQ(d.CheckOutComment, "  keep  ");
}

TEST(VDocumentInfo, ClearResetsNumbersAndDatesButNotTextsOrHandles) {
  VDocumentInfo d = DistinctDocument();
  // Clear keeps handles and texts, sets RealFileAttr back to -1, and zeroes numbers such as Cost
  // and dates such as ReturnDate.
  d.Clear();
  EXPECT_EQ(d.hDocument.GetValue(), 1);
  EXPECT_EQ(d.hParentFolder.GetValue(), 11);
  EXPECT_EQ(d.DocumentName, "Договор");
  EXPECT_EQ(d.RealFileAttr, -1);
  EXPECT_EQ(d.Cost, 0);
  EXPECT_TRUE(SameDate(d.ReturnDate, TIMESTAMP_STRUCT{}));
}

TEST(VDocumentInfo, FuzzedImagesAreReadOrRefusedCleanly) {
  // Each of 3000 mutated images must either be read completely, leaving nothing unread in the
  // stream, or throw with the record still equal to a new one. At least one refusal shows that the
  // mutations reach the checks.
  ImageMutator mutator(20261214);
  int refused = 0;
  for (int i = 0; i < 3000; ++i) {
    RecordStream io(Framed(mutator.Mutate(DistinctImage())));
    VDocumentInfo d;
    try {
      EXPECT_EQ(d.Get(io), 0u);
      EXPECT_EQ(io.Unread(), 0u);
    } catch (const VIOException&) {
      ++refused;
      EXPECT_EQ(ImageOf(d), ImageOf(VDocumentInfo()));  // a refused image changed nothing
    }
  }
  EXPECT_GT(refused, 0);
}
