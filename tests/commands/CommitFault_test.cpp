// Every writing command on a database whose commits fail, as on a full disk,
// on both databases: each is refused and leaves every table as it was; with
// room again the same request works at once (no restart) and is stored
// once. The commands run in one walk that builds, changes and deletes
// folders, a document with its versions, and users.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/VDB.h"
#include "db/VDBConnection.h"
#include "db/VDBStatement.h"
#include "db/VDBTransaction.h"
#include "session/VProcessObjects.h"
#include "cache/VSecurityCache.h"
#include "store/VServerMemoryCache.h"
#include "support/CommandHarness.h"
#include "support/RequestBytes.h"
#include "wire/VByteBuffer.h"
#include "wire/VCheckOutRequest.h"
#include "wire/VDocumentInfo.h"
#include "wire/VReconciliation.h"

namespace {

using Request = RequestBytes;

// Every table of the archive.
const char* const kTables[] = {
    "ComplicateDocuments", "DocCounters",     "DocStruct",     "DocWorkingDir",  "DocumentInfo",
    "FolderInfo",          "FolderStruct",    "FolderSynchroTime", "FolderWorkingDir", "LinkedDocuments",
    "OnlineMessage",       "RONCN",           "RONCS",         "ROND",           "RONMove",
    "RONO",                "RONRM",           "RONSIGN",       "RONV",           "RONVC",
    "RONVLog",             "Reconciliations", "SecurityClassInfo", "SubVersion", "Tasks",
    "TextValues",          "UserActivityProtocol", "UserGroupInfo", "UserGroupStruct"};

// Its destructor resets the commit hook to an empty function. The test declares it first, so
// commits work again for later tests even when a step's ASSERT ends the test early.
struct FaultOff {
  ~FaultOff() { VDBTransaction::SetCommitFault({}); }
};

// Each instance runs on one backend from kBackends and builds a fresh harness on that backend's
// file.
class CommitFault : public ::testing::TestWithParam<DbBackend> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    h = std::make_unique<CommandHarness>(GetParam().file);
    // Gives user 5 the sign password that the sign (235) and remove-signature (236) steps send.
    // The security cache is cleared so the login below sees the changed row.
    h->Exec("UPDATE UserGroupInfo SET SignPassword='тайна' WHERE hUG=5");
    h->host.objects.GetSecurityCache().ClearAll();
    h->LoginAs(5);
  }

  // Returns 0 when the reply's first int is 1. Otherwise it reads the next int as the error code,
  // so a reply of 0 followed by 600 yields 600.
  int32_t Run(int32_t code, const std::vector<unsigned char>& request) {
    h->Run(code, request);
    auto reply = h->Reply();
    const int32_t status = reply.Int();
    return status == 1 ? 0 : reply.Int();
  }

  // Every row of every table as text, per table.
  std::map<std::string, std::string> Dump() {
    // Keyed by table name. Each value is that table's rows, one per line.
    std::map<std::string, std::string> all;
    VDBConnection* connection = h->host.objects.GetDatabase().GetConnection();
    for (const char* table : kTables) {
      SQLHSTMT st = SQL_NULL_HSTMT;
      // Uses a statement on the harness's own connection, so it reads what the commands committed
      // through that database object.
      SQLAllocHandle(SQL_HANDLE_STMT, connection->GetDbcHandle(), &st);
      std::string sql = std::string("SELECT * FROM ") + table;
      EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS))) << table;
      SQLSMALLINT columns = 0;
      SQLNumResultCols(st, &columns);
      std::vector<std::string> rows;
      while (SQL_SUCCEEDED(SQLFetch(st))) {
        std::string row;
        for (SQLUSMALLINT c = 1; c <= columns; ++c) {
          // Starts empty so a column that returns nothing adds an empty field. A value longer than
          // the buffer is cut to fit it.
          char value[4096] = "";
          SQLLEN length = 0;
          SQLGetData(st, c, SQL_C_CHAR, value, sizeof value, &length);
          // NULL is written as "<null>" so it is not mistaken for an empty string. '|' ends every
          // field.
          row += length == SQL_NULL_DATA ? std::string("<null>") : std::string(value);
          row += '|';
        }
        rows.push_back(row);
      }
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      // Sorting makes the text independent of the order in which the backend returns rows.
      std::sort(rows.begin(), rows.end());
      std::string text;
      for (const auto& row : rows) text += row + "\n";
      all[table] = text;
    }
    // Gives back the connection taken above before the dump is returned.
    connection->Release();
    return all;
  }
  // The tables that differ.
  static std::string Changed(const std::map<std::string, std::string>& a,
                             const std::map<std::string, std::string>& b) {
    // Lists the tables whose text differs, each followed by a space. An empty result means both
    // dumps match. Both maps come from Dump, so they have the same keys and at() finds every
    // table.
    std::string names;
    for (const auto& [table, rows] : a)
      if (b.at(table) != rows) names += table + " ";
    return names;
  }

  std::unique_ptr<CommandHarness> h;
};

