// The listings of many records, read together, answer byte for byte what
// the same records read one at a time answer, on both databases, for a
// plain user: the documents of a folder with their records (242) and a
// search page (904), against each visible document's record command (202)
// run with every cache cleared. The folder holds a document the user may not
// see, one without a current version, one whose current version row is
// missing, one whose current version is its second, a link to a document
// homed elsewhere, links to two documents homed in a folder whose class
// hides its documents (one without a class of its own, hidden with them;
// one whose own class shows it), long texts, and working directories of the
// user's own, of the home folder and of none; the caches are cold, warm,
// partly filled and smaller than the listing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cache/VSimpleArray.h"
#include "db/MyDBException.h"
#include "db/VDBStatement.h"  // g_SqlStatementCount
#include "db/VSearchFold.h"
#include "store/VSearchStruct.h"
#include "support/CommandHarness.h"
#include "support/RecordStream.h"
#include "support/RequestBytes.h"
#include "wire/VDocumentInfo.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int32_t kListingUser = 100;
constexpr int32_t kInbox = 1000;
constexpr int32_t kElsewhere = 1001;
constexpr int32_t kClosed = 1002;  // its class (77) grants nobody anything

int32_t IntAt(const Bytes& bytes, size_t at) {
  int32_t value = 0;
  if (at + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

class Listings : public ::testing::TestWithParam<DbBackend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    h = std::make_unique<CommandHarness>(GetParam().file);
    Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (" +
         std::to_string(kListingUser) + ",'Петров','',0,0,0)");
    for (int32_t folder : {kInbox, kElsewhere, kClosed}) {
      const std::string f = std::to_string(folder);
      Exec("INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,DocCountLimit,hSecurity,hAuthor,ShortComment) "
           "VALUES (" + f + ",'Папка " + f + "',0,2,1000," + (folder == kClosed ? "77" : "0") + ",5,'')");
      Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (2," + f + ",0)");
    }
    Exec("INSERT INTO FolderWorkingDir (hFolder, hUser, Type, path) VALUES (" + std::to_string(kElsewhere) +
         ", 100, 0, 'D:\\Другая')");
    const std::string memo(3000, 'x');
    std::string longText;
    for (int i = 0; i < 1500; ++i) longText += "щ";
    // (handle, current version, name, own class, home folder, description)
    Document(1, 1, "Письмо о поставке", 0, kInbox, longText);
    Document(2, 1, "Письмо закрытое", 77, kInbox, "");  // its class grants nobody anything
    Document(3, 0, "Письмо без версии", 0, kInbox, "черновик");
    Document(4, 2, "Письмо без строки версии", 0, kInbox, "");
    Document(5, 2, "Письмо во второй версии", 0, kInbox, memo);
    Document(6, 1, "Письмо из другой папки", 0, kElsewhere, "");
    for (int32_t d = 7; d <= 12; ++d) Document(d, 1, "Письмо " + std::to_string(19 - d), 0, kInbox, "");
    Document(13, 1, "Письмо из закрытой папки", 0, kClosed, "");
    Document(14, 1, "Письмо своего класса", 1, kClosed, "");  // class 1 lets every user see it
    Exec("UPDATE DocumentInfo SET Verdict='" + longText + "', Sender='ООО Ромашка' WHERE hDocument=1");
    Exec("UPDATE SubVersion SET AutoKeyWord='" + memo + "', UserComment='вторая' WHERE hDocument=5 AND hSubVersion=2");
    for (int32_t linked : {6, 13, 14})
      Exec("INSERT INTO DocStruct (hFolder, hDocument, AsLink) VALUES (" + std::to_string(kInbox) + ", " +
           std::to_string(linked) + ", 1)");
    Exec("INSERT INTO DocWorkingDir (hUser, hDocument, path, Type) VALUES (100, 1, 'C:\\Моё', 1)");
    Exec("INSERT INTO DocWorkingDir (hUser, hDocument, path, Type) VALUES (5, 7, 'C:\\Чужое', 1)");
    long filled = 0;
    ASSERT_TRUE(h->host.objects.GetDocumentPlacement().FillFoldedCopies(filled));
    h->LoginAs(kListingUser);
  }
  void Exec(const std::string& sql) {
    try {
      VDBStatement statement(h->host.objects.GetDatabase().GetConnection());
      statement.ExecDirect(sql.c_str());
    } catch (const MyDBException& e) {
      FAIL() << e.GetMessage() << " in " << sql;
    }
  }
  // A document in its home folder with versions 1 to `current`.
  void Document(int32_t document, int32_t current, const std::string& name, int32_t securityClass, int32_t home,
                const std::string& description) {
    const std::string d = std::to_string(document);
    Exec("INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, OriginalFileName, Type, "
         "hParentFolder, hSecurity, RegNum, Created, DocDescr) VALUES (" +
         d + "," + std::to_string(current) + ",'" + name + "','п" + d + ".doc',0," + std::to_string(home) + "," +
         std::to_string(securityClass) + ",'R-" + d + "',{ts '2024-03-0" + std::to_string(1 + document % 9) +
         " 10:00:00'},'" + description + "')");
    Exec("INSERT INTO DocStruct (hFolder, hDocument, AsLink) VALUES (" + std::to_string(home) + "," + d + ",0)");
    // Document 4's current version (2) has no row.
    for (int32_t v = 1; v <= (document == 4 ? 1 : current); ++v)
      Exec("INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, SubVersionFileSize, FileCRC, "
           "RealFileName, FileVolumePath, Indexing, Modified, AutoKeyWord) VALUES (" +
           d + "," + std::to_string(v) + ",'',0," + std::to_string(1000 + v) + ",'п" + d + ".doc','',2,{ts '2024-04-0" +
           std::to_string(v) + " 11:00:00'},'версия " + std::to_string(v) + "')");
  }
  void ClearCaches() {
    h->host.objects.GetMemoryCache().ClearAll();
    h->host.objects.GetSecurityCache().ClearAll();
  }
  // The record command's image of the document's current record, read
  // with every cache cleared first (unless `keepCaches`); empty when the
  // user is refused it.
  Bytes OneRecord(int32_t document, bool keepCaches = false) {
    if (!keepCaches) ClearCaches();
    h->Run(202, RequestBytes().Int(document).Int(0));
    const Bytes reply = h->Reply().Bytes();
    if (IntAt(reply, 0) != 1) return {};
    const auto length = static_cast<size_t>(IntAt(reply, 4));
    EXPECT_EQ(reply.size(), 8 + length);
    return Bytes(reply.begin() + 8, reply.end());
  }
  // An array's image made of single records' images, as a listing sends it.
  static Bytes ArrayOf(const std::vector<Bytes>& records) {
    Bytes body;
    const auto count = static_cast<int32_t>(records.size());
    body.insert(body.end(), reinterpret_cast<const unsigned char*>(&count),
                reinterpret_cast<const unsigned char*>(&count) + 4);
    for (const Bytes& r : records) body.insert(body.end(), r.begin(), r.end());
    const auto length = static_cast<int32_t>(body.size());
    Bytes image(reinterpret_cast<const unsigned char*>(&length), reinterpret_cast<const unsigned char*>(&length) + 4);
    image.insert(image.end(), body.begin(), body.end());
    return image;
  }
  // The folder's listing built record by record: every document the folder
  // shows, by name, that the record command gives the user.
  Bytes FolderOneByOne(std::vector<int32_t>* shown = nullptr) {
    std::vector<Bytes> records;
    VDBStatement st(h->host.objects.GetDatabase().GetConnection());
    std::vector<int32_t> handles;
    {
      int32_t handle = 0;
      st.BindCol(1, SQL_C_SLONG, &handle, 0);
      st.ExecDirect(("SELECT s.hDocument FROM DocStruct s JOIN DocumentInfo d ON d.hDocument=s.hDocument WHERE "
                     "s.hFolder=" + std::to_string(kInbox) + " ORDER BY d.DocumentName")
                        .c_str());
      while (st.Fetch() == 0) handles.push_back(handle);
    }
    for (int32_t document : handles) {
      Bytes record = OneRecord(document);
      if (record.empty()) continue;
      if (shown != nullptr) shown->push_back(document);
      records.push_back(std::move(record));
    }
    return ArrayOf(records);
  }
  // A search by the letters' common name prefix: its set's key and hits.
  std::pair<int32_t, int32_t> SearchLetters() {
    VSearchStruct criteria;
    criteria.DocumentName = "Письмо*";
    h->Run(906, RequestBytes().Image(criteria));
    auto found = h->Reply();
    EXPECT_EQ(found.Int(), 1);
    const int32_t key = found.Int();
    return {key, found.Int()};
  }
  Bytes Listing() {
    h->Run(242, RequestBytes().Int(kInbox));
    return h->Reply().Bytes();
  }

  std::unique_ptr<CommandHarness> h;
};

