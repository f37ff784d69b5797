// The zip reader unpacks an archive's data once: an archive whose entries
// lie over one another's data (one member under many names), or whose part
// unpacks past the floor to more than a hundred times the bytes it came
// from, gives no text, and the reason its log line gives says so; ordinary
// archives are read as before. The sizes the directory claims only bound
// what is read: a bomb whose directory overstates its packed size is
// refused like the honest one, and an archive damaged in one header of an
// entry reads as far as it can. The directory names, for every shape of
// names, the member read.
#include "text/VZipArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "text/TextFixtures.h"
#include "text/VExtractionBudget.h"
#include "text/VOfficeXmlReader.h"
#include "text/VOpenOfficeReader.h"
#include "text/VTextExtractor.h"
#include "text/VTextJob.h"
#include "text/VZipDirectory.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = 1u << 20;
const std::string kParagraph = "<w:p><w:r><w:t>supplier delivers equipment</w:t></w:r></w:p>";

std::string Source(const std::string& relative) {
  return std::string(DKSRV_SOURCE_DIR) + "/tests/text/" + relative;
}

// The document and twelve headers (the reported shape), on one member of
// 2,000 paragraphs, or each with its own copy of it.
std::vector<std::string> DocumentAndHeaders() {
  std::vector<std::string> names{"word/document.xml"};
  for (int k = 1; k <= 12; ++k) names.push_back("word/header" + std::to_string(k) + ".xml");
  return names;
}
void WriteSharedDocx(const std::string& path) {
  text_fixtures::WriteSharedMemberZip(path, DocumentAndHeaders(), kParagraph, 2000);
}
void WriteOwnPartsDocx(const std::string& path) {
  std::vector<text_fixtures::RawZipEntry> entries{{"[Content_Types].xml", "<Types/>"}};
  std::string member;
  for (int k = 0; k < 2000; ++k) member += kParagraph;
  for (const std::string& name : DocumentAndHeaders()) entries.push_back({name, member});
  text_fixtures::WriteFileBytes(path, text_fixtures::RawZip(entries));
}
void WriteSharedOdt(const std::string& path) {
  text_fixtures::WriteSharedMemberZip(path, {"content.xml", "styles.xml", "meta.xml"},
                                      "<text:p>supplier delivers equipment</text:p>", 20000);
}
// One run of 8 MiB of words: a part that unpacks about 1,000-fold.
void WriteLongRunDocx(const std::string& path) {
  text_fixtures::WriteLongRunDocx(path, 8 * kMiB);
}
void CopyOf(const char* relative, const std::string& path) {
  fs::copy_file(Source(relative), path, fs::copy_options::overwrite_existing);
}

// The extraction of one stored file as the helper runs it.
VTextJobResult RunJob(const VTextExtractor& extractor, const std::string& path, const std::string& extension) {
  VTextJob job;
  job.path = path;
  job.extension = extension;
  job.time = std::chrono::seconds(60);
  job.unpackedBytes = VExtractionBudget::kDefaultInflatedBytes;
  return job.Run(extractor);
}
void RouteOfficeXmlToFilters(const TempDir& program) {
  TempDir::WriteFile(program.File("extensions.ini"), "[Extensions override]\ndocx=filter\nxlsx=filter\n");
}

// A document part of one run of `bytes` of words ("supply supply ..."):
// about 1,000-fold when deflated.
std::string LongRunPart(uint64_t bytes) {
  std::string run = "<w:p><w:r><w:t>";
  run.reserve(static_cast<size_t>(bytes) + 64);
  while (run.size() < bytes) run += "supply ";
  return text_fixtures::DocxDocument(run + "</w:t></w:r></w:p>");
}

// The extraction of one stored file as the helper runs it, with Office Open
// XML routed to the filters: the job's result names its reason as the
// indexing thread's log line does.
TEST(ZipArchive, ArchivesThatUnpackTheirDataAgainGiveNoTextAndSayWhy) {
  TempDir program;
  TempDir::WriteFile(program.File("extensions.ini"), "[Extensions override]\ndocx=filter\nxlsx=filter\n");
  VTextExtractor extractor(program.Path());
  extractor.LoadPlugins();
  struct Row {
    const char* name;
    const char* extension;
    void (*write)(const std::string& path);
    const char* refusal;  // null: an ordinary archive, read
  };
  const Row rows[] = {
      {"shared-docx", ".docx", WriteSharedDocx, "данные записей zip-архива перекрываются"},
      {"shared-odt", ".odt", WriteSharedOdt, "данные записей zip-архива перекрываются"},
      {"long-run-docx", ".docx", WriteLongRunDocx, "запись zip-архива распаковывается более чем в 100 раз"},
      {"own-parts-docx", ".docx", WriteOwnPartsDocx, nullptr},
      {"word-docx", ".docx", [](const std::string& p) { CopyOf("data/filters/tika-testWORD.docx", p); }, nullptr},
      {"excel-xlsx", ".xlsx", [](const std::string& p) { CopyOf("data/filters/tika-testEXCEL.xlsx", p); }, nullptr},
      {"text-odt", ".odt", [](const std::string& p) { CopyOf("corpus/odt/tika-testOpenOffice2.odt", p); }, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VTextJob job;
    job.path = program.File(std::string(row.name) + row.extension);
    job.extension = row.extension;
    job.time = std::chrono::seconds(60);
    job.unpackedBytes = VExtractionBudget::kDefaultInflatedBytes;
    row.write(job.path);
    const uint64_t fileSize = fs::file_size(job.path);
    const VTextJobResult result = job.Run(extractor);
    if (row.refusal == nullptr) {
      EXPECT_TRUE(result.haveText) << result.why;
      EXPECT_EQ(result.bound, VExtractionBudget::Bound::None);
      continue;
    }
    EXPECT_LE(result.textLength, 100 * fileSize);
    EXPECT_FALSE(result.haveText);
    EXPECT_EQ(result.bound, VExtractionBudget::Bound::Archive);
    EXPECT_EQ(result.why.rfind("Текст не извлечен из файла: " + job.path + ": " + row.refusal, 0), 0u) << result.why;
  }
}

// The same archive's entries, each with its own data, one's data given
// again under another name, and a stored entry that claims more than its
// data (reading on into the next entry): only the first opens.
TEST(ZipArchive, AnArchiveOpensOnlyWhenNoEntryLiesOverAnothersData) {
  using text_fixtures::RawZipEntry;
  struct Row {
    const char* name;
    std::vector<RawZipEntry> entries;
    bool opens;
  };
  const Row rows[] = {
      {"own data", {{"a.xml", "alpha"}, {"b.xml", "beta", false}, {"c/", ""}}, true},
      {"named twice", {{"a.xml", "alpha"}, {"b.xml", "", true, 0}}, false},
      {"stored past its data", {{"a.xml", "alpha", false, -1, 200}, {"b.xml", "beta"}}, false},
      {"no entries (the end record alone)", {}, true},
  };
  TempDir dir;
  for (const Row& row : rows) {
    const std::string path = dir.File("a.zip");
    text_fixtures::WriteFileBytes(path, text_fixtures::RawZip(row.entries));
    VExtractionBudget budget(VExtractionBudget::kNoDeadline, UINT64_MAX);
    VExtractionBudget::Scope scope(budget);
    VZipArchive archive;
    EXPECT_EQ(archive.Open(path), row.opens) << row.name;
    EXPECT_EQ(budget.Hit(), row.opens ? VExtractionBudget::Bound::None : VExtractionBudget::Bound::Archive) << row.name;
  }
}

// An archive of no entries, 22 bytes of its end record: it opens, holds
// no member, and its file gives no text without a refusal.
TEST(ZipArchive, AnArchiveOfNoEntriesOpensEmpty) {
  TempDir dir;
  const std::string path = dir.File("empty.docx");
  text_fixtures::WriteFileBytes(path, text_fixtures::RawZip({}));
  ASSERT_EQ(fs::file_size(path), 22u);
  VExtractionBudget budget(VExtractionBudget::kNoDeadline, UINT64_MAX);
  VExtractionBudget::Scope scope(budget);
  VZipArchive archive;
  ASSERT_TRUE(archive.Open(path));
  EXPECT_TRUE(archive.MemberPaths(10).empty());
  std::string member = "untouched";
  EXPECT_FALSE(archive.ReadMember("content.xml", member));
  EXPECT_EQ(member, "untouched");
  std::string text;
  EXPECT_EQ(VOfficeXmlReader::Extract(path, 1000, text), 0);
  EXPECT_EQ(VOpenOfficeReader::Extract(path, 1000, text), 0);
  EXPECT_EQ(budget.Hit(), VExtractionBudget::Bound::None);
}

// The directory's sizes only bound what is read, never widen it: a member
// is read no further than its claimed packed and unpacked sizes, and never
// past the next entry's local header or the directory, whatever its
// directory record claims.
TEST(ZipArchive, TheDirectorysSizesBoundWhatIsReadAndNeverWidenIt) {
  using text_fixtures::PutLe32;
  struct Row {
    const char* name;
    size_t entry;                // whose central record is edited
    std::vector<size_t> fields;  // 20: its packed size, 24: its unpacked size
    int64_t by;                  // added to each
    const char* member;          // read back
    const char* expected;        // null: nothing can be read
  };
  const Row rows[] = {
      {"stored, the last, claims more packed", 1, {20}, 1000, "b.xml", "beta"},
      {"stored, the last, claims more both ways", 1, {20, 24}, 1000, "b.xml", "beta"},
      {"deflated claims more packed, another follows", 0, {20}, 1000, "a.xml", "alpha alpha"},
      {"deflated claims fewer unpacked", 0, {24}, -8, "a.xml", "alp"},
      {"deflated claims no packed bytes", 0, {20}, -1000, "a.xml", nullptr},
  };
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string zip = text_fixtures::RawZip({{"a.xml", "alpha alpha"}, {"b.xml", "beta", false}});
    const size_t record = text_fixtures::ZipRecordsOf(zip).central.at(row.entry);
    for (const size_t field : row.fields) {
      const int64_t value = std::max<int64_t>(0, text_fixtures::GetLe32(zip, record + field) + row.by);
      PutLe32(zip, record + field, static_cast<uint32_t>(value));
    }
    const std::string path = dir.File("bounds.zip");
    text_fixtures::WriteFileBytes(path, zip);
    VExtractionBudget budget(VExtractionBudget::kNoDeadline, UINT64_MAX);
    VExtractionBudget::Scope scope(budget);
    VZipArchive archive;
    EXPECT_TRUE(archive.Open(path));
    std::string member;
    EXPECT_EQ(archive.ReadMember(row.member, member), row.expected != nullptr);
    EXPECT_EQ(member, row.expected == nullptr ? "" : row.expected);
    EXPECT_EQ(budget.Hit(), VExtractionBudget::Bound::None);
  }
}

