// Composite documents and links through the command dispatch on both
// databases: a composite of three parts of which the caller may not open
// one (two records, and the protocol row that names the hidden part), a part
// whose document is gone, the composite bit following the parts while the
// master's other bits stay; links listed from both ends, hidden far ends
// left out; and every refusal leaving the rows as they were.
#include "commands/CSCDocumentRelations.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/DocumentCommandFixture.h"
#include "store/VDocumentPlacement.h"
#include "store/VFolderCaller.h"
#include "wire/VComplicateDocument.h"
#include "wire/VFixedText.h"
#include "wire/VLinkedDocument.h"

namespace {

// SetUp creates master 10 and documents 11 to 13. The tests drive parts through 221 (add), 220
// (list) and 241 (remove), and links through 223 (add) and 222 and 229 (list from either end).
// PartRequest and LinkRequest pack one fixed-size wire record as the whole request body. Records
// unpacks a reply of status, count and that many records. PartRows and ProtocolRows count the
// stored part rows, and the protocol rows the listing writes for parts it leaves out.
constexpr int32_t kMaster = 10;
// The tests check that these bits survive both the setting and the clearing of the composite bit
// 0x1.
constexpr int32_t kServerBits = 0x100 | 0x2000 | 0x40000000;  // bits of its own the master keeps

// The name is always ignored: the listing reports the part document's own name, as the expected
// Глава первая.doc shows.
std::vector<unsigned char> PartRequest(int32_t master, int32_t part, const std::string& path, int32_t types = 0) {
  VComplicateDocument record;
  record.hMasterDocument = master;
  record.hSlaveDocument = part;
  VFixedText::Set(record.path, path.c_str());
  VFixedText::Set(record.name, "ignored");
  record.types = types;
  return RequestBytes().Bytes(&record, sizeof record);
}

// hFirstDocument is the linking document and hSecondDocument the linked one, as the refusal cases
// at the end of the links test label them.
std::vector<unsigned char> LinkRequest(int32_t main, int32_t link, const std::string& comment, int32_t types = 0) {
  VLinkedDocument record;
  record.hFirstDocument = main;
  record.hSecondDocument = link;
  VFixedText::Set(record.comment, comment.c_str());
  record.types = types;
  return RequestBytes().Bytes(&record, sizeof record);
}

// The records after status 1 and the count.
template <class Record>
std::vector<Record> Records(const CommandHarness& h) {
  auto reply = h.Reply();
  EXPECT_EQ(reply.Int(), 1);
  const int32_t count = reply.Int();
  const auto& bytes = reply.Bytes();
  // A reply of the wrong size fails this check. The loop below still copies only whole records
  // that are present, leaving any others value-initialised.
  EXPECT_EQ(bytes.size(), 8 + static_cast<size_t>(count) * sizeof(Record)) << "the count says what follows";
  std::vector<Record> out(static_cast<size_t>(count));
  for (size_t i = 0; i < out.size() && 8 + (i + 1) * sizeof(Record) <= bytes.size(); ++i)
    std::memcpy(&out[i], bytes.data() + 8 + i * sizeof(Record), sizeof(Record));
  return out;
}

class DocumentRelations : public DocumentCommandFixture {
 protected:
  void SetUp() override {
    DocumentCommandFixture::SetUp();
    if (IsSkipped()) return;
    AddDocument(kMaster, "Сборник", "sbornik.doc", 2, kServerBits);
    AddDocument(11, "Глава первая", "C:\\Docs\\glava.doc");
    // This file name has no extension, so the listing names part 12 Приложение alone, while part
    // 11 gets Глава первая.doc.
    AddDocument(12, "Приложение", "prilozhenie");
    AddDocument(13, "Секретная часть", "secret.xls");
  }
  long PartRows() { return Count("ComplicateDocuments WHERE hMasterDocument=" + std::to_string(kMaster)); }
  // Counts the rows that command 220 wrote for one part key with one exact message.
  size_t ProtocolRows(const std::string& key, const std::string& text) {
    return static_cast<size_t>(
        Count("UserActivityProtocol WHERE OperationID=220 AND VURL='" + key + "' AND MsgText='" + text + "'"));
  }
};

TEST_P(DocumentRelations, ACompositeShowsThePartsTheCallerMayOpen) {
  // The stored path keeps its spaces, as the count below shows, but the listing later returns it
  // trimmed to главы/первая.
  ASSERT_EQ(Run(221, PartRequest(kMaster, 11, "  главы/первая  ", 7)), 0);
  ASSERT_EQ(Run(221, PartRequest(kMaster, 12, "О'Нил\\приложение", 8)), 0);
  ASSERT_EQ(Run(221, PartRequest(kMaster, 13, "секрет", 9)), 0);
  EXPECT_EQ(TypeOf(kMaster), kServerBits | 0x1) << "composite, and its own bits kept";
  // The doubled quote only escapes the apostrophe in this count query; the stored path has a
  // single apostrophe.
  EXPECT_EQ(Count("ComplicateDocuments WHERE path='О''Нил\\приложение'"), 1) << "stored as sent";
  // The same part again: nothing changes, its path stays.
  ASSERT_EQ(Run(221, PartRequest(kMaster, 11, "другой путь", 1)), 0);
  EXPECT_EQ(PartRows(), 3);
  // Part 11 also keeps types 7 from its first add, as the listing below expects.
  EXPECT_EQ(Count("ComplicateDocuments WHERE path='  главы/первая  '"), 1);

  Hide(13);
  LoginAs(kPlainUser);
  ASSERT_EQ(Run(220, RequestBytes().Int(kMaster)), 0);
  const auto parts = Records<VComplicateDocument>(*h);
  ASSERT_EQ(parts.size(), 2u);
  std::set<std::pair<int32_t, std::string>> seen;
  for (const auto& part : parts) {
    EXPECT_EQ(int32_t{part.hMasterDocument}, kMaster);
    // Each part becomes a handle plus a path|name|types string, so the set comparison ignores
    // reply order.
    seen.emplace(int32_t{part.hSlaveDocument}, VFixedText::Get(part.path) + "|" + VFixedText::Get(part.name) + "|" +
                                                   std::to_string(int32_t{part.types}));
  }
  EXPECT_EQ(seen, (std::set<std::pair<int32_t, std::string>>{{11, "главы/первая|Глава первая.doc|7"},
                                                             {12, "О'Нил\\приложение|Приложение|8"}}));
  EXPECT_EQ(ProtocolRows("D13", "Недостаточно прав доступа к подчиненному документу."), 1u);

  // A part whose document is gone is left out and recorded.
  h->Exec("DELETE FROM SubVersion WHERE hDocument=12");
  // Deleting part 12's version and document rows leaves its part row pointing at nothing.
  h->Exec("DELETE FROM DocumentInfo WHERE hDocument=12");
  Forget();
  LoginAs(kAdmin);
  ASSERT_EQ(Run(220, RequestBytes().Int(kMaster)), 0);
  EXPECT_EQ(Records<VComplicateDocument>(*h).size(), 2u) << "11 and 13: the administrator sees the hidden one";
  EXPECT_EQ(ProtocolRows("D12", "Неверная ссылка на подчиненный документ."), 1u);

  // The bit goes with the last part (the one whose document is gone too);
  // the master's own bits stay.
  LoginAs(kEditor);
  // Removing 11 and then 12 keeps 0x1, because 13 is still a part; part 12 can be removed even
  // though its document is gone.
  for (int32_t part : {11, 12}) {
    ASSERT_EQ(Run(241, RequestBytes().Int(kMaster).Int(part)), 0) << part;
    EXPECT_EQ(TypeOf(kMaster), kServerBits | 0x1) << part;
  }
  LoginAs(kAdmin);
  ASSERT_EQ(Run(241, RequestBytes().Int(kMaster).Int(13)), 0);
  EXPECT_EQ(PartRows(), 0);
  EXPECT_EQ(TypeOf(kMaster), kServerBits);
  ASSERT_EQ(Run(220, RequestBytes().Int(kMaster)), 0);
  EXPECT_TRUE(Records<VComplicateDocument>(*h).empty());
}

TEST_P(DocumentRelations, RefusedPartChangesLeaveTheRows) {
  // One part row exists before the cases, and each refusal must leave that row and the 0x1 bit.
  ASSERT_EQ(Run(221, PartRequest(kMaster, 11, "есть")), 0);
  const std::string m = std::to_string(kMaster);
  struct Case {
    const char* what;
    int32_t user;
    std::string setup;  // undone after the case
    std::string undo;
    int32_t code;
    std::vector<unsigned char> request;
  } cases[] = {
      {"add: a plain user may not change the master", kPlainUser, "", "", 600, PartRequest(kMaster, 12, "x")},
      {"add: the part is hidden from the editor", kEditor, "UPDATE DocumentInfo SET hSecurity=77 WHERE hDocument=13",
       "UPDATE DocumentInfo SET hSecurity=0 WHERE hDocument=13", 600, PartRequest(kMaster, 13, "x")},
      {"add: the master is signed", kAdmin, "UPDATE DocumentInfo SET hSignUser=101 WHERE hDocument=" + m,
       "UPDATE DocumentInfo SET hSignUser=0 WHERE hDocument=" + m, 418, PartRequest(kMaster, 12, "x")},
      {"add: the master is checked out", kAdmin, "UPDATE SubVersion SET hKeeper=101 WHERE hDocument=" + m,
       "UPDATE SubVersion SET hKeeper=0 WHERE hDocument=" + m, 403, PartRequest(kMaster, 12, "x")},
      {"add: no such part", kAdmin, "", "", 402, PartRequest(kMaster, 99, "x")},
      {"add: no such master", kAdmin, "", "", 402, PartRequest(98, 12, "x")},
      {"remove: a plain user", kPlainUser, "", "", 600, RequestBytes().Int(kMaster).Int(11)},
      {"remove: handle 0", kAdmin, "", "", 420, RequestBytes().Int(kMaster).Int(0)},
      {"list: a master the caller may not see", kPlainUser, "UPDATE DocumentInfo SET hSecurity=77 WHERE hDocument=" + m,
       "UPDATE DocumentInfo SET hSecurity=0 WHERE hDocument=" + m, 600, RequestBytes().Int(kMaster)},
  };
  for (const Case& c : cases) {
    if (!c.setup.empty()) h->Exec(c.setup);
    Forget();
    LoginAs(c.user);
    // The request size picks the command: a whole VComplicateDocument means 221, a single handle
    // of 4 bytes means 220, and the two-handle body means 241.
    const int32_t code = c.request.size() == sizeof(VComplicateDocument) ? 221 : c.request.size() == 4 ? 220 : 241;
    EXPECT_EQ(Run(code, c.request), c.code) << c.what;
    EXPECT_EQ(PartRows(), 1) << c.what;
    EXPECT_EQ(TypeOf(kMaster), kServerBits | 0x1) << c.what;
    // The undo runs after the checks, so the rows are compared while the setup is still in force.
    if (!c.undo.empty()) h->Exec(c.undo);
  }
  Forget();
  LoginAs(kAdmin);
  EXPECT_EQ(Run(241, RequestBytes().Int(kMaster).Int(kMaster)), 0) << "master equal to part: nothing to do";
  EXPECT_EQ(PartRows(), 1);
}

TEST_P(DocumentRelations, LinksAreListedFromBothEndsAndHiddenEndsAreLeftOut) {
  LoginAs(kEditor);
  ASSERT_EQ(Run(223, LinkRequest(11, 12, "см. О'Нил", 5)), 0);
  ASSERT_EQ(Run(223, LinkRequest(11, 12, "см. О'Нил", 5)), 0);
  ASSERT_EQ(Run(223, LinkRequest(11, 13, "секрет", 6)), 0);
  ASSERT_EQ(Run(223, LinkRequest(kMaster, 12, "", 0)), 0);
  EXPECT_EQ(Count("LinkedDocuments"), 4) << "the same link twice is two rows";

  // From 11: {linked, 11}.
  ASSERT_EQ(Run(222, RequestBytes().Int(11)), 0);
  auto from = Records<VLinkedDocument>(*h);
  ASSERT_EQ(from.size(), 3u);
  std::multiset<std::string> seen;
  for (const auto& link : from) {
    // Listing 222 on 11 returns 11 as hSecondDocument and the other end as hFirstDocument, the
    // reverse of how the links were sent.
    EXPECT_EQ(int32_t{link.hSecondDocument}, 11);
    seen.insert(std::to_string(int32_t{link.hFirstDocument}) + " " + VFixedText::Get(link.comment) + " " +
                std::to_string(int32_t{link.types}));
  }
  EXPECT_EQ(seen, (std::multiset<std::string>{"12 см. О'Нил 5", "12 см. О'Нил 5", "13 секрет 6"}));
  // To 12: {12, linking}.
  ASSERT_EQ(Run(229, RequestBytes().Int(12)), 0);
  auto to = Records<VLinkedDocument>(*h);
  ASSERT_EQ(to.size(), 3u);
  seen.clear();
  for (const auto& link : to) {
    // Listing 229 on 12 puts 12 first and each linking document second, and the duplicate link to
    // 11 appears twice.
    EXPECT_EQ(int32_t{link.hFirstDocument}, 12);
    seen.insert(std::to_string(int32_t{link.hSecondDocument}));
  }
  EXPECT_EQ(seen, (std::multiset<std::string>{"11", "11", std::to_string(kMaster)}));

  // A far end the caller may not see is left out; a document without links lists none.
  Hide(13);
  LoginAs(kPlainUser);
  ASSERT_EQ(Run(222, RequestBytes().Int(11)), 0);
  // With 13 hidden, the listing from 11 drops the link to 13 and keeps both copies of the link to
  // 12.
  EXPECT_EQ(Records<VLinkedDocument>(*h).size(), 2u);
  for (int32_t code : {222, 229}) {
    ASSERT_EQ(Run(code, RequestBytes().Int(kMaster)), 0) << code;
    // Master 10 links only to 12, so 222 returns one record, and 229 returns none because nothing
    // links to 10.
    EXPECT_EQ(Records<VLinkedDocument>(*h).size(), code == 222 ? 1u : 0u) << code;
  }
  // The hidden document's own links are not shown at all.
  EXPECT_EQ(Run(229, RequestBytes().Int(13)), 600);
  EXPECT_EQ(Run(222, RequestBytes().Int(13)), 600);

  // Adding needs modify on the linking document and view on the linked one.
  const long rows = Count("LinkedDocuments");
  EXPECT_EQ(Run(223, LinkRequest(11, 12, "нельзя")), 600) << "a plain user";
  LoginAs(kEditor);
  EXPECT_EQ(Run(223, LinkRequest(11, 13, "скрыт")), 600) << "the linked document is hidden";
  EXPECT_EQ(Run(223, LinkRequest(13, 11, "скрыт")), 600) << "the linking document is hidden";
  EXPECT_EQ(Run(223, LinkRequest(11, 99, "нет")), 402);
  EXPECT_EQ(Count("LinkedDocuments"), rows);
}

// A document moved out of the archive takes the rows in which it is master
// or linking document along.
TEST_P(DocumentRelations, ADestroyedDocumentTakesItsPartsAndLinks) {
  ASSERT_EQ(Run(221, PartRequest(kMaster, 11, "a")), 0);
  ASSERT_EQ(Run(223, LinkRequest(kMaster, 12, "b")), 0);
  ASSERT_EQ(Run(223, LinkRequest(12, kMaster, "c")), 0);
  // DeleteDocumentDependents is called directly on the placement store as the administrator,
  // outside the command dispatch.
  VFolderCaller caller(kAdmin);
  ASSERT_TRUE(h->host.objects.GetDocumentPlacement().DeleteDocumentDependents(VDocumentHandle(kMaster), caller));
  EXPECT_EQ(PartRows(), 0);
  EXPECT_EQ(Count("LinkedDocuments WHERE hMainDocument=" + std::to_string(kMaster)), 0);
  // The link with 12 as the linking document and 10 as the linked one survives; only rows with 10
  // as hMainDocument go.
  EXPECT_EQ(Count("LinkedDocuments WHERE hMainDocument=12"), 1);
}

// Each test runs once per entry of kBackends and is named after that entry's name field.
INSTANTIATE_TEST_SUITE_P(Databases, DocumentRelations, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
