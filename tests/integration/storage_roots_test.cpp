// The storage folders through the real server program, on SQLite and on
// PostgreSQL, as an operator meets them: a new archive makes its main
// folder and marks it, and a volume's, with its identity; an empty folder
// where the main folder or a volume's root was (an unmounted mount point)
// and another archive's folder in its place are refused (a console line
// naming the folder, exit code 1, nothing written there); an archive of an
// older server, whose database and folders carry no identity, adopts its
// folders once, and every file comes back. A volume the archive marked is
// refused once it is found without the identity, even when no row names a
// file there, unless its key says to start without it; two archives share
// folders; a volume moved to a new path is read there.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/VArchiveIdentity.h"
#include "store/VStorageRootIdentity.h"
#include "support/DocumentFileClient.h"
#include "support/ProgramOnDatabase.h"
#include "support/WaitFor.h"
#include "support/WireClient.h"

namespace {

namespace fs = std::filesystem;

std::string ConsoleText(const std::string& cp1251) {
  return ServerProcess::Utf8(cp1251);
}

class StorageRootsProgram : public ProgramOnDatabase {
 protected:
  static constexpr int32_t kOnDocbase = 77;
  static constexpr int32_t kOnVolume = 78;

  // The archive's identity as its database keeps it ("" when none).
  std::string Identity() {
    EXPECT_TRUE(Connect());
    std::string identity;
    bool found = false;
    EXPECT_TRUE(VArchiveIdentity(db).Read(identity, found).IsOk());
    db.Done();
    return identity;
  }
  std::string IdentityFile(const std::string& folder) {
    return TempDir::ReadFile(folder + "/" + VStorageRootIdentity::kFileName);
  }
  // Starts the program on a folder it must refuse: exit code 1, the line
  // that names it, and nothing written into `folder`.
  void ExpectRefused(const std::string& folder, const std::string& line) {
    std::vector<std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(folder)) before.push_back(e.path().string());
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(server.WaitForExit(), 1) << server.Output();
    EXPECT_NE(server.Output().find(ConsoleText(line)), std::string::npos) << server.Output();
    EXPECT_EQ(server.Output().find(ConsoleText("Инициализация сервера завершена успешно.")), std::string::npos);
    std::vector<std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(folder)) after.push_back(e.path().string());
    EXPECT_EQ(after, before) << "nothing written into " << folder;
  }
  void ExpectFileBack(int32_t document, const std::string& data) {
    auto client = WireClient::ConnectTcp(port);
    ASSERT_TRUE(client->Login("Администратор", "").Ok());
    std::string back;
    DocumentFileClient files(client->IO());
    ASSERT_TRUE(files.Download(document, 0, back).Ok()) << document;
    EXPECT_EQ(back, data) << document;
  }
  // A volume `volume` of kMovedFiles files (and one retired two hours ago)
  // used by the server, then moved to `moved` while it is stopped, one of its
  // files copied into `stray` (made here); VOLUME01 names `volume` still.
  static constexpr int kMovedFiles = 64;
  void MoveVolumeAndLeaveAFileBehind(const std::string& volume, const std::string& moved, const std::string& stray) {
    UseVolume(volume, true);
    StartServer();
    StopServer();
    ASSERT_TRUE(Connect());
    fs::create_directories(volume + "/20240131");
    fs::create_directories(volume + "/20240201");
    for (int i = 0; i < kMovedFiles; ++i) {
      Exec("INSERT INTO SubVersion (hDocument, hSubVersion, SubVersionFile, SubVersionFileSize, FileVolumePath) "
           "VALUES (" + std::to_string(2000 + i) + ", 1, '20240131\\m" + std::to_string(i) + ".bin', 1, '" + volume +
           "/')");
      TempDir::WriteFile(volume + "/20240131/m" + std::to_string(i) + ".bin", "x");
    }
    const long twoHoursAgo = static_cast<long>(time(nullptr) / 60) - 120;
    Exec("INSERT INTO RetiredFile (SubVersionFile, FileVolumePath, RetiredMinute) VALUES ('20240201\\retired.bin', '" +
         volume + "/', " + std::to_string(twoHoursAgo) + ")");
    TempDir::WriteFile(volume + "/20240201/retired.bin", "retired");
    db.Done();
    fs::rename(volume, moved);
    fs::create_directories(stray + "/20240131");
    TempDir::WriteFile(stray + "/20240131/m0.bin", "x");
  }
  // VOLUME01 set to `folder` (made here); `only`: new files go to volumes
  // alone.
  void UseVolume(const std::string& folder, bool only) {
    fs::create_directories(folder);
    server.SetDWORD("Volumes\\VOLUME01", "Volume Id", 1);
    server.SetString("Volumes\\VOLUME01", "Volume path", folder + "/");
    server.SetDWORD("Volumes", "Use only additional volumes", only ? 1 : 0);
  }
  // A card for `document`, put in while the program is stopped.
  void AddDocument(int32_t document) {
    ASSERT_TRUE(Connect());
    Exec("INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, Type, hParentFolder, hSecurity) "
         "VALUES (" + std::to_string(document) + ", 0, 'f', 0, 0, 0)");
    db.Done();
  }
  void Upload(int32_t document, const std::string& data) {
    auto client = WireClient::ConnectTcp(port);
    ASSERT_TRUE(client->Login("Администратор", "").Ok());
    DocumentFileClient files(client->IO());
    const auto up = files.Upload(document, "f" + std::to_string(document) + ".bin", data, 4096);
    ASSERT_TRUE(up.Ok()) << up.code << " " << up.text;
  }
};

