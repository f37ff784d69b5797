#pragma once
// DocumentCommandFixture: the command harness on either database with a few
// documents' worth of users and rows: the Administrator (5), a plain user
// who may view and open (100) and an editor who may also create, modify and
// work with versions (101); documents are written as rows, each with an
// optional current version, and hidden from everyone but the
// administrators by a class that grants nothing (77).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/CommandHarness.h"
#include "support/RequestBytes.h"

class DocumentCommandFixture : public ::testing::TestWithParam<DbBackend> {
 protected:
  static constexpr int32_t kAdmin = 5;
  static constexpr int32_t kPlainUser = 100;
  static constexpr int32_t kEditor = 101;
  static constexpr int32_t kClosedClass = 77;

  void SetUp() override {
    SKIP_WITHOUT_BACKEND(GetParam());
    h = std::make_unique<CommandHarness>(GetParam().file);
    for (int32_t user : {kPlainUser, kEditor})
      h->Exec("INSERT INTO UserGroupInfo (hUG,Name,Password,PasswordEncrypted,AsGroup,Type) VALUES (" +
              std::to_string(user) + ",'u" + std::to_string(user) + "','',0,0,0)");
    for (const char* table : {"RONCN", "RONV", "RONO", "RONRM", "RONVC"})
      h->Exec(std::string("INSERT INTO ") + table + " (hSecurityClass,hUserGroup,UGRight) VALUES (1," +
              std::to_string(kEditor) + ",1)");
    h->host.objects.GetSecurityCache().ClearAll();
    LoginAs(kAdmin);
  }

  void LoginAs(int32_t user) { h->LoginAs(user); }
  // The reply's status: 0 for status 1, else the error code.
  int32_t Run(int32_t code, const std::vector<unsigned char>& request) {
    h->Run(code, request);
    auto reply = h->Reply();
    const int32_t status = reply.Int();
    return status == 1 ? 0 : reply.Int();
  }
  long Scalar(const std::string& sql) { return h->Scalar(sql); }
  long Count(const std::string& from) { return h->Scalar("SELECT COUNT(*) FROM " + from); }
  // The caches forget what the rows changed behind them.
  void Forget() {
    h->host.objects.GetMemoryCache().ClearAll();
    h->host.objects.GetSecurityCache().ClearAll();
  }

  // A document in folder 2 (by default) with a current version 1 when
  // `realFileName` is given.
  void AddDocument(int32_t document, const std::string& name, const std::string& realFileName = "x.doc",
                   int32_t folder = 2, int32_t type = 0) {
    const std::string d = std::to_string(document);
    const bool withVersion = !realFileName.empty();
    h->Exec(
        "INSERT INTO DocumentInfo (hDocument,hCurrentSubVersion,DocumentName,Type,hAuthor,Created,hParentFolder,"
        "hSecurity,Category,hSignUser) VALUES (" +
        d + "," + (withVersion ? "1" : "0") + ",'" + name + "'," + std::to_string(type) +
        ",5,{ts '2024-03-05 10:00:00'}," + std::to_string(folder) + ",0,3,0)");
    h->Exec("INSERT INTO DocStruct (hFolder,hDocument,AsLink) VALUES (" + std::to_string(folder) + "," + d + ",0)");
    if (withVersion)
      h->Exec(
          "INSERT INTO SubVersion (hDocument,hSubVersion,SubVersionName,RealFileName,hKeeper,Created,Edition) "
          "VALUES (" +
          d + ",1,'" + name + "','" + realFileName + "',0,{ts '2024-03-05 10:00:00'},1)");
  }
  void Hide(int32_t document) {
    h->Exec("UPDATE DocumentInfo SET hSecurity=" + std::to_string(kClosedClass) +
            " WHERE hDocument=" + std::to_string(document));
    Forget();
  }
  long TypeOf(int32_t document) {
    return Scalar("SELECT Type FROM DocumentInfo WHERE hDocument=" + std::to_string(document));
  }
  static std::vector<unsigned char> Key(const std::string& text) {
    char bytes[64] = {};
    std::strncpy(bytes, text.c_str(), sizeof bytes - 1);
    return RequestBytes().Bytes(bytes, sizeof bytes);
  }

  std::unique_ptr<CommandHarness> h;
};
