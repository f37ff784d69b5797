// The mail reader against hostile messages, written here: header blocks,
// fields and parts past their bounds wherever they stand in the MIME
// structure, and the budget of the file's extraction; and the real messages
// of tests/text/corpus/eml, which the bounds leave as they are.
#include "text/VMailReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "text/VExtractionBudget.h"
#include "text/VMailBounds.h"

namespace {

// `count` header fields the reader does not look at.
std::string JunkFields(size_t count) {
  std::string fields;
  for (size_t i = 0; i < count; ++i) fields += "X-Junk-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
  return fields;
}

// A field of `bytes` bytes of words, folded into lines as mailers fold.
std::string LongField(const std::string& name, size_t bytes) {
  std::string field = name + ":";
  size_t line = field.size();
  while (field.size() < bytes) {
    if (line > 70) {
      field += "\r\n";
      line = 0;
    }
    field += " word";
    line += 5;
  }
  return field + "\r\n";
}

std::string Multipart(const std::string& type, const std::vector<std::string>& parts) {
  std::string message = "From: outer@example.org\r\nMIME-Version: 1.0\r\nContent-Type: multipart/" + type +
                        "; boundary=\"=_b\"\r\n\r\npreamble\r\n";
  for (const std::string& part : parts) message += "--=_b\r\n" + part + "\r\n";
  return message + "--=_b--\r\n";
}

std::string Text(const std::string& message) {
  std::string text;
  if (VMailReader::ExtractFromBytes(message, 32 << 20, nullptr, text) != 1) return "(no text)";
  return text;
}

}  // namespace