// A bomb (8 MiB of words from a few kilobytes) whose directory claims a
// packed size fifty times smaller than what it gives, in the central
// record's 32-bit field or in its 64-bit extra field, the part the last
// entry or one followed by others: the ratio is measured on the bytes
// read and unpacked, so each is refused with the honest bomb's very reason.
TEST(ZipArchive, ABombWhoseDirectoryOverstatesItsPackedSizeIsRefusedLikeTheHonestOne) {
  TempDir program;
  RouteOfficeXmlToFilters(program);
  VTextExtractor extractor(program.Path());
  extractor.LoadPlugins();
  const std::string part = LongRunPart(8 * kMiB);
  struct Edit {
    const char* name;
    bool zip64;
    bool overstated;
  };
  const Edit edits[] = {
      {"honest", false, false},
      {"central record overstates", false, true},
      {"64-bit extra field, honest", true, false},
      {"64-bit extra field overstates", true, true},
  };
  for (const bool partLast : {true, false}) {
    std::vector<text_fixtures::RawZipEntry> entries{{"[Content_Types].xml", "<Types/>"},
                                                    {"docProps/app.xml", "<Properties/>"}};
    const size_t index = partLast ? entries.size() : 0;
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(index),
                   text_fixtures::RawZipEntry{"word/document.xml", part});
    std::string honestReason;
    for (const Edit& edit : edits) {
      SCOPED_TRACE(std::string(edit.name) + (partLast ? ", the last entry" : ", the first entry"));
      entries[index].zip64Sizes = edit.zip64;
      std::string zip = text_fixtures::RawZip(entries);
      const size_t record = text_fixtures::ZipRecordsOf(zip).central.at(index);
      const uint32_t claimed = static_cast<uint32_t>(part.size() / 50);
      if (edit.overstated && edit.zip64) {
        text_fixtures::PutLe64(zip, record + 46 + std::string("word/document.xml").size() + 12, claimed);
      } else if (edit.overstated) {
        ASSERT_LT(text_fixtures::GetLe32(zip, record + 20) * 100, part.size());
        text_fixtures::PutLe32(zip, record + 20, claimed);
      }
      const std::string path = program.File("bomb.docx");
      text_fixtures::WriteFileBytes(path, zip);
      const VTextJobResult result = RunJob(extractor, path, ".docx");
      EXPECT_FALSE(result.haveText);
      EXPECT_EQ(result.bound, VExtractionBudget::Bound::Archive);
      const std::string prefix = "Текст не извлечен из файла: " + path + ": ";
      ASSERT_EQ(result.why.rfind(prefix, 0), 0u) << result.why;
      const std::string reason = result.why.substr(prefix.size());
      EXPECT_EQ(reason.rfind("запись zip-архива распаковывается более чем в 100 раз", 0), 0u) << reason;
      if (honestReason.empty()) honestReason = reason;
      EXPECT_EQ(reason, honestReason);
    }
  }
}