// Encodes the card as a length int followed by the card's serialized bytes.
Request Card(const VDocumentInfo& card) {
  VByteBuffer buffer;
  card.WriteTo(buffer);
  Request r;
  r.Int(buffer.GetLength());
  r.Bytes(buffer.GetData(), static_cast<size_t>(buffer.GetLength()));
  return r;
}

// A 64-byte key field, zero-padded. At most 63 characters are copied, so it always ends in a zero.
// For example, "D12" becomes three characters and 61 zeros.
Request Key(const std::string& key) {
  char bytes[64] = {};
  std::strncpy(bytes, key.c_str(), sizeof bytes - 1);
  return Request().Bytes(bytes, sizeof bytes);
}

}  // namespace

TEST_P(CommitFault, EveryWritingCommandRefusedAtItsCommitChangesNothingAndWorksOnceTheDiskHasRoom) {
  // Declared before anything that can fail, so the commit hook is cleared however the test ends.
  FaultOff off;
  // Handles filled in by the steps' after callbacks. Later requests read them when they are built,
  // so the steps must run in this order.
  int32_t a = 0, b = 0, c = 0, document = 0, group = 0, user = 0;
  const auto folder = [&](const char* name) {
    return static_cast<int32_t>(h->Scalar(std::string("SELECT hFolder FROM FolderInfo WHERE Name='") + name + "'"));
  };
  // Handle 0 asks 204 to add a card, and the document's handle asks it to change one. The parent
  // folder is a, read when the lambda runs.
  const auto card = [&](int32_t handle, const std::string& name) {
    VDocumentInfo info;
    info.hDocument = VDocumentHandle(handle);
    info.DocumentName = name;
    info.hParentFolder = VFolderHandle(a);
    info.Created = TIMESTAMP_STRUCT{2024, 3, 5, 10, 0, 0, 0};
    info.Category = 3;
    info.ShortComment = "a|b";
    return Card(info);
  };
  const auto checkOut = [&] {
    VCheckOutRequest request;
    const std::string key = "D" + std::to_string(document);
    // Copies at most 63 characters, matching Key's limit, so the key stays zero-terminated.
    std::strncpy(request.Key.RawBytes(), key.c_str(), 63);
    std::strncpy(request.CheckOutComment, "правлю", sizeof request.CheckOutComment - 1);
    request.CheckOutDate = TIMESTAMP_STRUCT{2024, 4, 1, 10, 0, 0, 0};
    return Request().Bytes(&request, sizeof request);
  };
  const auto d = [&] { return "D" + std::to_string(document); };
  // A record by user U5 on the current document. The same command with empty text withdraws the
  // resolution.
  const auto resolution = [&](const std::string& text) {
    VReconciliation record;
    record.DocumentKey = d().c_str();
    record.UserKey = "U5";
    record.RecText = text;
    record.DT = TIMESTAMP_STRUCT{2024, 3, 6, 10, 0, 0, 0};
    VByteBuffer buffer;
    record.WriteTo(buffer);
    return Request().Int(buffer.GetLength()).Bytes(buffer.GetData(), static_cast<size_t>(buffer.GetLength()));
  };
  // A version row with a file of its own.
  const auto addVersion = [&](int32_t version) {
    const std::string v = std::to_string(version);
    const std::string dd = std::to_string(document);
    h->Exec("INSERT INTO SubVersion (hDocument,hSubVersion,SubVersionFile,hKeeper,hParentVersion,Edition) VALUES (" +
            dd + "," + v + ",'f" + v + ".txt',0," + std::to_string(version - 1) + "," + v + ")");
    h->Exec("UPDATE DocumentInfo SET hCurrentSubVersion=" + v + " WHERE hDocument=" + dd);
    h->host.objects.GetMemoryCache().ClearAll();
  };

  // request is a function so it is built at each run with the handles as they are then. It is
  // called twice per step, once refused and once for real. after runs only once the step has
  // worked.
  const struct Step {
    int32_t code;
    const char* what;
    std::function<std::vector<unsigned char>()> request;
    std::function<void()> after;  // once it has worked
  } steps[] = {
      {104, "add folder", [&] { return Request().Int(2).Text("Отдел"); }, [&] { a = folder("Отдел"); }},
      {104, "add a second folder", [&] { return Request().Int(2).Text("Архив 2024"); }, [&] { b = folder("Архив 2024"); }},
      {104, "add a third folder", [&] { return Request().Int(2).Text("Склад"); }, [&] { c = folder("Склад"); }},
      {103, "rename folder", [&] { return Request().Int(a).Text("Отдел кадров").Text("комментарий"); }, nullptr},
      {204, "add document", [&] { return card(0, "Приказ"); },
       [&] { document = static_cast<int32_t>(h->Scalar("SELECT hDocument FROM DocumentInfo WHERE DocumentName='Приказ'")); }},
      {204, "change card", [&] { return card(document, "Приказ о приёме"); }, nullptr},
      {206, "rename document", [&] { return Request().Int(document).Int(0).Text("Приказ №1"); }, nullptr},
      {245, "set a resolution", [&] { return resolution("Согласен"); }, nullptr},
      {245, "withdraw the resolution", [&] { return resolution(""); }, nullptr},
      {110, "set a working directory", [&] { return Request().Int(b).Text("C:\\Архив"); }, nullptr},
      {208, "link document", [&] { return Request().Int(document).Int(b); }, nullptr},
      {207, "move document", [&] { return Request().Int(document).Int(-1).Int(c); }, [&] { addVersion(1); }},
      {210, "check out", checkOut, nullptr},
      {209, "release", [&] { return Key(d()); }, nullptr},
      {235, "sign", [&] { return Key(d()).Text("тайна").Text("Утверждаю"); }, nullptr},
      {236, "remove signature", [&] { return Key(d()).Text("тайна"); },
       [&] {
         // Versions 2 and 3 give 225 a version to make current (2) and 228 a version to delete
         // (3).
         addVersion(2);
         addVersion(3);
       }},
      {225, "make a version current", [&] { return Request().Int(document).Int(2); }, nullptr},
      {228, "delete a version", [&] { return Request().Int(document).Int(3); }, nullptr},
      {205, "remove a link of the document", [&] { return Request().Int(b).Int(document); }, nullptr},
      {205, "delete document", [&] { return Request().Int(c).Int(document); }, nullptr},
      {109, "link folder", [&] { return Request().Int(a).Int(b); }, nullptr},
      {102, "remove the folder's link", [&] { return Request().Int(a).Int(b); }, nullptr},
      {105, "move folder", [&] { return Request().Int(a).Int(-1).Int(c); }, nullptr},
      {114, "set folder type", [&] { return Request().Int(b).Int(0x400); }, nullptr},
      {102, "delete folder", [&] { return Request().Int(a).Int(-1); }, nullptr},
      {305, "add group", [&] { return Request().Int(-1).Text("Отдел продаж").Int(1); },
       [&] { group = static_cast<int32_t>(h->Scalar("SELECT hUG FROM UserGroupInfo WHERE Name='Отдел продаж'")); }},
      {305, "add user", [&] { return Request().Int(group).Text("Петров").Int(0); },
       [&] { user = static_cast<int32_t>(h->Scalar("SELECT hUG FROM UserGroupInfo WHERE Name='Петров'")); }},
      {304, "rename user", [&] { return Request().Int(user).Text("Петрова"); }, nullptr},
      {307, "add member", [&] { return Request().Int(user).Int(0).Int(1); }, nullptr},
      {306, "move member", [&] { return Request().Int(user).Int(group).Int(1); }, nullptr},
      {308, "remove from group", [&] { return Request().Int(user).Int(1); }, nullptr},
      {310, "change password", [&] { return Request().Int(user).Text("").Text("Пароль-6"); }, nullptr},
      {309, "delete user", [&] { return Request().Int(user); }, nullptr},
  };
  // Each step: snapshot all tables, run with every commit failing, compare, then run the identical
  // request with commits working.
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.code) + " " + step.what);
    const auto before = Dump();
    // The hook returns true for every commit, so each transaction's commit fails, as on a full
    // disk.
    VDBTransaction::SetCommitFault([] { return true; });
    const int32_t refused = Run(step.code, step.request());
    // Cleared straight after the refused run, so the retry and any later dumps commit normally.
    VDBTransaction::SetCommitFault({});
    EXPECT_NE(refused, 0) << "refused while the disk is full";
    // The failed commit must not leave the harness stopped; the retry runs in the same host with
    // no restart.
    EXPECT_FALSE(h->Stopped());
    EXPECT_EQ(Changed(before, Dump()), "") << "nothing changed";
    // An ASSERT because later steps depend on the handles that after reads from this step's stored
    // rows.
    ASSERT_EQ(Run(step.code, step.request()), 0) << "works again at once";
    // The second run must change at least one table, so it was really stored.
    EXPECT_NE(Changed(before, Dump()), "") << "stored";
    // Runs only after the successful run, so folder, document, group and user handles come from
    // committed rows.
    if (step.after) step.after();
  }
  // Each folder request was sent twice. Exactly one row per name shows the refused attempt left no
  // row behind.
  EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM FolderInfo WHERE Name IN ('Отдел кадров','Архив 2024','Склад')"), 3)
      << "each folder stored once";
  EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM DocumentInfo WHERE DocumentName='Приказ №1'"), 1) << "one document";
  // The comment contains '|', the separator Dump uses. The count checks it was stored unchanged.
  EXPECT_EQ(h->Scalar("SELECT COUNT(*) FROM DocumentInfo WHERE ShortComment='a|b'"), 1) << "texts stored as typed";
}

// One instance per backend, each named after its backend.
INSTANTIATE_TEST_SUITE_P(Databases, CommitFault, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });
