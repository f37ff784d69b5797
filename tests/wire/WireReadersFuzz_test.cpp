// Fuzz-style runs over every reader of values a peer sends through the typed
// stream: valid wire bytes, cut short or with a 4-byte word overwritten
// (often by an extreme value), must be read or refused with a stream error,
// never read out of bounds (AddressSanitizer watches) and never allocate
// more than the stream accepts from its peer.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "GoldenImage.h"
#include "support/RecordStream.h"
#include "net/VIOException.h"
#include "wire/VFixedText.h"
#include "wire/VOnlineMessage.h"
#include "wire/VReconciliation.h"
#include "wire/VSignatureInfo.h"
#include "wire/VStringArray.h"
#include "wire/VTaskInfo.h"
#include "wire/VTaskRequest.h"
#include "wire/VURL.h"
#include "wire/ZMTReportRecords.h"

namespace {

// Small enough that a mutated length or count is often over it.
constexpr uint32_t kMaxLength = 4096;

// A plain record for PutArray and GetArray; name fits up to eight characters plus a terminator, so
// "three" fits. Its sizeof, padding included, sets how many items the limit admits.
struct Item {
  int32_t handle;
  char name[9];
};

// A received key holds a terminator within its 64 bytes, whatever came.
bool Terminated(const VURL& key) {
  // strnlen stops at kSize, so a result below kSize proves a terminator lies inside the key
  // without reading past its 64 bytes.
  return strnlen(key.RawBytes(), VURL::kSize) < VURL::kSize;
}

// Pairs a writer of a valid value with a reader that checks the result. The test runs read on the
// bytes put sent and on damaged copies of them.
struct Reader {
  const char* name;
  std::function<void(VIO&)> put;   // writes a valid value
  std::function<void(VIO&)> read;  // reads one and checks what it got
};

std::vector<Reader> Readers() {
  return {
      {"GetString(std::string)", [](VIO& io) { io.PutString(std::string("Документ №5")); },
       [](VIO& io) {
         std::string text;
         io.GetString(text);
         // Any string accepted must stay within the limit set by SetMaxLength.
         EXPECT_LE(text.size(), kMaxLength);
       }},
      {"GetString(char*)", [](VIO& io) { io.PutString("abcdefgh"); },
       [](VIO& io) {
         char buffer[12];
         // Filling with 'x' first means a buffer left unterminated shows up as 12 non-zero bytes.
         std::memset(buffer, 'x', sizeof buffer);
         // Only a read that returns 0 is checked for a terminator inside the 12 bytes.
         if (io.GetString(buffer, sizeof buffer) == 0) {
           EXPECT_LT(strnlen(buffer, sizeof buffer), sizeof buffer);
         }
       }},
      {"GetArray",
       [](VIO& io) {
         const Item items[3] = {{1, "one"}, {2, "two"}, {3, "three"}};
         io.PutArray(items, 3);
       },
       [](VIO& io) {
         std::vector<Item> items;
         io.GetArray(items);
         // The bytes the items take, not their count, are held to the limit.
         EXPECT_LE(items.size() * sizeof(Item), kMaxLength);
       }},
      {"GetImage", [](VIO& io) { io.PutImage("0123456789", 10); },
       [](VIO& io) {
         std::vector<unsigned char> image;
         io.GetImage(image);
         EXPECT_LE(image.size(), kMaxLength);
       }},
      {"VURL", [](VIO& io) { VURL("P7-D12-V3").Put(io); },
       [](VIO& io) {
         VURL key;
         key.Get(io);
         EXPECT_TRUE(Terminated(key));
       }},
      {"VStringArray",
       [](VIO& io) {
         VStringArray array;
         array.Add("ab");
         // An empty entry between two others puts a zero-length string inside the list.
         array.Add("");
         array.Add("третий");
         array.Put(io);
       },
       [](VIO& io) {
         VStringArray array;
         // Nothing is checked here beyond the read finishing or throwing VIOException; any other
         // exception fails the test.
         array.Get(io);
       }},
      {"VReconciliation",
       [](VIO& io) {
         VReconciliation rec;
         rec.DocumentKey.SetDocument(VDocumentHandle(12), 3);
         rec.RecText = "согласовано";
         rec.DT = MakeDate(2026, 12, 14, 6, 30, 0, 0);
         rec.UserKey.SetUser(5);
         rec.Put(io);
       },
       [](VIO& io) {
         VReconciliation rec;
         rec.Get(io);
         // Both keys received into the record must be terminated within their 64 bytes.
         EXPECT_TRUE(Terminated(rec.DocumentKey));
         EXPECT_TRUE(Terminated(rec.UserKey));
       }},
      {"ZMTReportPeriod",
       [](VIO& io) {
         ZMTReportPeriod period;
         period.From = MakeDate(2004, 3, 1, 0, 0, 0, 0);
         period.To = MakeDate(2004, 3, 31, 0, 0, 0, 0);
         period.Selector = 1;
         period.Put(io);
       },
       [](VIO& io) {
         ZMTReportPeriod period;
         period.Get(io);
       }},
      {"ZMTDocumentQuery",
       [](VIO& io) {
         ZMTDocumentQuery query;
         query.Sender = "ООО*";
         query.RegNum = "12?";
         query.CreatedFrom = MakeDate(2004, 3, 1, 0, 0, 0, 0);
         query.Executor.SetUser(7);
         query.Put(io);
       },
       [](VIO& io) {
         ZMTDocumentQuery query;
         query.Get(io);
         EXPECT_TRUE(Terminated(query.Executor));
         EXPECT_LE(query.Sender.size() + query.RegNum.size(), kMaxLength);
       }},
      {"ZMTReportInfo4 rows",
       [](VIO& io) {
         std::vector<ZMTReportInfo4> rows(2);
         rows[0].Name = "Отдел";
         rows[0].Total[1] = 3;
         rows[1].Late[49] = 2;
         PutRows(io, rows);
       },
       [](VIO& io) {
         std::vector<ZMTReportInfo4> rows;
         if (GetRows(io, rows, "rows") == 0) {
           // The bound allows the two rows sent plus kMaxLength / 604 more, where 604 is the 600
           // bytes of a row's three arrays plus 4. For 4096 that is 2 + 6 = 8 rows.
           EXPECT_LE(rows.size(), 2u + kMaxLength / 604);
         }
       }},
      {"ZMTReport1Info rows",
       [](VIO& io) {
         std::vector<ZMTReport1Info> rows(3);
         rows[1].Decision = "поручение";
         rows[2].Department = "?";
         PutRows(io, rows);
       },
       [](VIO& io) {
         std::vector<ZMTReport1Info> rows;
         if (GetRows(io, rows, "rows") == 0) {
           // With 28 bytes counted per row, a limit of 4096 allows at most 146 rows.
           EXPECT_LE(rows.size() * 28, size_t{kMaxLength});
         }
       }},
      {"VOnlineMessage",
       [](VIO& io) {
         VOnlineMessage message;
         message.hAuthor = 1;
         message.hAddressee = 2;
         message.SetText("привет");
         message.Vurl.SetDocument(VDocumentHandle(4), 0);
         message.Put(io);
       },
       [](VIO& io) {
         VOnlineMessage message;
         message.Get(io);
         EXPECT_TRUE(Terminated(message.Vurl));
       }},
      {"VTaskInfo with its texts",
       [](VIO& io) {
         VTaskInfo task;
         task.hTask.SetValue(7);
         VFixedText::Set(task.TaskName, "Подготовить отчёт");
         task.TaskLink.SetDocument(VDocumentHandle(12), 3);
         task.PutWithTexts(io, "текст поручения", "отчёт");
       },
       [](VIO& io) {
         VTaskInfo task;
         std::string text, report;
         // Text lengths are checked only when the read returns 0. The link and fixed fields below
         // are checked after any return; only a thrown exception skips them.
         if (task.GetWithTexts(io, text, report) == 0) {
           EXPECT_LE(text.size(), VTaskInfo::kMaxText);
           EXPECT_LE(report.size(), VTaskInfo::kMaxText);
         }
         EXPECT_TRUE(Terminated(task.TaskLink));
         EXPECT_LT(strnlen(task.TaskName, sizeof task.TaskName), sizeof task.TaskName);
         EXPECT_LT(strnlen(task.TaskControlledText, sizeof task.TaskControlledText), sizeof task.TaskControlledText);
       }},
      {"VTaskRequest",
       [](VIO& io) {
         VTaskRequest request;
         VFixedText::Set(request.TaskName, "*отчёт?");
         request.StateFilter = 0x44;
         // This record goes through the stream's own Put and Get of a whole value rather than
         // through methods of the record.
         io.Put(request);
       },
       [](VIO& io) {
         VTaskRequest request;
         io.Get(request);
       }},
      {"VSignatureInfo", [](VIO& io) { VSignatureInfo(3, MakeDate(2026, 1, 2, 3, 4, 5, 6), "подписано").Put(io); },
       [](VIO& io) {
         VSignatureInfo signature;
         signature.Get(io);
       }},
  };
}

TEST(WireReadersFuzz, DamagedInputIsReadOrRefusedCleanly) {
  for (const Reader& reader : Readers()) {
    RecordStream writer;
    reader.put(writer);
    // The unmutated image is the base for every mutation below and must not be empty.
    const Bytes valid = writer.Sent();
    ASSERT_FALSE(valid.empty()) << reader.name;

    {
      // The valid bytes read back whole.
      RecordStream io(valid);
      io.SetMaxLength(kMaxLength);
      reader.read(io);
      // An Unread of 0 means the reader took exactly the bytes put wrote, no more and no fewer.
      EXPECT_EQ(io.Unread(), 0u) << reader.name;
    }

    // A fixed seed makes the same 2000 damaged inputs come up on every run.
    ImageMutator mutator(20261214);
    int refused = 0;
    for (int i = 0; i < 2000; ++i) {
      // Each input is mutated from the valid image, which is const and stays unchanged between
      // iterations.
      RecordStream io(mutator.Mutate(valid));
      io.SetMaxLength(kMaxLength);
      try {
        reader.read(io);
      } catch (const VIOException& e) {
        ++refused;
        // A refusal must carry a non-zero code. Exceptions of other types are not caught here, so
        // they fail the test.
        EXPECT_NE(e.GetCode(), 0u) << reader.name;
      }
    }
    // At least one damaged input must be refused, so a reader that accepts anything fails.
    EXPECT_GT(refused, 0) << reader.name;
  }
}

}  // namespace