// A good document (its parts deflated but for the stored header) damaged in
// one header of one entry, as damaged files are: a wrong name or extra
// length in a local header, a method changed in one header. No entry truly
// lies over another's, so the file is read as far as it can be: every part
// whose data is still found gives its text. Beside them the hostile shapes,
// whose entries do claim one another's bytes, stay refused.
TEST(ZipArchive, ADamagedArchiveReadsAsFarAsItCanAndHostileShapesStayRefused) {
  using text_fixtures::GetLe16;
  using text_fixtures::GetLe32;
  using text_fixtures::PutLe16;
  using text_fixtures::PutLe32;
  std::string body;
  for (int k = 0; k < 200; ++k) body += "<w:p><w:r><w:t>alpha bravo</w:t></w:r></w:p>";
  const std::string good = text_fixtures::RawZip({
      {"[Content_Types].xml", "<Types/>"},
      {"word/document.xml", text_fixtures::DocxDocument(body)},
      {"word/header1.xml", "<w:hdr><w:p><w:r><w:t>beta</w:t></w:r></w:p></w:hdr>", false},
      {"word/footer1.xml", "<w:ftr><w:p><w:r><w:t>gamma</w:t></w:r></w:p></w:ftr>"},
  });
  const text_fixtures::ZipRecords records = text_fixtures::ZipRecordsOf(good);
  constexpr size_t kDocument = 1, kHeader = 2;
  // Local header fields: 8 method, 18 packed, 22 unpacked, 26 name length,
  // 28 extra length; central record: 10 method, 20 packed, 24 unpacked, 42
  // local header offset.
  auto local = [&](size_t entry, size_t field) { return records.local[entry] + field; };
  auto central = [&](size_t entry, size_t field) { return records.central[entry] + field; };
  struct Row {
    const char* name;
    std::function<void(std::string&)> damage;
    std::vector<const char*> words;  // empty: refused
  };
  const std::vector<Row> rows = {
      {"document's local name length 5 longer",
       [&](std::string& z) { PutLe16(z, local(kDocument, 26), GetLe16(z, local(kDocument, 26)) + 5); },
       {"alpha", "beta", "gamma"}},
      {"document's local name length 1 shorter",
       [&](std::string& z) { PutLe16(z, local(kDocument, 26), GetLe16(z, local(kDocument, 26)) - 1); },
       {"alpha", "beta", "gamma"}},
      {"document's local extra length 0x300",
       [&](std::string& z) { PutLe16(z, local(kDocument, 28), 0x300); },
       {"beta", "gamma"}},
      {"document's local extra length 0xFFFF",
       [&](std::string& z) { PutLe16(z, local(kDocument, 28), 0xFFFF); },
       {"beta", "gamma"}},
      {"stored header's local extra length 0x300",
       [&](std::string& z) { PutLe16(z, local(kHeader, 28), 0x300); },
       {"alpha", "gamma"}},
      {"document stored in the directory",
       [&](std::string& z) { PutLe16(z, central(kDocument, 10), 0); },
       {"alpha", "beta", "gamma"}},
      {"document stored in its local header",
       [&](std::string& z) { PutLe16(z, local(kDocument, 8), 0); },
       {"alpha", "beta", "gamma"}},
      {"stored header deflated in the directory",
       [&](std::string& z) { PutLe16(z, central(kHeader, 10), 8); },
       {"alpha", "beta", "gamma"}},
      // Hostile: entries that claim one another's bytes.
      {"header aliased to the document's local header",
       [&](std::string& z) { PutLe32(z, central(kHeader, 42), static_cast<uint32_t>(records.local[kDocument])); },
       {}},
      {"document's packed size reaching into the header in both headers",
       [&](std::string& z) {
         PutLe32(z, local(kDocument, 18), GetLe32(z, local(kDocument, 18)) + 40);
         PutLe32(z, central(kDocument, 20), GetLe32(z, central(kDocument, 20)) + 40);
       },
       {}},
      {"deflated document called stored by both headers (its unpacked size reaching past its data)",
       [&](std::string& z) {
         PutLe16(z, local(kDocument, 8), 0);
         PutLe16(z, central(kDocument, 10), 0);
       },
       {}},
      {"stored header claiming more than its data",
       [&](std::string& z) { PutLe32(z, central(kHeader, 24), GetLe32(z, central(kHeader, 24)) + 40); },
       {}},
  };
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string zip = good;
    row.damage(zip);
    const std::string path = dir.File("damaged.docx");
    text_fixtures::WriteFileBytes(path, zip);
    VExtractionBudget budget(std::chrono::seconds(60), VExtractionBudget::kDefaultInflatedBytes);
    VExtractionBudget::Scope scope(budget);
    std::string text;
    const int read = VOfficeXmlReader::Extract(path, 1 << 20, text);
    if (row.words.empty()) {
      EXPECT_EQ(read, 0);
      EXPECT_EQ(budget.Hit(), VExtractionBudget::Bound::Archive);
      continue;
    }
    EXPECT_EQ(read, 1);
    EXPECT_EQ(budget.Hit(), VExtractionBudget::Bound::None);
    for (const char* word : row.words) EXPECT_NE(text.find(word), std::string::npos) << word << " in: " << text;
  }
}

