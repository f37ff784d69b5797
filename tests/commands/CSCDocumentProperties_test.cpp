// Single properties of documents through the command dispatch on both
// databases: every settable property set and read back exactly (quotes,
// Cyrillic, texts longer than any SQL literal), refused names, values
// longer than their columns refused with the stored value kept, the checks
// of signed and checked-out documents, the automatic keywords, the cards of
// a list of keys (hidden documents left out), the type bits a client may
// set, and a version's file statistics only for those who may view the
// document.
#include "commands/CSCDocumentProperties.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "commands/DocumentCommandFixture.h"
#include "wire/VByteBuffer.h"
#include "wire/VDocumentFileInfo.h"
#include "wire/VDocumentInfo.h"

namespace {

// Each test seeds document 20 through the fixture and logs in as one user. It then sends request
// bytes built by Set or Get under a command code with Run, and reads the reply from the harness;
// in these tests 232 stores a property and 233 reads it back. SetUp gives kModifier rights in
// three tables and writes registration data and automatic keywords straight into the rows. The
// refusal tables run one case at a time: they apply SQL around each request, then check that the
// stored rows did not change.
constexpr int32_t kDocument = 20;
// Its user row and its right rows are inserted in SetUp. The tests show this is enough to set most
// properties, but not VersionComment and not a change of the single-version type bit.
constexpr int32_t kModifier = 102;  // modify, but no versions right

// The field order is handle, version, name, value, with the value as the last text; Get builds the
// same layout without the value.
std::vector<unsigned char> Set(int32_t document, int32_t version, const std::string& name, const std::string& value) {
  return RequestBytes().Int(document).Int(version).Text(name).Text(value);
}
std::vector<unsigned char> Get(int32_t document, int32_t version, const std::string& name) {
  return RequestBytes().Int(document).Int(version).Text(name);
}

// Runs once per database backend through the instantiation at the end. SetUp returns early on a
// skipped backend, so no SQL runs there.
class DocumentProperties : public DocumentCommandFixture {
 protected:
  void SetUp() override {
    DocumentCommandFixture::SetUp();
    if (IsSkipped()) return;
    h->Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (" +
            std::to_string(kModifier) + ",'m','',0,0,0)");
    // The same right is granted in all three tables for security class 1. No versions right is
    // granted, which is why the VersionComment case and the single-version bit case refuse
    // kModifier with 600.
    for (const char* table : {"RONV", "RONO", "RONRM"})
      h->Exec(std::string("INSERT INTO ") + table + " (hSecurityClass,hUserGroup,UGRight) VALUES (1," +
              std::to_string(kModifier) + ",1)");
    AddDocument(kDocument, "Смета", "smeta.xls");
    // RegNum is read-only, so only direct SQL can seed it. OriginalFileName is seeded as old.xls,
    // yet the first test reads it back as obsolete.
    h->Exec("UPDATE DocumentInfo SET RegNum='17-К', OriginalFileName='old.xls' WHERE hDocument=20");
    h->Exec("UPDATE SubVersion SET AutoKeyWord='смета бюджет', AutoComment='Смета на год' WHERE hDocument=20");
    // Called after the direct SQL edits, the same pattern the refusal loops follow between each
    // case's setup and its request.
    Forget();
  }
  // The text of the last reply (status 1 first).
  std::string Text() {
    auto reply = h->Reply();
    EXPECT_EQ(reply.Int(), 1);
    return reply.String();
  }
  // A non-zero code from 233 only fails the expectation tagged with the name, and Text still
  // consumes the reply.
  std::string Read(const std::string& name, int32_t version = 0) {
    EXPECT_EQ(Run(233, Get(kDocument, version, name)), 0) << name;
    return Text();
  }
};

TEST_P(DocumentProperties, EverySettablePropertyIsReadBackAsStored) {
  // The apostrophe in О'Нил comes before the long run, so the exact readback shows the quote
  // survived storage.
  const std::string memo = "О'Нил: " + std::string(20000, 'ж');  // longer than any SQL literal
  // The 254-character ShortComment is one short of the 255 that the refusal test rejects with 107,
  // so together the two tests pin the column limit.
  struct Case {
    const char* name;
    std::string value;
  } cases[] = {
      {"Verdict", memo},
      {"Description", "Описание 'в кавычках'"},
      {"ShortComment", std::string(254, 'к')},
      {"CmdLineForRead", "viewer.exe \"%1\""},
      {"CmdLineForEdit", "editor.exe '%1'"},
      {"RealFileName", "Смета 2024.xls"},
      {"VersionComment", memo},
      {"WorkingDir", "C:\\Работа\\Сметы"},
      {"Encoding", "windows-1251"},
  };
  LoginAs(kEditor);
  for (const Case& c : cases) {
    // ASSERT stops at the first failed set, because a read after it would compare against an older
    // value.
    ASSERT_EQ(Run(232, Set(kDocument, 0, c.name, c.value)), 0) << c.name;
    EXPECT_EQ(Read(c.name), c.value) << c.name;
  }
  // The read-only names.
  EXPECT_EQ(Read("RegNum"), "17-К");
  EXPECT_EQ(Read("DocumentName"), "Смета");
  EXPECT_EQ(Read("OriginalFileName"), "obsolete");
  // This is the document name plus the .xls extension of smeta.xls; it does not follow the
  // RealFileName Смета 2024.xls set above.
  EXPECT_EQ(Read("ClientFileName"), "Смета.xls");
  // KeyWords and AutoPreview come from the AutoKeyWord and AutoComment columns of SubVersion
  // seeded in SetUp.
  EXPECT_EQ(Read("KeyWords"), "смета бюджет");
  EXPECT_EQ(Read("AutoPreview"), "Смета на год");
  // Working directories are the caller's own.
  LoginAs(kAdmin);
  // The editor set WorkingDir above, yet the administrator reads an empty text, so each caller
  // keeps their own directory.
  EXPECT_EQ(Read("WorkingDir"), "");
}

TEST_P(DocumentProperties, RefusalsKeepTheStoredValue) {
  LoginAs(kEditor);
  // Both columns get a known value first, and every case then checks that this value survived.
  ASSERT_EQ(Run(232, Set(kDocument, 0, "ShortComment", "было")), 0);
  ASSERT_EQ(Run(232, Set(kDocument, 0, "Verdict", "было")), 0);
  const std::string d = std::to_string(kDocument);
  // The labels pair the codes: 107 for a value or name over its length, 410 for a name that cannot
  // be set, 600 for a missing right, 418 signed, 403 checked out, 500 no version and 402 no
  // document.
  struct Case {
    const char* what;
    int32_t user;
    std::string setup;
    std::string undo;
    std::vector<unsigned char> request;
    int32_t code;
  } cases[] = {
      {"longer than its column", kEditor, "", "", Set(kDocument, 0, "ShortComment", std::string(255, 'x')), 107},
      {"longer than a memo", kEditor, "", "", Set(kDocument, 0, "Verdict", std::string(32768, 'x')), 107},
      {"a name too long", kEditor, "", "", Set(kDocument, 0, std::string(255, 'n'), "x"), 107},
      {"a name in lower case", kEditor, "", "", Set(kDocument, 0, "shortcomment", "x"), 410},
      {"a read-only name", kEditor, "", "", Set(kDocument, 0, "RegNum", "x"), 410},
      {"an unknown name", kEditor, "", "", Set(kDocument, 0, "Colour", "x"), 410},
      {"a plain user", kPlainUser, "", "", Set(kDocument, 0, "ShortComment", "x"), 600},
      {"a comment without the versions right", kModifier, "", "", Set(kDocument, 0, "VersionComment", "x"), 600},
      {"signed", kEditor, "UPDATE DocumentInfo SET hSignUser=5 WHERE hDocument=" + d,
       "UPDATE DocumentInfo SET hSignUser=0 WHERE hDocument=" + d, Set(kDocument, 0, "ShortComment", "x"), 418},
      {"checked out", kEditor, "UPDATE SubVersion SET hKeeper=5 WHERE hDocument=" + d,
       "UPDATE SubVersion SET hKeeper=0 WHERE hDocument=" + d, Set(kDocument, 0, "WorkingDir", "x"), 403},
      {"no such version", kEditor, "", "", Set(kDocument, 9, "ShortComment", "x"), 500},
      {"no such document", kEditor, "", "", Set(99, 0, "ShortComment", "x"), 402},
  };
  for (const Case& c : cases) {
    if (!c.setup.empty()) h->Exec(c.setup);
    Forget();
    LoginAs(c.user);
    EXPECT_EQ(Run(232, c.request), c.code) << c.what;
    // The undo runs before the row checks, so the next case starts from the same document state.
    if (!c.undo.empty()) h->Exec(c.undo);
    // Exactly one row holding both old values shows that no refused ShortComment or Verdict was
    // written.
    EXPECT_EQ(Count("DocumentInfo WHERE ShortComment='было' AND Verdict='было'"), 1) << c.what;
    EXPECT_EQ(Count("SubVersion WHERE UserComment IS NOT NULL"), 0) << c.what;
    // Not even the checked-out WorkingDir case may create a working-directory row.
    EXPECT_EQ(Count("DocWorkingDir"), 0) << c.what;
  }
  Forget();
  LoginAs(kEditor);
  // Reading matches names by case too: the lower-case name is refused by 233 with the same 410.
  EXPECT_EQ(Run(233, Get(kDocument, 0, "shortcomment")), 410);
  // A signed document still takes its working directory; the shown version
  // is checked out only when its own row says so.
  h->Exec("UPDATE DocumentInfo SET hSignUser=5 WHERE hDocument=" + d);
  Forget();
  EXPECT_EQ(Run(232, Set(kDocument, 0, "WorkingDir", "D:\\Подписанные")), 0);
  EXPECT_EQ(Read("WorkingDir"), "D:\\Подписанные");
}

TEST_P(DocumentProperties, AnEncodingForAVersionNotCurrentChangesNothing) {
  // Version 2 is added and made current, and the document's code page is seeded as koi8-r.
  h->Exec("INSERT INTO SubVersion (hDocument,hSubVersion,RealFileName,hKeeper,Edition) VALUES (20,2,'b.xls',0,2)");
  h->Exec("UPDATE DocumentInfo SET hCurrentSubVersion=2, DocumentCodePage='koi8-r' WHERE hDocument=20");
  Forget();
  LoginAs(kEditor);
  // Setting Encoding through version 1, which is no longer current, returns 0 but leaves koi8-r in
  // place.
  ASSERT_EQ(Run(232, Set(kDocument, 1, "Encoding", "cp866")), 0);
  EXPECT_EQ(Read("Encoding"), "koi8-r");
  ASSERT_EQ(Run(232, Set(kDocument, 2, "Encoding", "cp866")), 0);
  EXPECT_EQ(Read("Encoding"), "cp866");
  EXPECT_EQ(Count("DocumentInfo WHERE Encoding='cp866'"), 1);
  // A version's own texts go to that version.
  ASSERT_EQ(Run(232, Set(kDocument, 1, "RealFileName", "первая.xls")), 0);
  // RealFileName belongs to each version: version 1 takes the new name, and version 2 keeps b.xls
  // from its insert.
  EXPECT_EQ(Read("RealFileName", 1), "первая.xls");
  EXPECT_EQ(Read("RealFileName", 2), "b.xls");
}

TEST_P(DocumentProperties, AutomaticKeywordsOfAVersion) {
  // Version 2 is added without becoming current, so version 0 still resolves to version 1's
  // keywords.
  h->Exec("INSERT INTO SubVersion (hDocument,hSubVersion,AutoKeyWord,hKeeper) VALUES (20,2,'вторая',0)");
  // Versions 0 and 1 give version 1's keywords, and 2 gives its own. The version 7 does not exist,
  // yet the call still succeeds, with an empty text rather than an error.
  struct Case {
    int32_t user;
    int32_t version;
    int32_t code;
    std::string text;
  } cases[] = {
      {kPlainUser, 0, 0, "смета бюджет"}, {kPlainUser, 1, 0, "смета бюджет"},
      {kPlainUser, 2, 0, "вторая"},       {kPlainUser, 7, 0, ""},
      {kAdmin, 0, 0, "смета бюджет"},
  };
  for (const Case& c : cases) {
    LoginAs(c.user);
    // Command 216 takes only the handle and the version, and replies with status 1 and then the
    // text that Text reads.
    ASSERT_EQ(Run(216, RequestBytes().Int(kDocument).Int(c.version)), c.code) << c.version;
    EXPECT_EQ(Text(), c.text) << c.version;
  }
  Hide(kDocument);
  LoginAs(kPlainUser);
  // Once the document is hidden, the plain user is refused with 600 by both 216 and the KeyWords
  // property through 233.
  EXPECT_EQ(Run(216, RequestBytes().Int(kDocument).Int(0)), 600);
  EXPECT_EQ(Run(233, Get(kDocument, 0, "KeyWords")), 600);
}

TEST_P(DocumentProperties, TheCardsOfAListLeaveOutWhatTheCallerMayNotSee) {
  AddDocument(21, "Открытый", "a.txt");
  AddDocument(22, "Скрытый", "b.txt");
  Hide(22);
  LoginAs(kPlainUser);
  RequestBytes request;
  // The leading 5 is the number of 64-byte keys that follow. The empty request at the end sends 0
  // and no keys.
  request.Int(5);
  // Only D21 and P2-D20 produce cards, in request order. The hidden D22, the bare P2 and the key
  // мусор are dropped without failing the command.
  for (const char* key : {"D21", "D22", "P2-D20", "P2", "мусор"}) request.Bytes(Key(key).data(), 64);
  h->Run(234, request);
  auto reply = h->Reply();
  const int32_t length = reply.Int();
  // The reply starts with the image length rather than a status, and the length plus its own 4
  // bytes must cover the whole reply.
  ASSERT_EQ(static_cast<size_t>(length) + 4, reply.Bytes().size()) << "no status long in front of the image";
  VByteBuffer buffer;
  buffer.Reset(length);
  // The image is copied into a VByteBuffer so the wire readers can parse the count and then each
  // card.
  std::memcpy(buffer.GetData(), reply.Bytes().data() + 4, static_cast<size_t>(length));
  int32_t count = 0;
  ASSERT_TRUE(buffer.ReadLong(count));
  ASSERT_EQ(count, 2);
  std::vector<int32_t> documents;
  for (int32_t i = 0; i < count; ++i) {
    VDocumentInfo card;
    ASSERT_TRUE(card.ReadFrom(buffer));
    documents.push_back(card.hDocument.GetValue());
  }
  EXPECT_EQ(documents, (std::vector<int32_t>{21, 20}));
  h->Run(234, RequestBytes().Int(0));
  EXPECT_EQ(h->Reply().Bytes().size(), 8u) << "an empty list: its length and a count of 0";
}

TEST_P(DocumentProperties, OnlyTheClientsTypeBitsChange) {
  // These bits belong to the server. They are seeded together with the client bit 0x8, and every
  // request must keep them.
  constexpr int32_t kServerBits = 0x1 | 0x2000 | 0x40000000;
  const std::string d = std::to_string(kDocument);
  h->Exec("UPDATE DocumentInfo SET Type=" + std::to_string(kServerBits | 0x8) + ", TypeEx=3 WHERE hDocument=" + d);
  Forget();
  LoginAs(kEditor);
  // Command 238 takes the document's 64-byte key, followed by the new Type and TypeEx.
  auto request = [&](int32_t type, int32_t typeEx) {
    std::vector<unsigned char> bytes = Key("D" + d);
    const std::vector<unsigned char> rest = RequestBytes().Int(type).Int(typeEx);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
  };
  // Of the six bits sent, 0x4, 0x100 and 0x4000 are stored, giving kServerBits | 0x4104; 0x2, 0x10
  // and 0x800 are dropped, and 0x8 is cleared because the request left it out.
  ASSERT_EQ(Run(238, request(0x4 | 0x100 | 0x4000 | 0x2 | 0x10 | 0x800, 77)), 0);
  EXPECT_EQ(TypeOf(kDocument), kServerBits | 0x4 | 0x100 | 0x4000) << "0x8 cleared, the others kept";
  EXPECT_EQ(Scalar("SELECT TypeEx FROM DocumentInfo WHERE hDocument=" + d), 77);
  // Sending 0x20000 alone replaces the 0x4104 stored before, so client bits are overwritten rather
  // than merged.
  ASSERT_EQ(Run(238, request(0x20000, 0)), 0) << "the editor has the versions right";
  EXPECT_EQ(TypeOf(kDocument), kServerBits | 0x20000);

  // Each refused case below must leave Type at this value.
  const long before = TypeOf(kDocument);
  struct Case {
    const char* what;
    int32_t user;
    std::string setup;
    std::string undo;
    int32_t type;
    int32_t code;
  } cases[] = {
      {"the single-version bit without the versions right", kModifier, "", "", 0, 600},
      {"a plain user", kPlainUser, "", "", 0x20000, 600},
      {"checked out", kEditor, "UPDATE SubVersion SET hKeeper=5 WHERE hDocument=" + d,
       "UPDATE SubVersion SET hKeeper=0 WHERE hDocument=" + d, 0x20000, 403},
      {"signed by the caller", kEditor, "UPDATE DocumentInfo SET hSignUser=101 WHERE hDocument=" + d,
       "UPDATE DocumentInfo SET hSignUser=0 WHERE hDocument=" + d, 0x20000, 418},
  };
  for (const Case& c : cases) {
    if (!c.setup.empty()) h->Exec(c.setup);
    Forget();
    LoginAs(c.user);
    EXPECT_EQ(Run(238, request(c.type, 1)), c.code) << c.what;
    if (!c.undo.empty()) h->Exec(c.undo);
    EXPECT_EQ(TypeOf(kDocument), before) << c.what;
  }
  // kModifier succeeds because 0x20000 is already set and stays set; the earlier case was refused
  // because type 0 would clear that bit. A signature by user 5 does not block the change, unlike
  // the caller's own signature.
  h->Exec("UPDATE DocumentInfo SET hSignUser=5 WHERE hDocument=" + d);
  Forget();
  LoginAs(kModifier);
  EXPECT_EQ(Run(238, request(0x20000 | 0x8, 1)), 0) << "signed by another user";
  EXPECT_EQ(TypeOf(kDocument), kServerBits | 0x20000 | 0x8);
}

TEST_P(DocumentProperties, FileStatisticsOnlyForThoseWhoMayView) {
  // Version 3 has statistics of its own, and version 1 gets DFIPages 1 so that a request without a
  // version can be told apart.
  h->Exec(
      "INSERT INTO SubVersion (hDocument,hSubVersion,hKeeper,DFIPages,DFIWords,DFIPresentationFormat) VALUES "
      "(20,3,0,12,3400,'A4')");
  h->Exec("UPDATE SubVersion SET DFIPages=1 WHERE hDocument=20 AND hSubVersion=1");
  Forget();
  auto statistics = [&] {
    auto reply = h->Reply();
    EXPECT_EQ(reply.Int(), 1);
    // The reply is status 1 followed by the raw VDocumentFileInfo struct, so its size must be
    // exactly 4 plus the struct.
    EXPECT_EQ(reply.Bytes().size(), 4 + sizeof(VDocumentFileInfo));
    VDocumentFileInfo info;
    std::memcpy(&info, reply.Bytes().data() + 4, sizeof info);
    return info;
  };
  LoginAs(kPlainUser);
  ASSERT_EQ(Run(239, Key("D20-V3")), 0);
  VDocumentFileInfo info = statistics();
  EXPECT_EQ(int32_t{info.DFIPages}, 12);
  EXPECT_EQ(int32_t{info.DFIWords}, 3400);
  EXPECT_STREQ(info.DFIPresentationFormat, "A4");
  // The key D20 names no version and yields DFIPages 1, the value written to version 1.
  ASSERT_EQ(Run(239, Key("D20")), 0);
  EXPECT_EQ(int32_t{statistics().DFIPages}, 1);
  Hide(kDocument);
  EXPECT_EQ(Run(239, Key("D20-V3")), 600) << "a version of a hidden document shows it too";
  EXPECT_EQ(Run(239, Key("D20")), 600);
  // P2 names no document and is refused with 420 rather than 600.
  EXPECT_EQ(Run(239, Key("P2")), 420);
}

// Each test runs once per entry of kBackends and is named after that entry's name field.
INSTANTIATE_TEST_SUITE_P(Databases, DocumentProperties, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