TEST_P(StorageRootsProgram, AnEmptyOrForeignStorageFolderIsRefusedAndAnOlderArchivesFoldersAreAdoptedOnce) {
  const std::string docbase = server.File("DOCBASE");
  const std::string volume = server.File("VOL1");
  const std::string onDocbase(5000, 'd'), onVolume(7000, 'v');
  UseVolume(volume, false);

  // A new archive: its main folder is made, and both roots take its identity.
  StartServer();
  StopServer();
  const std::string identity = Identity();
  ASSERT_EQ(identity.size(), VArchiveIdentity::kDigits);
  for (const std::string& root : {docbase, volume})
    EXPECT_NE(IdentityFile(root).find("\n" + identity + "\n"), std::string::npos) << root;

  // A file on each root.
  for (int32_t document : {kOnDocbase, kOnVolume}) AddDocument(document);
  StartServer();
  Upload(kOnDocbase, onDocbase);
  StopServer();
  server.SetDWORD("Volumes", "Use only additional volumes", 1);
  StartServer();
  Upload(kOnVolume, onVolume);
  StopServer();
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion WHERE COALESCE(FileVolumePath,'')<>''"), 1) << "one on the volume";
  db.Done();

  const std::string remedy = " Сервер не запускается: подключите том этой папки или исправьте значение \"";
  const std::string lost = " отмечена идентификатором этого архива, но его в ней нет (" +
                           std::string(VStorageRootIdentity::kFileName);
  const std::string why = "): том не подключен, заменен или очищен.";
  // The main folder's volume unmounted: an empty folder in its place.
  fs::rename(docbase, docbase + ".away");
  fs::create_directory(docbase);
  ExpectRefused(docbase, "Папка хранилища " + docbase + "/" + lost + " отсутствует" + why + remedy + "Docbase\".");
  // Another archive's folder in its place.
  TempDir::WriteFile(docbase + "/" + VStorageRootIdentity::kFileName, VArchiveIdentity::Make() + "\n");
  ExpectRefused(docbase, "Папка хранилища " + docbase + "/" + lost + " называет другой архив" + why + remedy +
                             "Docbase\".");
  fs::remove_all(docbase);
  fs::rename(docbase + ".away", docbase);
  // The same of the volume.
  fs::rename(volume, volume + ".away");
  fs::create_directory(volume);
  ExpectRefused(volume, "Папка хранилища " + volume + "/" + lost + " отсутствует" + why + remedy + "Volume path\".");
  fs::remove_all(volume);
  fs::rename(volume + ".away", volume);

  // An archive of an older server: neither its database nor its folders
  // carry an identity. Its folders hold its files: adopted, once.
  ASSERT_TRUE(Connect());
  Exec("DELETE FROM ArchiveIdentity");
  Exec("DELETE FROM ArchiveRoots");
  db.Done();
  for (const std::string& root : {docbase, volume}) fs::remove(root + "/" + VStorageRootIdentity::kFileName);
  for (int start = 0; start < 2; ++start) {
    StartServer();
    for (const std::string& root : {docbase, volume}) {
      const std::string adopted = "Папка хранилища " + root + "/ принята как папка архива";
      EXPECT_EQ(server.Output().find(ConsoleText(adopted)) != std::string::npos, start == 0) << server.Output();
    }
    ExpectFileBack(kOnDocbase, onDocbase);
    ExpectFileBack(kOnVolume, onVolume);
    StopServer();
  }
  const std::string adoptedIdentity = Identity();
  ASSERT_EQ(adoptedIdentity.size(), VArchiveIdentity::kDigits);
  for (const std::string& root : {docbase, volume})
    EXPECT_NE(IdentityFile(root).find("\n" + adoptedIdentity + "\n"), std::string::npos) << root;
}

