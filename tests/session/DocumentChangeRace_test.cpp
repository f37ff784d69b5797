// Two sessions on one document at once, on both databases: one checks the
// document out and gives it back, over and over, while the other makes its
// versions current in turn. A version is made current only while nobody
// holds the document, so the check-out is always on the current version:
// the release that follows finds it there, and no row keeps a keeper on a
// version that is no longer current.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db/VDBStatement.h"
#include "session/VCommandContext.h"
#include "session/VCommandDispatch.h"
#include "session/VCommandSession.h"
#include "session/VUserLoginInfo.h"
#include "store/VServerMemoryCache.h"
#include "store/VStoragePaths.h"
#include "support/CommandHarness.h"
#include "support/RecordStream.h"
#include "support/TempDir.h"
#include "wire/VCheckOutRequest.h"

namespace {

constexpr int32_t kDocument = 4242;

// One more session on the harness's server, run on a thread of its own.
class SideSession : public VCommandSession {
 public:
  explicit SideSession(VSessionHost& host) : m_host(host) { m_login.SetLogin(5, 1, 300, 0, "", "", "WS"); }

  // Runs `code` with `request`; 0 on success, else the error code.
  int32_t Run(int32_t code, const std::vector<unsigned char>& request) {
    m_stream.Feed(request);
    m_stream.Truncate(0);
    VCommandContext ctx(*this, m_host);
    VCommandDispatch::Run(ctx, code);
    const std::vector<unsigned char>& reply = m_stream.Sent();
    int32_t status = 0, error = 0;
    if (reply.size() >= 4) std::memcpy(&status, reply.data(), 4);
    if (reply.size() >= 8) std::memcpy(&error, reply.data() + 4, 4);
    return status == 1 ? 0 : (error != 0 ? error : -1);
  }

  VIO& GetIO() override { return m_stream; }
  VUserLoginInfo& GetLoginInfo() override { return m_login; }
  void Log(const VLogRecord&) override {}
  void StopSession() override {}
  void LoginSucceeded(int32_t, int32_t, int32_t, int32_t, const char*, const char*, const char*) override {}
  void BeginReply() override { m_mark = m_stream.Sent().size(); }
  bool DiscardReply() override {
    m_stream.Truncate(m_mark);
    return true;
  }
  void EndReply() override {}

 private:
  VSessionHost& m_host;
  VUserLoginInfo m_login;
  RecordStream m_stream;
  size_t m_mark = 0;
};

std::vector<unsigned char> Bytes(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  return std::vector<unsigned char>(p, p + size);
}

// The request of 225: the document, then the version.
std::vector<unsigned char> Versions(int32_t version) {
  std::vector<unsigned char> bytes = Bytes(&kDocument, 4);
  const std::vector<unsigned char> tail = Bytes(&version, 4);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

class DocumentChangeRace : public ::testing::TestWithParam<DbBackend> {};

TEST_P(DocumentChangeRace, AVersionBecomesCurrentOnlyWhileNobodyHoldsTheDocument) {
  SKIP_WITHOUT_BACKEND(GetParam());
  CommandHarness h(GetParam().file);
  const std::string storage = h.dir.File("DOCBASE/");
  std::filesystem::create_directories(storage);
  h.host.objects.GetStoragePaths().SetFolders(h.dir.Path(), storage);
  const std::string d = std::to_string(kDocument);
  h.Exec("INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, OriginalFileName, Type, "
         "hParentFolder, hSecurity) VALUES (" + d + ", 1, 'Гонка', 'race.txt', 0, 0, 0)");
  h.Exec("INSERT INTO DocStruct (hFolder, hDocument, AsLink) VALUES (0," + d + ",0)");
  for (int version : {1, 2}) {
    const std::string v = std::to_string(version);
    h.Exec("INSERT INTO SubVersion (hDocument,hSubVersion,hParentVersion,SubVersionFile,Created,hKeeper) VALUES (" +
           d + "," + v + "," + std::to_string(version - 1) + ",'v" + v + ".txt','2024-01-0" + v + " 10:00:00',0)");
    TempDir::WriteFile(storage + "v" + v + ".txt", "version " + v);
  }
  h.host.objects.GetMemoryCache().ClearAll();

  VCheckOutRequest request;
  request.Key.SetDocument(VDocumentHandle(kDocument), 0);
  const std::vector<unsigned char> checkOut = Bytes(&request, sizeof request);
  const std::vector<unsigned char> release = Bytes(request.Key.RawBytes(), 64);
  constexpr int kRounds = 150;
  std::atomic<bool> done{false};

  std::thread keeper([&] {
    SideSession session(h.host);
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_EQ(session.Run(210, checkOut), 0) << i;
      EXPECT_EQ(session.Run(209, release), 0) << "the release finds the check-out on the current version, round " << i;
    }
    done = true;
  });
  std::thread chooser([&] {
    SideSession session(h.host);
    for (int i = 0; !done.load(); ++i) {
      const int32_t code = session.Run(225, Versions(1 + i % 2));
      EXPECT_TRUE(code == 0 || code == 403) << code;  // 403: checked out at that moment
    }
  });
  keeper.join();
  chooser.join();
  EXPECT_EQ(h.Scalar("SELECT COUNT(*) FROM SubVersion WHERE hKeeper<>0"), 0);
  // Nobody holds it now: a version is made current at once.
  SideSession session(h.host);
  EXPECT_EQ(session.Run(225, Versions(2)), 0);
  EXPECT_EQ(h.Scalar("SELECT hCurrentSubVersion FROM DocumentInfo WHERE hDocument=" + d), 2);
}

INSTANTIATE_TEST_SUITE_P(Databases, DocumentChangeRace, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