TEST_P(Listings, FolderListingMatchesRecordByRecordWhateverTheCachesHold) {
  std::vector<int32_t> shown;
  const Bytes expected = FolderOneByOne(&shown);
  // Hidden (2, 13) and without its current version's row (4) are left out.
  EXPECT_EQ(std::set<int32_t>(shown.begin(), shown.end()), (std::set<int32_t>{1, 3, 5, 6, 7, 8, 9, 10, 11, 12, 14}));

  auto& cache = h->host.objects.GetMemoryCache();
  struct Case {
    const char* caches;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"cold", [&] { ClearCaches(); }},
      {"warm", [] {}},
      {"records cached, working directories not", [&] { cache.m_documentWorkingDirCache.Clear(); }},
      {"some records cached",
       [&] {
         ClearCaches();
         for (int32_t d : {1, 6, 9}) OneRecord(d, true);
         cache.m_folderDocumentsCache.Clear();
       }},
      {"caches of two entries",
       [&] {
         ClearCaches();
         cache.m_documentInfoCache.SetMaxSize(2);
         cache.m_documentWorkingDirCache.SetMaxSize(2);
         h->host.objects.GetSecurityCache().ClearAll();
       }},
  };
  for (const Case& c : cases) {
    c.prepare();
    EXPECT_EQ(Listing(), expected) << c.caches;
  }
}