// The case: an overflow volume that holds nothing yet, marked at a
// start while it was mounted, is later found unmounted (its bare mount
// point): refused, though no row names a file there; its key's "Start
// without" starts the server without it (nothing written into the mount
// point, new files in the main folder); mounted again, it serves again.
TEST_P(StorageRootsProgram, AMarkedVolumeFoundEmptyIsRefusedThoughNoRowNamesItUnlessStartedWithoutIt) {
  const std::string volume = server.File("VOL1");
  const std::string docbase = server.File("DOCBASE");
  UseVolume(volume, true);
  StartServer();
  StopServer();
  EXPECT_NE(IdentityFile(volume).find(Identity()), std::string::npos);

  fs::rename(volume, volume + ".mounted");
  fs::create_directory(volume);
  const std::string line = "Папка хранилища " + volume + "/ отмечена идентификатором этого архива, но его в ней нет (" +
                           VStorageRootIdentity::kFileName +
                           " отсутствует): том не подключен, заменен или очищен. Сервер не запускается: подключите "
                           "том этой папки или исправьте значение \"Volume path\". Чтобы запустить сервер без этого "
                           "тома (его документы будут недоступны), задайте значение \"Start "
                           "without\"=dword:00000001 в ключе Volumes\\VOLUME01.";
  for (int start = 0; start < 2; ++start) ExpectRefused(volume, line);

  // The way out named in the line.
  server.SetDWORD("Volumes\\VOLUME01", "Start without", 1);
  AddDocument(kOnDocbase);
  StartServer();
  EXPECT_NE(server.Output().find(ConsoleText("Том \"" + volume + "/\" (Volumes\\VOLUME01) не подключен: его папка " +
                                             volume + "/ не принята, а значение \"Start without\" равно 1.")),
            std::string::npos)
      << server.Output();
  const std::string data(3000, 'm');
  Upload(kOnDocbase, data);
  ExpectFileBack(kOnDocbase, data);
  StopServer();
  EXPECT_TRUE(fs::is_empty(volume)) << "nothing written into the mount point";
  EXPECT_FALSE(fs::is_empty(docbase + "/")) << "the upload went to the main folder";

  // Mounted again: its own, connected, whatever "Start without" says.
  fs::remove(volume);
  fs::rename(volume + ".mounted", volume);
  StartServer();
  EXPECT_NE(server.Output().find(ConsoleText("\"" + volume + "/\" подключен.")), std::string::npos) << server.Output();
  ExpectFileBack(kOnDocbase, data);
  StopServer();
}

