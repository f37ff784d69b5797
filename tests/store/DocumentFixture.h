#pragma once
// DocumentFixture: the security fixture's archive database with everything a
// document needs around it: a cache manager over document records, the path
// layer over a main document folder in the test's server folder, a scripted
// full-text index (recording its calls), the document records, files and
// placement. Helpers add documents with stored files.
#include <filesystem>
#include <memory>
#include <string>

#include "base/FileCrc.h"
#include "cache/VMemoryCache.h"
#include "db/VDBTransaction.h"
#include "platform/VMountTable.h"
#include "store/SecurityFixture.h"
#include "store/VDocumentCache.h"
#include "store/VDocumentDependents.h"
#include "store/VDocumentFiles.h"
#include "store/VDocumentPlacement.h"
#include "store/VDocumentRecords.h"
#include "store/VLostFileFinder.h"
#include "store/VStoragePaths.h"
#include "text/FullTextIndexFakes.h"
#include "text/VFullTextIndexClient.h"
#include "text/VExtractionHelpers.h"
#include "text/VTextExtractor.h"
#include "wire/VDocumentInfo.h"

struct DocumentTestFolder {
  VFolderHandle hFolder;
};
struct DocumentTestUser {
  std::int32_t hUG = 0;
};
struct DocumentTestFolderStruct {
  std::int32_t hFolder = 0;
};
struct DocumentTestRecords {
  using FolderInfo = DocumentTestFolder;
  using UserInfo = DocumentTestUser;
  using DocumentInfo = VCacheDocumentInfo;
  using FolderStruct = DocumentTestFolderStruct;
  static VFolderHandle FolderKey(const DocumentTestFolder& f) { return f.hFolder; }
  static std::int32_t UserKey(const DocumentTestUser& u) { return u.hUG; }
  static VDocumentHandle DocumentKey(const VCacheDocumentInfo& d) { return d.hDocument; }
  static std::int32_t VersionKey(const VCacheDocumentInfo& d) { return d.hSubVersion; }
  static void CompactStrings(VCacheDocumentInfo& d) { d.CompactStrings(); }
  static bool LoadFolderParent(VFolderHandle, VFolderHandle&) { return false; }
};
using DocumentTestCache = VMemoryCache<DocumentTestRecords>;

class DocumentFixture : public SecurityFixture {
 protected:
  void SetUp() override {
    SecurityFixture::SetUp();
    if (IsSkipped()) return;
    std::filesystem::create_directories(Storage());
    extractor.LoadPlugins();
    std::string error;
    ASSERT_TRUE(indexClient.Start([this](std::string&) -> std::shared_ptr<IFullTextIndex> { return index; }, error));
  }

  std::string Storage() const { return dir.File("DOCBASE/"); }
  // A stored file below the main folder, its bytes and its CRC.
  struct StoredFile {
    std::string stored;  // as the row keeps it
    std::string path;
    uint32_t crc = 0;
    int32_t size = 0;
  };
  StoredFile WriteStored(const std::string& relative, const std::string& content) {
    StoredFile f;
    f.path = Storage() + relative;
    std::filesystem::create_directories(std::filesystem::path(f.path).parent_path());
    TempDir::WriteFile(f.path, content);
    ComputeFileCrc(f.path.c_str(), f.crc);
    f.size = static_cast<int32_t>(content.size());
    f.stored = relative;
    for (char& c : f.stored)
      if (c == '/') c = '\\';
    return f;
  }
  // A new card named `name` at home in `folder`, filed as the add-document
  // command files one: a handle drawn and the card's rows inserted on the
  // placement's transaction. False when the folder has no row or the
  // insert failed (reported).
  bool FileDocument(int32_t folder, const std::string& name, VDocumentHandle& out, VEventHandler& reporter) {
    VDocumentInfo card;
    card.hParentFolder = VFolderHandle(folder);
    card.DocumentName = name;
    card.hAuthor = 5;
    const VStoreResult filed = placement.FileNewDocument(card, 5, VDocumentPlacement::Filing{}, out, reporter);
    if (filed.IsDatabaseFailure()) filed.ReportTo(reporter, __FILE__, __LINE__);
    return filed.IsOk();
  }
  // Destroys a document at home in `folder` as the trash cleaner does: its
  // rows in one transaction, then its files. False when it was not
  // destroyed or its files' notes stay (a database failure is reported).
  bool Destroy(int32_t folder, int32_t document) {
    VDocumentPlacement::Removal removal;
    VDocumentPlacement::Purge done = VDocumentPlacement::Purge::Nothing;
    const VStoreResult purged =
        placement.PurgeFromFolder(VFolderHandle(folder), VDocumentHandle(document), removal, done);
    if (!purged.IsOk()) purged.ReportTo(reporter, "DocumentFixture", __LINE__);
    if (!purged.IsOk() || done != VDocumentPlacement::Purge::Destroyed) return false;
    return placement.RemoveFiles(removal, reporter).IsOk();
  }
  // A document row at home in `folder` (with its DocStruct row) and, when
  // `file` is given, its version `version` made current.
  void AddDocumentWithFile(int32_t document, int32_t folder, const StoredFile* file, int32_t version = 1,
                           const std::string& volume = "") {
    const std::string d = std::to_string(document);
    Exec(
        "INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, OriginalFileName, Type, "
        "hParentFolder, hSecurity, Verdict) VALUES (" +
        d + "," + std::to_string(file ? version : 0) + ",' Отчёт ','report.txt',0," + std::to_string(folder) +
        ",0,'вердикт')");
    Exec("INSERT INTO DocStruct (hFolder, hDocument, AsLink) VALUES (" + std::to_string(folder) + "," + d + ",0)");
    if (file) AddVersion(document, version, *file, volume);
  }
  void AddVersion(int32_t document, int32_t version, const StoredFile& file, const std::string& volume = "") {
    Exec(
        "INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, SubVersionFileSize, FileCRC, RealFileName, "
        "FileVolumePath, Indexing) VALUES (" +
        std::to_string(document) + "," + std::to_string(version) + ",'" + file.stored + "'," +
        std::to_string(file.size) + "," + std::to_string(static_cast<int32_t>(file.crc)) + ",'report.txt','" + volume +
        "',2)");
  }
  long Rows(const std::string& table, int32_t document) {
    return Scalar("SELECT COUNT(*) FROM " + table + " WHERE hDocument=" + std::to_string(document));
  }
  bool IndexRemoved(const std::string& key) {
    for (const auto& k : index->keys)
      if (k == "-" + key) return true;
    return false;
  }

  DocumentTestCache memory;
  VMemoryDocumentCache<DocumentTestCache> documentCache{memory};
  VMountTable mounts{dir.File("no-mounts")};
  VStoragePaths paths{dir.Path(), dir.File("DOCBASE/"), mounts};
  std::shared_ptr<ScriptedIndex> index = std::make_shared<ScriptedIndex>();
  VFullTextIndexClient indexClient;
  VTextExtractor extractor{dir.Path()};
  // The helper program built beside the server: texts are extracted there.
  VExtractionHelpers extraction{std::string(DKSRV_BINARY_DIR) + "/server/dkextract", dir.Path()};
  VLostFileFinder lostFiles;
  VDocumentRecords records{db, documentCache, checks, locks, paths, indexClient};
  VDocumentFiles files{db, documentCache, locks, paths, extraction, lostFiles};
  VDocumentPlacement placement{db, documentCache, records, locks, cache, indexClient, kDocumentDependents};
};
