// What travels between the server and its extraction helper: frames whose
// header or fields lie about their lengths are refused before anything is
// read past them, a job survives its round trip, and a result that claims
// more than the job allows (a text past the cap, a text left in the
// companion that was short, keywords or an annotation longer than asked,
// statistics of the wrong size) is refused as a whole.
#include "text/VTextJob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "text/VHelperMessage.h"
#include "text/VTextAnalysis.h"

namespace {

std::string Le32(uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
  return bytes;
}

bool HeaderOf(const std::string& frame, uint32_t maxBody, uint32_t& length) {
  char header[VHelperMessage::kHeaderSize];
  std::memcpy(header, frame.data(), sizeof header);
  return VHelperMessage::ReadHeader(header, maxBody, length);
}

TEST(HelperMessages, FramesThatLieAboutTheirLengthsAreRefused) {
  const std::string frame = VHelperMessage().Add("text").AddNumber(7).Add(std::string(300, 'x')).Frame();
  uint32_t length = 0;
  ASSERT_TRUE(HeaderOf(frame, VHelperMessage::kMaxMessage, length));
  ASSERT_EQ(length, frame.size() - VHelperMessage::kHeaderSize);
  VHelperMessage parsed;
  ASSERT_TRUE(VHelperMessage::Parse(frame.substr(VHelperMessage::kHeaderSize), parsed));
  std::string kind, big;
  uint64_t number = 0;
  EXPECT_TRUE(parsed.Next(kind) && parsed.NextNumber(number) && parsed.Next(big) && parsed.AtEnd());
  EXPECT_EQ(kind, "text");
  EXPECT_EQ(number, 7u);
  EXPECT_EQ(big.size(), 300u);

  EXPECT_FALSE(HeaderOf("XKX1" + Le32(8), VHelperMessage::kMaxMessage, length)) << "not our magic";
  EXPECT_FALSE(HeaderOf(VHelperMessage::RawHeader(0xFFFFFFFFu), VHelperMessage::kMaxMessage, length))
      << "longer than the reader's bound";
  EXPECT_TRUE(HeaderOf(VHelperMessage::RawHeader(16), 16, length));

  // A field's length past the body's end, or a length cut short.
  for (const std::string& body : {std::string("\x01"), Le32(5) + "abcd", Le32(0xFFFFFFFFu), Le32(0) + "xy"})
    EXPECT_FALSE(VHelperMessage::Parse(body, parsed)) << body.size();
  ASSERT_TRUE(VHelperMessage::Parse(Le32(3) + "abc", parsed));
  EXPECT_FALSE(parsed.NextNumber(number)) << "a number is eight bytes";
  EXPECT_TRUE(parsed.Next(kind));
  EXPECT_FALSE(parsed.Next(kind)) << "past the last field";
}

VTextJob SampleJob() {
  VTextJob job;
  job.path = "/store/20240131/a.doc";
  job.extension = ".doc";
  job.codePage = {"cp866", true};
  job.time = std::chrono::milliseconds(59000);
  job.unpackedBytes = 64u << 20;
  job.keywordCount = 10;
  job.annotationLength = 40;
  job.statistics = true;
  job.inlineLimit = 1000;
  return job;
}

TEST(HelperMessages, AJobComesThroughWhole) {
  const VTextJob job = SampleJob();
  VHelperMessage request = job.Request();
  std::string kind;
  ASSERT_TRUE(request.Next(kind));
  EXPECT_EQ(kind, VTextJob::kKind);
  VTextJob back;
  ASSERT_TRUE(VTextJob::FromRequest(request, back));
  EXPECT_EQ(back.path, job.path);
  EXPECT_EQ(back.extension, job.extension);
  EXPECT_EQ(back.codePage.name, "cp866");
  EXPECT_TRUE(back.codePage.dosText);
  EXPECT_EQ(back.time, job.time);
  EXPECT_EQ(back.unpackedBytes, job.unpackedBytes);
  EXPECT_EQ(back.keywordCount, 10);
  EXPECT_EQ(back.annotationLength, 40);
  EXPECT_TRUE(back.statistics);
  EXPECT_EQ(back.inlineLimit, 1000u);

  VTextJob unbounded;
  unbounded.path = "/a.txt";
  VHelperMessage open = unbounded.Request();
  open.Next(kind);
  ASSERT_TRUE(VTextJob::FromRequest(open, back));
  EXPECT_EQ(back.time, VExtractionBudget::kNoDeadline);
}

TEST(HelperMessages, AResultThatClaimsMoreThanItsJobAllowsIsRefused) {
  const VTextJob job = SampleJob();
  constexpr uint64_t kCap = 5000;
  VTextJobResult good;
  good.haveText = true;
  good.textLength = 4000;
  good.textInCompanion = true;
  good.companionWritten = true;
  good.keywords = "договор, поставка";
  good.annotation = "Договор поставки";
  good.haveStatistics = true;
  std::strcpy(good.statistics.DFIPresentationFormat, "On-screen Show");
  good.statistics.DFIWords = 12;

  // Each case changes the good result one way, or damages its message.
  struct Case {
    const char* what;
    void (*change)(VTextJobResult&);
    bool accepted;
  };
  const Case cases[] = {
      {"as it is", [](VTextJobResult&) {}, true},
      {"a text past the cap", [](VTextJobResult& r) { r.textLength = kCap + 1; }, false},
      {"a short text left in the companion", [](VTextJobResult& r) { r.textLength = 1000; }, false},
      {"keywords longer than ten of the longest words",
       [](VTextJobResult& r) { r.keywords.assign(10 * (VTextAnalysis::kMaxKeywordLength + 2) + 1, 'x'); }, false},
      {"an annotation longer than twice its length", [](VTextJobResult& r) { r.annotation.assign(83, 'x'); }, false},
      {"a text length without a text", [](VTextJobResult& r) { r.haveText = false; }, false},
      {"a text left in a companion it did not write", [](VTextJobResult& r) { r.companionWritten = false; }, false},
      {"statistics it says it has not", [](VTextJobResult& r) { r.haveStatistics = false; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VTextJobResult changed = good;
    c.change(changed);
    VHelperMessage reply = changed.Reply();
    VTextJobResult read;
    EXPECT_EQ(VTextJobResult::FromReply(reply, job, kCap, read), c.accepted);
    if (c.accepted && changed.haveStatistics) {
      EXPECT_STREQ(read.statistics.DFIPresentationFormat, "On-screen Show");
      const int32_t words = read.statistics.DFIWords;  // packed: read by value
      EXPECT_EQ(words, 12);
    }
  }

  // Damaged messages: statistics of the wrong size, a bound of no kind, an
  // unended presentation format, a field too many.
  const auto damaged = [&](const std::string& statistics, uint64_t bound, bool extra) {
    VHelperMessage reply;
    reply.Add(VTextJobResult::kKind).AddNumber(1).AddNumber(bound).AddNumber(10).AddNumber(0).AddNumber(0).Add("").Add("").Add(
        "");
    reply.AddNumber(statistics.empty() ? 0 : 1).Add(statistics);
    if (extra) reply.Add("more");
    VHelperMessage parsed;
    const std::string frame = reply.Frame();
    VHelperMessage::Parse(frame.substr(VHelperMessage::kHeaderSize), parsed);
    VTextJobResult read;
    const bool accepted = VTextJobResult::FromReply(parsed, job, kCap, read);
    return accepted ? std::string(read.statistics.DFIPresentationFormat) : std::string("refused");
  };
  EXPECT_EQ(damaged(std::string(310, 'x'), 0, false), "refused");
  EXPECT_EQ(damaged("", static_cast<uint64_t>(VExtractionBudget::kLastBound) + 1, false), "refused");
  EXPECT_EQ(damaged("", 0, true), "refused");
  std::string unended(sizeof(VDocumentFileInfo), 'F');
  EXPECT_EQ(damaged(unended, 0, false).size(), 254u) << "the format text ends inside its field";
}

}  // namespace