// Two archives (two databases) on one main folder and volume: the second,
// a new archive, is refused there until "Share storage folders" says to
// share them; then each start adds its archive's identity beside the
// other's, and the two alternate, each reading its own files and leaving
// the other's unfinished uploads alone.
TEST_P(StorageRootsProgram, TwoArchivesAlternatingOnSharedFoldersBothStart) {
  const std::string volume = server.File("VOL1");
  const std::string docbase = server.File("DOCBASE");
  UseVolume(volume, false);
  // The second archive's database; switching swaps the two.
  std::unique_ptr<PgScratchDatabase> otherPg = GetParam().file ? nullptr : std::make_unique<PgScratchDatabase>();
  const std::string sqliteFile = server.File("main.mdb");
  bool first = true;
  const auto switchArchive = [&] {
    if (GetParam().file) {
      fs::rename(sqliteFile, sqliteFile + (first ? ".first" : ".second"));
      if (fs::exists(sqliteFile + (first ? ".second" : ".first")))
        fs::rename(sqliteFile + (first ? ".second" : ".first"), sqliteFile);
    } else {
      std::swap(pg, otherPg);
      server.UseDataSource(pg->Dsn());
    }
    first = !first;
  };
  const std::string onDocbase(4000, 'a'), onVolume(5000, 'b');

  // The first archive stores a file in the main folder.
  StartServer();
  StopServer();
  const std::string firstIdentity = Identity();
  AddDocument(kOnDocbase);
  StartServer();
  Upload(kOnDocbase, onDocbase);
  StopServer();

  // The second, a new archive on the same folders: refused, as the first
  // archive's folder is not its own, until the settings say to share it.
  switchArchive();
  ExpectRefused(docbase, "Папка хранилища " + docbase + "/ принадлежит другому архиву (" +
                             VStorageRootIdentity::kFileName +
                             " называет другой архив), а файлов этого архива в ней нет. Сервер не запускается: "
                             "укажите этому архиву свою папку в значении \"Docbase\" или, если эту папку должны "
                             "делить два архива, задайте значение \"Share storage folders\"=dword:00000001 в "
                             "области General.");
  server.SetDWORD("General", "Share storage folders", 1);
  // Then it stores one on the volume.
  StartServer();
  for (const std::string& root : {docbase, volume})
    EXPECT_NE(server.Output().find(ConsoleText("Папка хранилища " + root +
                                               "/ используется и другим архивом; в нее добавлен идентификатор этого "
                                               "архива.")),
              std::string::npos)
        << server.Output();
  StopServer();
  const std::string secondIdentity = Identity();
  ASSERT_NE(secondIdentity, firstIdentity);
  AddDocument(kOnVolume);
  server.SetDWORD("Volumes", "Use only additional volumes", 1);
  StartServer();
  Upload(kOnVolume, onVolume);
  StopServer();
  server.SetDWORD("Volumes", "Use only additional volumes", 0);

  // An upload of one archive under way while the other starts: its
  // unfinished file is no leftover of the starting archive's.
  fs::create_directory(volume + "/20240131");
  const std::string receiving = volume + "/20240131/theirs.doc.~dkpart";
  TempDir::WriteFile(receiving, "being received");

  for (int round = 0; round < 2; ++round) {
    switchArchive();
    StartServer();
    ExpectFileBack(kOnDocbase, onDocbase);
    StopServer();
    switchArchive();
    StartServer();
    ExpectFileBack(kOnVolume, onVolume);
    StopServer();
  }
  EXPECT_TRUE(fs::exists(receiving)) << "left alone in a shared folder";
  for (const std::string& root : {docbase, volume})
    for (const std::string& identity : {firstIdentity, secondIdentity})
      EXPECT_NE(IdentityFile(root).find("\n" + identity + "\n"), std::string::npos) << root;
}

