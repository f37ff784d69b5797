/*
 * Tests the wire images of the report records. Row lists go out framed as a 4-byte count followed
 * by each row's fields in order, and ZMTReportInfo4 adds three 200-byte arrays after its name. The
 * control report request is read from 36 unframed bytes, while the period and the document query
 * are framed field sequences. HasCriteria is checked field by field on a fresh query.
 */
#include "wire/ZMTReportRecords.h"

#include <gtest/gtest.h>

#include <functional>

#include "GoldenImage.h"
#include "net/VIOException.h"
#include "support/RecordStream.h"

namespace {

// The image of a list of rows: the count, then the rows.
Bytes List(int32_t count, const Bytes& rows) {
  // The count is written as one long ahead of the rows, and Framed wraps count and rows together
  // in the form PutRows sends.
  Bytes out = ImageWriter().Long(count).GetBytes();
  out.insert(out.end(), rows.begin(), rows.end());
  return Framed(out);
}

}  // namespace

TEST(ZMTReportRecords, RowsTravelInTheirGoldenImages) {
  ZMTReport1Info r1;
  r1.DateAndIndex = "05.03.2004\r\n№ 12";
  r1.Correspondent = "a";
  r1.Decision = "d";
  r1.Term = "t";
  r1.Progress = "p";
  r1.Department = "?";
  RecordStream io1;
  ASSERT_EQ(PutRows(io1, std::vector<ZMTReport1Info>{r1}), 0u);
  // The third text is empty: a field of the row left at its default sits between Correspondent and
  // Decision, so each row carries seven texts.
  EXPECT_EQ(io1.Sent(), List(1, ImageWriter()
                                     .Text("05.03.2004\r\n№ 12")
                                     .Text("a")
                                     .Text("")
                                     .Text("d")
                                     .Text("t")
                                     .Text("p")
                                     .Text("?")
                                     .GetBytes()));

  ZMTReportInfo2 r2;
  r2.Name = "Отдел";
  r2.Chief = "Иванов";
  r2.Total = 7;
  r2.NotExecuted = 2;
  r2.Late = 1;
  RecordStream io2;
  // The second row is default-constructed and still goes out as two empty texts and three zero
  // longs, so defaults are sent, not skipped.
  ASSERT_EQ(PutRows(io2, std::vector<ZMTReportInfo2>{r2, ZMTReportInfo2()}), 0u);
  EXPECT_EQ(io2.Sent(), List(2, ImageWriter()
                                     .Text("Отдел")
                                     .Text("Иванов")
                                     .Long(7)
                                     .Long(2)
                                     .Long(1)
                                     .Text("")
                                     .Text("")
                                     .Long(0)
                                     .Long(0)
                                     .Long(0)
                                     .GetBytes()));

  ZMTReportInfo3 r3;
  r3.Name = "Входящие";
  r3.Count = 42;
  RecordStream io3;
  ASSERT_EQ(PutRows(io3, std::vector<ZMTReportInfo3>{r3}), 0u);
  EXPECT_EQ(io3.Sent(), List(1, ImageWriter().Text("Входящие").Long(42).GetBytes()));

  // The three arrays follow the name as 200 raw bytes each.
  ZMTReportInfo4 r4;
  r4.Name = "x";
  r4.Total[0] = 5;
  r4.NotExecuted[1] = 0x01020304;
  r4.Late[49] = -1;
  RecordStream io4;
  ASSERT_EQ(PutRows(io4, std::vector<ZMTReportInfo4>{r4}), 0u);
  Bytes row = ImageWriter().Text("x").GetBytes();
  GoldenImage arrays(600);
  // Total starts at 0, NotExecuted at 200 so element 1 sits at 204, and Late at 400 so element 49
  // sits at 400 + 196 = 596, the last 4 bytes.
  arrays.Long(0, 5).Long(200 + 4, 0x01020304).Long(400 + 49 * 4, -1);
  row.insert(row.end(), arrays.GetBytes().begin(), arrays.GetBytes().end());
  EXPECT_EQ(io4.Sent(), List(1, row));

  // And back.
  io4.Loop();
  std::vector<ZMTReportInfo4> back;
  ASSERT_EQ(GetRows(io4, back, "rows"), 0u);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].Name, "x");
  EXPECT_EQ(back[0].Total[0], 5);
  EXPECT_EQ(back[0].NotExecuted[1], 0x01020304);
  EXPECT_EQ(back[0].Late[49], -1);
  // Late[48] reading 0 shows untouched elements come back as zero.
  EXPECT_EQ(back[0].Late[48], 0);
}