// Names in every shape a folder tree takes them: a folder named in two
// letter cases (the later wins), a name given twice (the later wins), a
// file and a folder of one name (the folder's members out of reach), a
// folder's own entry, an empty part. Each member unpacks to its own size
// and letter, so what a path reads shows which member it found, and the
// directory's entry for the path is that member's.
TEST(ZipArchive, TheDirectoryNamesTheMemberTheArchiveReads) {
  const std::vector<text_fixtures::RawZipEntry> entries = {
      {"Word/Document.xml", std::string(1, 'a')},
      {"word/document.xml", std::string(2, 'b'), false},
      {"twice.xml", std::string(3, 'c')},
      {"twice.xml", std::string(4, 'd')},
      {"x", std::string(5, 'e')},
      {"x/y", std::string(6, 'f')},
      {"d/", ""},
      {"d/e", std::string(7, 'g'), false},
      {"f//g", std::string(8, 'h')},
      {"WORD/other.xml", std::string(9, 'i')},
  };
  TempDir dir;
  const std::string path = dir.File("names.zip");
  const std::string bytes = text_fixtures::RawZip(entries);
  text_fixtures::WriteFileBytes(path, bytes);
  VZipArchive archive;
  ASSERT_TRUE(archive.Open(path));
  VZipDirectory directory;
  const VZipDirectory::ReadAt read = [&](uint64_t offset, size_t size, unsigned char* out) {
    if (offset > bytes.size() || bytes.size() - offset < size) return false;
    std::copy_n(bytes.data() + offset, size, out);
    return true;
  };
  ASSERT_TRUE(directory.Read(read, bytes.size()));
  EXPECT_FALSE(directory.EntriesOverlap());
  struct Row {
    const char* name;
    std::string path;  // what the path reads; empty: nothing (none, or a folder)
    std::string top;   // what the top-level name reads
  };
  const Row rows[] = {
      // "WORD" is the last of the folders "Word", "word" and "WORD".
      {"word/document.xml", "", ""},
      {"WORD/DOCUMENT.XML", "", ""},
      {"Word/other.xml", std::string(9, 'i'), ""},
      {"word/other.xml", std::string(9, 'i'), ""},
      {"twice.xml", std::string(4, 'd'), std::string(4, 'd')},
      {"x", std::string(5, 'e'), std::string(5, 'e')},
      {"x/y", "", ""},
      {"d/e", std::string(7, 'g'), ""},
      {"d", "", ""},
      {"f//g", "", ""},
      {"f/g", "", ""},
      {"nothing", "", ""},
      {"word", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string member;
    const bool readPath = archive.ReadMemberPath(row.name, member);
    EXPECT_EQ(readPath ? member : "", row.path);
    const VZipDirectory::Entry* entry = directory.FindPath(row.name, VZipArchive::kMaxFolderDepth);
    EXPECT_EQ(entry == nullptr ? 0 : entry->unpacked, row.path.size());
    std::string top;
    const bool readTop = archive.ReadMember(row.name, top);
    EXPECT_EQ(readTop ? top : "", row.top);
    const VZipDirectory::Entry* child = directory.FindChild(row.name);
    EXPECT_EQ(child == nullptr ? 0 : child->unpacked, row.top.size());
  }
  EXPECT_EQ(archive.MemberPaths(100), (std::vector<std::string>{"Word/Document.xml", "word/document.xml", "twice.xml",
                                                                "twice.xml", "x", "d/e", "f//g", "WORD/other.xml"}));
}

}  // namespace