// A volume moved to a new disk, as the README says: the server stopped, the
// folder moved with everything in it, "Volume path" corrected, the server
// started. Its documents are read at the new path from then on. Before the
// path is corrected, rows naming a path no volume has are said.
TEST_P(StorageRootsProgram, AMovedVolumeIsReadAtItsNewPathOnceVolumePathIsCorrected) {
  const std::string volume = server.File("VOL1");
  const std::string moved = server.File("NEWDISK");
  UseVolume(volume, true);
  StartServer();
  StopServer();
  for (int32_t document : {kOnVolume, kOnVolume + 1}) AddDocument(document);
  const std::string one(6000, '1'), two(100, '2');
  StartServer();
  Upload(kOnVolume, one);
  Upload(kOnVolume + 1, two);
  StopServer();

  // The volume's folder moved; its key not yet corrected, then emptied.
  fs::create_directory(moved);
  fs::rename(volume, moved + "/VOL1");
  ExpectRefused(moved, "Папка хранилища " + volume + "/ не найдена, а в архиве есть хранимые в ней файлы.");
  server.SetString("Volumes\\VOLUME01", "Volume path", "");
  StartServer();
  EXPECT_NE(server.Output().find(ConsoleText("В архиве есть файлы на томе \"" + volume +
                                             "/\", которого нет в настройках (\"Volume path\"): 2; их документы "
                                             "недоступны.")),
            std::string::npos)
      << server.Output();
  StopServer();

  // "Volume path" corrected.
  server.SetString("Volumes\\VOLUME01", "Volume path", moved + "/VOL1/");
  for (int start = 0; start < 2; ++start) {
    StartServer();
    const std::string found = "Том \"" + volume + "/\" найден по пути \"" + moved + "/VOL1/\" (" + moved +
                              "/VOL1/): его файлы (2) читаются по новому пути.";
    EXPECT_EQ(server.Output().find(ConsoleText(found)) != std::string::npos, start == 0) << server.Output();
    EXPECT_EQ(server.Output().find(ConsoleText("которого нет в настройках")), std::string::npos) << server.Output();
    ExpectFileBack(kOnVolume, one);
    ExpectFileBack(kOnVolume + 1, two);
    StopServer();
  }
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ArchiveRoots WHERE VolumePath='" + volume + "/'"), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM ArchiveRoots WHERE VolumePath='" + moved + "/VOL1/'"), 1);
  db.Done();

  // Marked under its new path: found emptied there, it is refused.
  fs::rename(moved + "/VOL1", moved + "/VOL1.away");
  fs::create_directory(moved + "/VOL1");
  ExpectRefused(moved + "/VOL1", "Папка хранилища " + moved + "/VOL1/ отмечена идентификатором этого архива");
}