// A listing larger than the caches answers as one within them, and puts
// into each cache only what fits in it: nothing it put is evicted again,
// cold or warm, and the caches stay within their maximum.
TEST_P(Listings, AListingLargerThanTheCachesPutsOnlyWhatFits) {
  const Bytes expected = FolderOneByOne();
  auto& cache = h->host.objects.GetMemoryCache();
  ClearCaches();
  constexpr int32_t kMaximum = 4;  // of the 14 documents the folder shows
  cache.m_documentInfoCache.SetMaxSize(kMaximum);
  cache.m_documentWorkingDirCache.SetMaxSize(kMaximum);
  const uint32_t recordPurges = cache.m_documentInfoCache.GetPurgeCount();
  const uint32_t dirPurges = cache.m_documentWorkingDirCache.GetPurgeCount();
  for (const char* run : {"cold", "warm", "warm again"}) {
    EXPECT_EQ(Listing(), expected) << run;
    EXPECT_GT(cache.m_documentInfoCache.GetCount(), 0) << run;
    EXPECT_LE(cache.m_documentInfoCache.GetCount(), kMaximum) << run;
    EXPECT_LE(cache.m_documentWorkingDirCache.GetCount(), kMaximum) << run;
    EXPECT_EQ(cache.m_documentInfoCache.GetPurgeCount(), recordPurges) << run;
    EXPECT_EQ(cache.m_documentWorkingDirCache.GetPurgeCount(), dirPurges) << run;
  }
}

TEST_P(Listings, SearchPageMatchesRecordByRecord) {
  std::vector<int32_t> shown;
  FolderOneByOne(&shown);
  auto& cache = h->host.objects.GetMemoryCache();
  // The last run's page is larger than the record caches (a page's keys
  // name versions): it puts only what fits, evicting nothing it put.
  const struct {
    const char* caches;
    bool cold;
    int32_t maximum;  // of the document and version caches; 0: as they are
  } runs[] = {{"cold", true, 0}, {"warm", false, 0}, {"cold, record caches of four entries", true, 4}};
  for (const auto& run : runs) {
    const bool cold = run.cold;
    if (run.maximum != 0) {
      cache.m_documentInfoCache.SetMaxSize(run.maximum);
      cache.m_documentVersionCache.SetMaxSize(run.maximum);
    }
    if (cold) ClearCaches();
    const auto [key, hits] = SearchLetters();
    ASSERT_GT(hits, 0);
    if (cold) ClearCaches();
    const uint32_t purges = cache.m_documentInfoCache.GetPurgeCount() + cache.m_documentVersionCache.GetPurgeCount();
    h->Run(904, RequestBytes().Int(key).Int(0).Int(hits - 1));
    if (run.maximum != 0) {
      EXPECT_LE(cache.m_documentInfoCache.GetCount(), run.maximum);
      EXPECT_LE(cache.m_documentVersionCache.GetCount(), run.maximum);
      EXPECT_EQ(cache.m_documentInfoCache.GetPurgeCount() + cache.m_documentVersionCache.GetPurgeCount(), purges);
    }
    const Bytes reply = h->Reply().Bytes();
    ASSERT_EQ(IntAt(reply, 0), 1);
    const Bytes page(reply.begin() + 4, reply.begin() + 8 + IntAt(reply, 4));
    // The page's documents, in its order, each as the record command gives it.
    RecordStream wire(page);
    VSimpleArray<VDocumentInfo> array;
    ASSERT_EQ(array.Get(wire), 0u);
    std::vector<Bytes> records;
    std::set<int32_t> paged;
    for (int32_t i = 0; i < array.GetSize(); ++i) {
      const int32_t document = array.GetAt(i)->hDocument.GetValue();
      paged.insert(document);
      records.push_back(OneRecord(document));
    }
    // Every record shown is one the user may see; the name search finds at
    // least those with a current version.
    const std::set<int32_t> visible(shown.begin(), shown.end());
    for (int32_t document : paged) EXPECT_EQ(visible.count(document), 1u) << document;
    for (int32_t document : {1, 5, 6, 7, 12, 14}) EXPECT_EQ(paged.count(document), 1u) << document;
    EXPECT_EQ(page, ArrayOf(records)) << run.caches;
    h->Run(905, RequestBytes().Int(key));
  }
}