TEST(ZMTReportRecords, RequestsReadTheirGoldenImages) {
  // The control report's request: 36 raw bytes.
  GoldenImage raw(36);
  // Kind is a long at 0, From a 16-byte date at 4 and To a 16-byte date at 20, ending at 36.
  raw.Long(0, 2).Date(4, 2004, 5, 1, 0, 0, 0, 0).Date(20, 2004, 5, 10, 12, 30, 0, 0);
  // Unlike the records below, this request is read straight from raw bytes with no frame.
  RecordStream io(raw.GetBytes());
  ZMTControlReportRequest request;
  ASSERT_EQ(request.Get(io), 0u);
  EXPECT_EQ(request.Kind, 2);
  EXPECT_TRUE(SameDate(request.From, MakeDate(2004, 5, 1, 0, 0, 0, 0)));
  EXPECT_TRUE(SameDate(request.To, MakeDate(2004, 5, 10, 12, 30, 0, 0)));

  const Bytes period = ImageWriter().Date(2004, 3, 1, 0, 0, 0, 0).Date(2004, 3, 31, 0, 0, 0, 0).Long(1).GetBytes();
  ZMTReportPeriod p;
  p.From = MakeDate(2004, 3, 1, 0, 0, 0, 0);
  p.To = MakeDate(2004, 3, 31, 0, 0, 0, 0);
  p.Selector = 1;
  RecordStream pio;
  ASSERT_EQ(p.Put(pio), 0u);
  // A period is two dates and a long inside a single frame.
  EXPECT_EQ(pio.Sent(), Framed(period));

  // Thirteen fields in the order Get reads them. The third text is SenderRegNum, as the cut query
  // below shows, and the key holds Executor.
  const Bytes query = ImageWriter()
                          .Text("t")
                          .Text("ООО*")
                          .Text("")
                          .Date(2004, 1, 2, 0, 0, 0, 0)
                          .Date(0, 0, 0, 0, 0, 0, 0)
                          .Text("1?")
                          .Date(0, 0, 0, 0, 0, 0, 0)
                          .Date(0, 0, 0, 0, 0, 0, 0)
                          .Text("")
                          .Text("r")
                          .Key("U7")
                          .Date(2004, 5, 1, 0, 0, 0, 0)
                          .Date(0, 0, 0, 0, 0, 0, 0)
                          .GetBytes();
  RecordStream qio(Framed(query));
  ZMTDocumentQuery q;
  ASSERT_EQ(q.Get(qio), 0u);
  EXPECT_EQ(q.Text, "t");
  EXPECT_EQ(q.Sender, "ООО*");
  EXPECT_TRUE(SameDate(q.SenderDateFrom, MakeDate(2004, 1, 2, 0, 0, 0, 0)));
  EXPECT_EQ(q.RegNum, "1?");
  EXPECT_EQ(q.Residence, "r");
  // Executor is compared with the text it was read as.
  EXPECT_TRUE(q.Executor == "U7");
  EXPECT_TRUE(SameDate(q.DeadlineFrom, MakeDate(2004, 5, 1, 0, 0, 0, 0)));
  RecordStream back;
  ASSERT_EQ(q.Put(back), 0u);
  // Put of the query just read reproduces the input byte for byte, zero dates and empty texts
  // included.
  EXPECT_EQ(back.Sent(), Framed(query));

  // A query cut after its third field keeps the rest as constructed; one
  // whose text runs past the end is refused and changes nothing.
  RecordStream shortIo(Framed(ImageWriter().Text("").Text("a").Text("b").GetBytes()));
  ZMTDocumentQuery cut;
  ASSERT_EQ(cut.Get(shortIo), 0u);
  EXPECT_EQ(cut.SenderRegNum, "b");
  // An Executor with an empty text is the constructed value the cut read left in place.
  EXPECT_TRUE(cut.Executor.GetText()[0] == '\0');
  // The second text declares 100 bytes but only 2 follow, so Get throws.
  RecordStream badIo(Framed(ImageWriter().Text("").Long(100).Raw("ab").GetBytes()));
  ZMTDocumentQuery refused;
  EXPECT_THROW(refused.Get(badIo), VIOException);
  // A fresh query's Sender is empty, so this shows the refused read left it unassigned.
  EXPECT_TRUE(refused.Sender.empty());
}

TEST(ZMTReportRecords, QueryCriteriaAreTheCardFieldsAlone) {
  struct Case {
    const char* name;
    std::function<void(ZMTDocumentQuery&)> set;
    bool criteria;
  };
  const TIMESTAMP_STRUCT day = MakeDate(2004, 3, 1, 0, 0, 0, 0);
  // Text, Executor and deadlines alone give no criteria, while each other card field or date alone
  // does. A CreatedTo of month 13, day 40 is set but invalid, so it does not count.
  const Case cases[] = {
      {"nothing", [](ZMTDocumentQuery&) {}, false},
      {"text only", [](ZMTDocumentQuery& q) { q.Text = "x"; }, false},
      {"executor only", [](ZMTDocumentQuery& q) { q.Executor.SetUser(7); }, false},
      {"deadlines only",
       [&](ZMTDocumentQuery& q) {
         q.DeadlineFrom = day;
         q.DeadlineTo = day;
       },
       false},
      {"sender", [](ZMTDocumentQuery& q) { q.Sender = "a"; }, true},
      {"sender number", [](ZMTDocumentQuery& q) { q.SenderRegNum = "a"; }, true},
      {"registration number", [](ZMTDocumentQuery& q) { q.RegNum = "a"; }, true},
      {"name", [](ZMTDocumentQuery& q) { q.DocumentName = "a"; }, true},
      {"residence", [](ZMTDocumentQuery& q) { q.Residence = "a"; }, true},
      {"sender date from", [&](ZMTDocumentQuery& q) { q.SenderDateFrom = day; }, true},
      {"sender date to", [&](ZMTDocumentQuery& q) { q.SenderDateTo = day; }, true},
      {"created from", [&](ZMTDocumentQuery& q) { q.CreatedFrom = day; }, true},
      {"created to", [&](ZMTDocumentQuery& q) { q.CreatedTo = day; }, true},
      {"created to, not a valid date",
       [](ZMTDocumentQuery& q) { q.CreatedTo = MakeDate(2004, 13, 40, 0, 0, 0, 0); }, false},
  };
  for (const Case& c : cases) {
    // A fresh query per case means only the one field set decides the result.
    ZMTDocumentQuery q;
    c.set(q);
    EXPECT_EQ(q.HasCriteria(), c.criteria) << c.name;
  }
}