// What a server killed at each step of an upload leaves is gone after the
// next start and the keep time ("Deleted file keep hours" 0 here: the
// trash cleaner's start): the temporary of a file being received at the
// start, a whole file moved to its name whose rows never committed once
// its keep time is over. The main folder is shared with another archive,
// whose unfinished files and files this archive's rows do not name stay.
TEST_P(StorageRootsProgram, WhatAKilledUploadLeftGoesAfterTheNextStartAndKeepTimeAndNothingOfAnotherArchive) {
  server.SetDWORD("TrashCleaner", "Deleted file keep hours", 0);
  server.SetDWORD("General", "Share storage folders", 1);
  const std::string docbase = server.File("DOCBASE");
  StartServer();
  StopServer();
  const std::string tag = Identity().substr(0, 8);
  const std::string pending = "." + tag + ".~dkpart";
  const std::string otherIdentity = VArchiveIdentity::Make();
  TempDir::WriteFile(docbase + "/" + VStorageRootIdentity::kFileName,
                     IdentityFile(docbase) + otherIdentity + "\n");
  fs::create_directories(docbase + "/20240131");
  const std::vector<std::string> theirs = {
      docbase + "/20240131/theirs.doc", docbase + "/20240131/theirs.1.doc.~dkpart",
      docbase + "/20240131/theirs.2.doc." + otherIdentity.substr(0, 8) + ".~dkpart"};
  for (const std::string& file : theirs) TempDir::WriteFile(file, "another archive's");
  AddDocument(kOnDocbase);
  // This archive's files below the main folder, but for its identity file
  // and the other archive's.
  const auto ours = [&] {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(docbase))
      if (e.is_regular_file() && e.path().filename() != VStorageRootIdentity::kFileName &&
          std::find(theirs.begin(), theirs.end(), e.path().string()) == theirs.end())
        files.push_back(e.path().string());
    return files;
  };

  // Killed while the file is received.
  StartServer();
  {
    auto client = WireClient::ConnectTcp(port);
    ASSERT_TRUE(client->Login("Администратор", "").Ok());
    DocumentFileClient files(client->IO());
    files.Upload(kOnDocbase, "f77.bin", std::string(1 << 20, 'r'), 1 << 16, 0, 300000);
    std::string receiving;
    ASSERT_TRUE(WaitFor([&] {
      const auto now = ours();
      if (now.size() != 1 || !now[0].ends_with(".~dkpart") || fs::file_size(now[0]) < (1u << 16)) return false;
      receiving = now[0];
      return true;
    })) << "the upload reached the disk";
    EXPECT_TRUE(receiving.ends_with(pending)) << receiving << ": named with this archive's tag";
    server.Signal(SIGKILL);
    server.WaitForExit();
  }

  // Killed once the whole file has its name, while its rows are written
  // (the test's trigger holds their statement).
  ASSERT_TRUE(Connect());
  if (GetParam().file) {
    Exec("CREATE TABLE SlowPad (n INTEGER)");
    Exec("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<600) INSERT INTO SlowPad SELECT x FROM c");
    Exec("CREATE TRIGGER SlowRows BEFORE INSERT ON SubVersion BEGIN SELECT COUNT(*) FROM SlowPad a, SlowPad b, "
         "SlowPad c; END");
  } else {
    Exec("CREATE FUNCTION SlowRows() RETURNS trigger AS $$ BEGIN PERFORM pg_sleep(60); RETURN NEW; END $$ "
         "LANGUAGE plpgsql");
    Exec("CREATE TRIGGER SlowRows BEFORE INSERT ON SubVersion FOR EACH ROW EXECUTE FUNCTION SlowRows()");
  }
  db.Done();
  StartServer();
  EXPECT_NE(server.Output().find(ConsoleText("Удалены недописанные файлы прерванных загрузок: 1.")),
            std::string::npos)
      << server.Output();
  EXPECT_TRUE(ours().empty()) << "the temporary went at the start";
  std::string named;
  {
    std::thread uploader([&] {
      try {
        auto client = WireClient::ConnectTcp(port);
        if (!client->Login("Администратор", "").Ok()) return;
        DocumentFileClient files(client->IO());
        files.Upload(kOnDocbase, "f77.bin", std::string(5000, 'w'), 4096);
      } catch (const std::exception&) {
        // The server is killed under it.
      }
    });
    EXPECT_TRUE(WaitFor([&] {
      const auto now = ours();
      if (now.size() != 1 || now[0].ends_with(".~dkpart")) return false;
      named = now[0];
      return true;
    })) << "the file took its name";
    server.Signal(SIGKILL);
    server.WaitForExit();
    uploader.join();
  }
  ASSERT_TRUE(Connect());
  if (!GetParam().file)
    Scalar("SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname=current_database() AND "
           "pid<>pg_backend_pid()");
  Exec("DROP TRIGGER SlowRows" + std::string(GetParam().file ? "" : " ON SubVersion"));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion"), 0) << "its rows never committed";
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UncommittedFile"), 1) << "its move was noted";
  db.Done();

  StartServer();
  EXPECT_NE(server.Output().find(ConsoleText("Целые файлы прерванных загрузок, которых нет в архиве, будут удалены по "
                                             "истечении \"Deleted file keep hours\": 1.")),
            std::string::npos)
      << server.Output();
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(named); })) << "gone at its keep time";
  StopServer();
  EXPECT_TRUE(ours().empty());
  for (const std::string& file : theirs) EXPECT_TRUE(fs::exists(file)) << file << " is the other archive's";
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM UncommittedFile"), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM RetiredFile"), 0);
  db.Done();
}