TEST(VMailReader, HeadersPastTheirBoundsAreLeftOutWhereverTheyStand) {
  // "omega" stands past a bound each time; the text around it is read.
  const size_t tooMany = VMailBounds::kMaxFields + 10;
  const std::string innerMessage = "From: inner@example.org\r\n" + JunkFields(tooMany) + "Subject: omega\r\n\r\nalpha\r\n";
  struct Case {
    const char* name;
    std::string message;
    std::vector<const char*> words;
  };
  const Case cases[] = {
      {"too many fields in the message's headers",
       "From: first@example.org\r\n" + JunkFields(tooMany) + "Subject: omega\r\n\r\nalpha\r\n",
       {"first@example.org", "alpha"}},
      {"two hundred thousand fields in the message's headers",
       "From: first@example.org\r\n" + JunkFields(200000) + "Subject: omega\r\n\r\nalpha\r\n",
       {"first@example.org", "alpha"}},
      {"one field longer than its bound",
       "From: first@example.org\r\n" + LongField("Subject", 2 * VMailBounds::kMaxFieldBytes) + " omega\r\n\r\nalpha\r\n",
       {"first@example.org", "word word", "alpha"}},
      {"more header bytes than the message's bound",
       "From: first@example.org\r\n" +
           [] {
             std::string fields;
             for (size_t i = 0; i * 60000 <= VMailBounds::kMaxHeaderBytes; ++i) fields += LongField("X-Pad", 60000);
             return fields;
           }() +
           "Subject: omega\r\n\r\nalpha\r\n",
       {"first@example.org", "alpha"}},
      // The part's encoding stands past the bound: its text stays encoded.
      {"too many fields in a part",
       Multipart("mixed", {"Content-Type: text/plain\r\n" + JunkFields(tooMany) +
                               "Content-Transfer-Encoding: base64\r\n\r\nb21lZ2E=\r\n"}),
       {"outer@example.org", "b21lZ2E="}},
      {"too many fields in an attached message",
       Multipart("mixed", {"Content-Type: message/rfc822\r\n\r\n" + innerMessage}),
       {"outer@example.org", "inner@example.org", "alpha"}},
      {"too many fields in a message of a digest",
       Multipart("digest", {"\r\n" + innerMessage}),
       {"outer@example.org", "inner@example.org", "alpha"}},
      {"too many parts",
       Multipart("mixed", [] {
         std::vector<std::string> parts(VMailBounds::kMaxParts, "\r\nalpha");
         parts.push_back("\r\nomega");
         return parts;
       }()),
       {"outer@example.org", "alpha"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bounded;
    ASSERT_TRUE(VMailBounds::Bound(c.message, bounded));
    // What the parser sees: the fields and bytes within the bounds.
    EXPECT_LT(bounded.size(), VMailBounds::kMaxHeaderBytes + 2 * VMailBounds::kMaxFieldBytes + 64 * 1024);
    const std::string text = Text(c.message);
    for (const char* word : c.words) EXPECT_NE(text.find(word), std::string::npos) << word;
    EXPECT_EQ(text.find("omega"), std::string::npos);
    EXPECT_LT(text.size(), 2 * VMailBounds::kMaxFieldBytes);
  }
}

TEST(VMailReader, RealMessagesAreLeftByteForByte) {
  const std::string folder = std::string(DKSRV_SOURCE_DIR) + "/tests/text/corpus/eml";
  int messages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string path = entry.path().string();
    if (entry.path().extension() != ".eml") continue;
    SCOPED_TRACE(path);
    std::string bounded;
    EXPECT_FALSE(VMailBounds::Bound(TempDir::ReadFile(path), bounded));
    ++messages;
  }
  EXPECT_GE(messages, 10);
}

TEST(VMailReader, ASpentBudgetGivesNoText) {
  // Each look at the clock moves it a second on: the deadline passes at the
  // hundredth; an attachment's reader spends from the same budget.
  std::vector<std::string> parts(300, "Content-Type: text/plain\r\n\r\nalpha");
  const std::string attached = "Content-Type: application/octet-stream\r\n"
                               "Content-Disposition: attachment; filename=\"big.xls\"\r\n\r\nxx";
  struct Case {
    const char* name;
    std::string message;
    bool attachmentSpends;
    VExtractionBudget::Bound hit;
  };
  const Case cases[] = {
      {"between the parts of a long message", Multipart("mixed", parts), false, VExtractionBudget::Bound::Time},
      {"in an attached document", Multipart("mixed", {"\r\nalpha", attached}), true,
       VExtractionBudget::Bound::InflatedBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    long calls = 0;
    VExtractionBudget budget(std::chrono::seconds(100), 1000, [&calls] {
      return VExtractionBudget::TimePoint{} + std::chrono::seconds(++calls);
    });
    VExtractionBudget::Scope scope(budget);
    const VMailReader::AttachmentReader spend = [&c](const std::string&, const std::string&, std::string& text) {
      if (c.attachmentSpends) VExtractionBudget::Current().Inflate(1 << 20);
      text = "from the attachment";
      return true;
    };
    std::string text = "kept";
    EXPECT_EQ(VMailReader::ExtractFromBytes(c.message, 1 << 20, spend, text), 0);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(budget.Hit(), c.hit);
  }
}

TEST(VMailReader, AMessageLargerThanItReadsIsRefusedNotCut) {
  // Sparse: the size without the disk. A message cut at the bound would be
  // read as another one, the cut part lost without a word.
  TempDir dir;
  const std::string path = dir.Path() + "/large.eml";
  TempDir::WriteFile(path, "From: a@example.org\r\nSubject: alpha\r\n\r\nbody\r\n");
  std::filesystem::resize_file(path, uintmax_t{VMailReader::kMaxMessageBytes} + 1);
  VExtractionBudget budget(std::chrono::seconds(600), UINT64_MAX);
  VExtractionBudget::Scope scope(budget);
  std::string text = "kept";
  EXPECT_EQ(VMailReader::Extract(path, 1 << 20, nullptr, text), 0);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(budget.Hit(), VExtractionBudget::Bound::FileSize);
  EXPECT_NE(budget.Describe().find("(256 МБ)"), std::string::npos) << budget.Describe();
}