// Cards without a file are read together as the records with a file are: a
// listing of a folder of cards costs a few statements however many cards it
// holds, cold and warm, also when the caches are smaller than the listing
// (what they cannot hold is read again at every listing).
TEST_P(Listings, CardsWithoutAFileAreReadTogether) {
  constexpr int32_t kCards = 1003;
  Exec(
      "INSERT INTO FolderInfo (hFolder,Name,Type,hParentFolder,DocCountLimit,hSecurity,hAuthor,ShortComment) "
      "VALUES (" +
      std::to_string(kCards) + ",'Картотека',0,2,100000,0,5,'')");
  Exec("INSERT INTO FolderStruct (hFolder,hSubFolder,AsLink) VALUES (2," + std::to_string(kCards) + ",0)");
  int32_t next = 100;
  const auto addCards = [&](int count) {
    for (int i = 0; i < count; ++i, ++next) Document(next, 0, "Карточка " + std::to_string(next), 0, kCards, "");
  };
  auto& cache = h->host.objects.GetMemoryCache();
  // The statements of one listing, and how many records it sent.
  const auto listing = [&](std::size_t& records) {
    const long before = g_SqlStatementCount.load();
    h->Run(242, RequestBytes().Int(kCards));
    const long statements = g_SqlStatementCount.load() - before;
    RecordStream wire(h->Reply().Bytes());
    VSimpleArray<VDocumentInfo> array;
    EXPECT_EQ(array.Get(wire), 0u);
    records = static_cast<std::size_t>(array.GetSize());
    return statements;
  };
  for (const int32_t maximum : {0, 4}) {
    SCOPED_TRACE(maximum == 0 ? "caches as they are" : "caches of four entries");
    if (maximum != 0) {
      cache.m_documentInfoCache.SetMaxSize(maximum);
      cache.m_documentWorkingDirCache.SetMaxSize(maximum);
    }
    std::vector<long> runs;
    for (const int cards : {10, 40}) {
      addCards(cards);
      ClearCaches();
      std::size_t records = 0;
      for (const char* run : {"cold", "warm"}) {
        runs.push_back(listing(records));
        EXPECT_EQ(records, static_cast<std::size_t>(next - 100)) << run;
        EXPECT_LT(runs.back(), 12) << run;
      }
    }
    // Thirty cards more cost no statement more.
    EXPECT_EQ(runs[2], runs[0]);
    EXPECT_EQ(runs[3], runs[1]);
  }
}

// A page whose records the database fails to read is the error reply (1),
// not a page that leaves them out.
TEST_P(Listings, APageTheDatabaseFailsToReadIsAnError) {
  const auto [key, hits] = SearchLetters();
  ASSERT_GT(hits, 0);
  ClearCaches();
  Exec("ALTER TABLE SubVersion RENAME TO Unreadable");
  h->Run(904, RequestBytes().Int(key).Int(0).Int(hits - 1));
  auto failed = h->Reply();
  Exec("ALTER TABLE Unreadable RENAME TO SubVersion");
  EXPECT_EQ(failed.Int(), 4);
  EXPECT_EQ(failed.Int(), 1);
}

INSTANTIATE_TEST_SUITE_P(Databases, Listings, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
