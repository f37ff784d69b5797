// The storage folders through the real server program, on SQLite and on
// PostgreSQL, as an operator meets them: a new archive makes its main
// folder and marks it, and a volume's, with its identity; an empty folder
// where the main folder or a volume's root was (an unmounted mount point)
// and another archive's folder in its place are refused (a console line
// naming the folder, exit code 1, nothing written there); an archive of an
// older server, whose database and folders carry no identity, adopts its
// folders once, and every file comes back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/VArchiveIdentity.h"
#include "store/VStorageRootIdentity.h"
#include "support/DocumentFileClient.h"
#include "support/ProgramOnDatabase.h"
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
  fs::create_directory(volume);
  server.SetDWORD("Volumes\\VOLUME01", "Volume Id", 1);
  server.SetString("Volumes\\VOLUME01", "Volume path", volume + "/");

  // A new archive: its main folder is made, and both roots take its identity.
  StartServer();
  StopServer();
  const std::string identity = Identity();
  ASSERT_EQ(identity.size(), VArchiveIdentity::kDigits);
  for (const std::string& root : {docbase, volume})
    EXPECT_NE(IdentityFile(root).find("\n" + identity + "\n"), std::string::npos) << root;

  // A file on each root.
  ASSERT_TRUE(Connect());
  for (int32_t document : {kOnDocbase, kOnVolume})
    Exec("INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, Type, hParentFolder, hSecurity) "
         "VALUES (" + std::to_string(document) + ", 0, 'f', 0, 0, 0)");
  db.Done();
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
  const std::string empty = " не содержит файлов архива: в ней нет ни идентификатора архива (" +
                            std::string(VStorageRootIdentity::kFileName) +
                            "), ни одного из 1 проверенных файлов, хранимых в ней по данным архива.";
  // The main folder's volume unmounted: an empty folder in its place.
  fs::rename(docbase, docbase + ".away");
  fs::create_directory(docbase);
  ExpectRefused(docbase, "Папка хранилища " + docbase + "/" + empty + remedy + "Docbase\".");
  // Another archive's folder in its place.
  TempDir::WriteFile(docbase + "/" + VStorageRootIdentity::kFileName, VArchiveIdentity::Make() + "\n");
  ExpectRefused(docbase, "Папка хранилища " + docbase + "/ принадлежит другому архиву (" +
                             VStorageRootIdentity::kFileName + " называет другой архив) и не содержит файлов этого "
                             "архива." + remedy + "Docbase\". Новому архиву нужна своя папка хранилища.");
  fs::remove_all(docbase);
  fs::rename(docbase + ".away", docbase);
  // The same of the volume.
  fs::rename(volume, volume + ".away");
  fs::create_directory(volume);
  ExpectRefused(volume, "Папка хранилища " + volume + "/" + empty + remedy + "Volume path\".");
  fs::remove_all(volume);
  fs::rename(volume + ".away", volume);

  // An archive of an older server: neither its database nor its folders
  // carry an identity. Its folders hold its files: adopted, once.
  ASSERT_TRUE(Connect());
  Exec("DELETE FROM ArchiveIdentity");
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

INSTANTIATE_TEST_SUITE_P(Databases, StorageRootsProgram, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
