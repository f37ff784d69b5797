// The zip reader unpacks an archive's data once: an archive whose entries
// lie over one another's data (one member under many names), or whose part
// unpacks past the floor to more than a hundred times its packed size,
// gives no text, and the reason its log line gives says so; ordinary
// archives are read as before. The directory these checks read names, for
// every shape of names, the member the reader reads.
#include "text/VZipArchive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "text/TextFixtures.h"
#include "text/VExtractionBudget.h"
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

// Names in every shape the reader's folder tree takes them: a folder
// named in two letter cases (the later wins), a name given twice, a file
// and a folder of one name (the folder's members out of reach), a folder's
// own entry, an empty part. Each member unpacks to its own size, so the
// size the directory gives for a path shows which member it found.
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
  EXPECT_FALSE(directory.EntriesOverlap(read));
  for (const char* name : {"word/document.xml", "WORD/DOCUMENT.XML", "Word/other.xml", "word/other.xml", "twice.xml",
                           "x", "x/y", "d/e", "d", "f//g", "f/g", "nothing", "word"}) {
    std::string member;
    const bool read = archive.ReadMemberPath(name, member);
    const VZipDirectory::Entry* entry = directory.FindPath(name, VZipArchive::kMaxFolderDepth);
    if (read && !member.empty()) {
      ASSERT_NE(entry, nullptr) << name;
      EXPECT_EQ(entry->unpacked, member.size()) << name;
    } else {
      EXPECT_EQ(entry, nullptr) << name;
    }
    std::string top;
    const VZipDirectory::Entry* child = directory.FindChild(name);
    if (archive.ReadMember(name, top) && !top.empty()) {
      ASSERT_NE(child, nullptr) << name;
      EXPECT_EQ(child->unpacked, top.size()) << name;
    } else {
      EXPECT_EQ(child, nullptr) << name;
    }
  }
}

}  // namespace
