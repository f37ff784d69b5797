#include "session/VUserThreadMap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "base/ErrorText.h"
#include "platform/VPaths.h"
#include "platform/VSystemThread.h"
#include "session/VUserThread.h"
#include "support/TempDir.h"
#include "support/TestHost.h"

namespace {
// A session that is never started: it stands for a thread's entry.
std::unique_ptr<VUserThread> Session(TestHost& host) {
  return std::make_unique<VUserThread>(nullptr, host);
}
}  // namespace

TEST(VUserLoginInfo, StartsAsNobodyInRussianAndCutsTextsAt254) {
  VUserLoginInfo info;
  EXPECT_EQ(info.GetUser(), 0);
  EXPECT_EQ(info.GetLanguage(), 1);
  EXPECT_FALSE(info.IsLoggedIn());
  EXPECT_EQ(info.GetPeerName(), "");
  const std::string longName(400, 'x');
  info.SetPeerName(longName.c_str());
  EXPECT_EQ(info.GetPeerName().size(), 254u);
  info.SetLogin(7, 2, 300, 9, longName.c_str(), "ivanov", "WS-1");
  EXPECT_TRUE(info.IsLoggedIn());
  EXPECT_EQ(info.GetUser(), 7);
  EXPECT_EQ(info.GetLanguage(), 2);
  EXPECT_EQ(info.GetClientVersion(), 300);
  EXPECT_EQ(info.GetLoginOption(), 9);
  EXPECT_EQ(info.GetFullName().size(), 254u);
  EXPECT_EQ(info.GetLoginName(), "ivanov");
  EXPECT_EQ(info.GetWorkstation(), "WS-1");
}

TEST(VUserThreadMap, LooksUpTheSessionOfTheCallingThreadOnly) {
  TestHost host;
  VUserThreadMap map;
  auto session = Session(host);
  EXPECT_EQ(map.Find(VSystemThread::CurrentId()), nullptr);
  EXPECT_EQ(map.GetCurrentLanguage(), 0);  // no session: English

  map.Add(VSystemThread::CurrentId(), session.get());
  EXPECT_EQ(map.Find(VSystemThread::CurrentId()), session.get());
  EXPECT_EQ(map.GetCurrentLanguage(), 1);  // Russian until a login says otherwise

  // Another thread (a background worker) has no session.
  int32_t otherLanguage = -1;
  VUserThread* otherFound = session.get();
  std::thread([&] {
    otherLanguage = map.GetCurrentLanguage();
    otherFound = map.Find(VSystemThread::CurrentId());
  }).join();
  EXPECT_EQ(otherLanguage, 0);
  EXPECT_EQ(otherFound, nullptr);

  session->LoginSucceeded(42, 3, 300, 0, "Иванов", "ivanov", "WS");
  EXPECT_EQ(map.GetCurrentLanguage(), 3);
  EXPECT_EQ(session->GetName(), "for <Иванов>");

  map.Remove(VSystemThread::CurrentId());
  EXPECT_EQ(map.GetCurrentLanguage(), 0);  // as after an administrator's disconnect
  EXPECT_EQ(map.GetCount(), 0u);
}

TEST(VUserThreadMap, KeepsTheFirstEntryOfAnIdAndIgnoresUnknownRemovals) {
  TestHost host;
  VUserThreadMap map;
  auto first = Session(host);
  auto second = Session(host);
  map.Add(77, first.get());
  map.Add(77, second.get());
  EXPECT_EQ(map.Find(77), first.get());
  map.Remove(78);
  EXPECT_EQ(map.GetCount(), 1u);
  map.Remove(77);
  EXPECT_EQ(map.Find(77), nullptr);
}

TEST(VUserThreadMap, ErrorTextsFollowTheLanguageOfTheCallingSession) {
  TestHost host;
  VUserThreadMap map;
  TempDir dir;
  VPaths::OverrideProgramDirectory(dir.Path());
  TempDir::WriteFile(dir.File("errmsg.ini"), "[ErrRussian]\n600=ru\n[ErrNational]\n600=nat\n[ErrEnglish]\n600=en\n");
  auto session = Session(host);
  map.SetLanguageSource(true);
  EXPECT_EQ(GetErrorText(600), "en");  // not a session thread
  map.Add(VSystemThread::CurrentId(), session.get());
  EXPECT_EQ(GetErrorText(600), "ru");
  session->LoginSucceeded(5, 2, 300, 0, "", "a", "");
  EXPECT_EQ(GetErrorText(600), "nat");
  session->LoginSucceeded(5, 0, 300, 0, "", "a", "");
  EXPECT_EQ(GetErrorText(600), "en");
  map.Remove(VSystemThread::CurrentId());
  VPaths::OverrideProgramDirectory("");
}