// A volume moved: a folder the settings name that holds one of its 64
// files is not taken for it, the folder holding them all is, once its
// "Volume path" is set. Its file retired before the move waits meanwhile
// and goes at its time from the new path.
TEST_P(StorageRootsProgram, AMovedVolumeIsFoundWhereMostOfItsFilesAreAndItsRetiredFileGoesFromThere) {
  server.SetDWORD("TrashCleaner", "Deleted file keep hours", 1);
  const std::string volume = server.File("VOL1"), stray = server.File("STRAY"), moved = server.File("NEWDISK");
  MoveVolumeAndLeaveAFileBehind(volume, moved, stray);
  constexpr int kFiles = kMovedFiles;

  // Set to a folder holding one of its files: not taken; the retired file waits.
  server.SetString("Volumes\\VOLUME01", "Volume path", stray + "/");
  StartServer();
  EXPECT_NE(server.Output().find(ConsoleText("Папка тома \"" + stray + "/\" (" + stray + "/) содержит лишь 1 из 64 "
                                             "проверенных файлов тома \"" + volume +
                                             "/\": том не считается перенесенным в нее.")),
            std::string::npos)
      << server.Output();
  EXPECT_NE(server.Output().find(ConsoleText("В архиве есть файлы на томе \"" + volume + "/\"")), std::string::npos)
      << server.Output();
  StopServer();
  EXPECT_TRUE(fs::exists(moved + "/20240201/retired.bin"));
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion WHERE FileVolumePath='" + volume + "/'"), kFiles);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM RetiredFile"), 1);
  db.Done();

  // The folder holding them all set after it.
  server.SetDWORD("Volumes\\VOLUME02", "Volume Id", 2);
  server.SetString("Volumes\\VOLUME02", "Volume path", moved + "/");
  StartServer();
  EXPECT_NE(server.Output().find(ConsoleText("Том \"" + volume + "/\" найден по пути \"" + moved + "/\" (" + moved +
                                             "/): его файлы (64) читаются по новому пути.")),
            std::string::npos)
      << server.Output();
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(moved + "/20240201/retired.bin"); })) << "gone from the new path";
  StopServer();
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion WHERE FileVolumePath='" + moved + "/'"), kFiles);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM RetiredFile"), 0);
  db.Done();
  EXPECT_TRUE(fs::exists(moved + "/20240131/m0.bin"));
}

// The moved volume's new folder and a folder holding one of its files set
// at once: the volume follows the folder holding them all, and the other is
// said, not taken for it in silence.
TEST_P(StorageRootsProgram, AFolderHoldingPartOfAVolumeFoundElsewhereIsSaid) {
  const std::string volume = server.File("VOL1"), stray = server.File("STRAY"), moved = server.File("NEWDISK");
  MoveVolumeAndLeaveAFileBehind(volume, moved, stray);
  server.SetString("Volumes\\VOLUME01", "Volume path", stray + "/");
  server.SetDWORD("Volumes\\VOLUME02", "Volume Id", 2);
  server.SetString("Volumes\\VOLUME02", "Volume path", moved + "/");
  StartServer();
  const std::string found = "Том \"" + volume + "/\" найден по пути \"" + moved + "/\" (" + moved +
                            "/): его файлы (64) читаются по новому пути.";
  const std::string part = "Папка тома \"" + stray + "/\" (" + stray + "/) содержит лишь 1 из 64 проверенных файлов тома \"" +
                           volume + "/\": том не считается перенесенным в нее.";
  EXPECT_NE(server.Output().find(ConsoleText(found)), std::string::npos) << server.Output();
  EXPECT_NE(server.Output().find(ConsoleText(part)), std::string::npos) << server.Output();
  StopServer();
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM SubVersion WHERE FileVolumePath='" + moved + "/'"), kMovedFiles);
  db.Done();
}

INSTANTIATE_TEST_SUITE_P(Databases, StorageRootsProgram, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
