#include "server/VDKServer.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

#include "base/ErrorCodes.h"
#include "db/MyDBException.h"
#include "db/VDB.h"
#include "db/VDBBootstrap.h"
#include "db/VDBStatement.h"  // g_SqlStatementCount
#include "db/VSqlDialect.h"
#include "commands/VCommandTable.h"
#include "session/VConnectionDispatcher.h"
#include "session/VIPConnectionDispatcher.h"
#include "session/VPipeConnectionDispatcher.h"
#include "platform/FileUtils.h"
#include "platform/VClock.h"
#include "platform/VConsole.h"
#include "platform/VLocale.h"
#include "platform/VPaths.h"
#include "platform/VRegistryStore.h"
#include "platform/VServiceManager.h"
#include "platform/VMountTable.h"
#include "platform/VSignals.h"
#include "platform/VSystemUsers.h"
#include "platform/VTempFileOps.h"
#include "base/TextUtils.h"
#include "base/VControllableThread.h"
#include "base/VSMPManager.h"
#include "background/VDocumentIndexator.h"
#include "background/VDocumentRecognizer.h"
#include "background/VTrashCleaner.h"
#include "background/VVolumeFileLocator.h"
#include "server/VProgramFiles.h"
#include "server/VSessionList.h"
#include "store/VArchiveIdentity.h"
#include "store/VArchiveRoots.h"
#include "store/VDocumentVersions.h"
#include "store/VFileAllocator.h"
#include "store/VStoragePaths.h"
#include "store/VStorageRootIdentity.h"
#include "store/VUncommittedFiles.h"
#include "text/VExtractionHelper.h"
#include "text/VArchiveIndexFolder.h"
#include "text/VStoredText.h"
#include "store/VNoticeLibrary.h"
#include "store/VStoredPassword.h"
#include "store/VUsersDB.h"
#include "session/VUserThread.h"
#include "wire/VPrincipals.h"

namespace {
const char kServiceName[] = "VELKORDKSERVER";
const char kDisplayName[] = "Dokara 3.0. Сервер";
const char kHelpText[] =
    "Для запуска сервера Dokara используйте параметры командной строки:\r\n"
    " -i установка сервиса NT.\r\n"
    " -u удаление сервиса NT.\r\n"
    " -r запуск сервера как обычного приложения.\r\n"
    " -c возврат к настройкам по умолчанию (очистка реестра)";
constexpr int kDatabaseAttempts = 3;
// The setting that gives the built-in Administrator's password.
const char kAdministratorPasswordValue[] = "Administrator password";
// The file in the server folder whose lock the running server holds.
const char kFolderLockName[] = "dksrv.lock";
// The server folder after an install: root's and the account's group's,
// with the sticky bit; others only pass through to the local pipe's folder.
constexpr mode_t kServerFolderMode = 01771;
const char kTempFolderName[] = "TEMP";

// A root server's text and recognition helpers run as the service's
// account (else nobody) and build the root their jobs see from the
// folders they were given, the jobs' folder in this one among them: that
// account's group may pass through it, never list it (root's folder, mode
// 0710), changed through the folder's own descriptor. A folder that is not
// root's is left as it is.
void LetHelpersPass(const std::string& folder) {
  VSystemUsers::Account account;
  if ((!VSystemUsers::Find(VExtractionHelper::Account(), account) || account.uid == 0) &&
      !VSystemUsers::Find("nobody", account))
    return;
  const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  if (fstat(fd, &info) == 0 && info.st_uid == 0) (void)VSystemUsers::SetOwnerAndMode(fd, 0, account.gid, 0710);
  close(fd);
}

// The database start's reporter: its records are handled as every record is
// (logged, the severe ones shown), and its errors are shown on the console
// too, so that a start that fails says why where the operator looks.
class DatabaseStartReporter : public VEventHandler {
 public:
  void HandleEvent(const VLogRecord& record) override {
    VEventHandler::HandleEvent(record);
    if (record.GetType() != LOG_ERROR) return;
    std::string line = "Ошибка №" + std::to_string(record.GetNumber()) + ": " + record.GetText();
    if (record.GetDetail()[0] != '\0') line += std::string(" ") + record.GetDetail();
    Show(line);
  }
};

// part × 100 / whole in integer division, 0 for an empty whole; wide enough
// that large counts cannot overflow.
int32_t Percent(uint64_t part, uint64_t whole) {
  return whole == 0 ? 0 : static_cast<int32_t>(part * 100 / whole);
}
}  // namespace

VDKServer::VDKServer() : VNTService(kServiceName, kDisplayName), VRegKey(kServerRegistryRoot) {
  m_objects.Start();
  m_settings.SetDatabaseTypeListener(&VSqlDialect::SetDbType);
  m_console.SetStopRequest([this] { RequestStop(); });
  m_console.UseDatabase(m_objects.GetDatabase(), [this] { return InitDatabase(); });
  m_console.SetSessionList([this] { return VSessionList::ConsoleLines(m_threads); });
  m_console.SetCacheClear([this] {
    m_objects.GetMemoryCache().ClearAll();
    m_objects.GetSecurityCache().ClearAll();
  });
  m_console.SetReindexRequest([this] { m_objects.GetIndexingQueue().RequestRebuild(); });
}

std::string VDKServer::DefaultDependency() {
  std::string type;
  uint32_t kind = 0;
  const bool onPostgres =
      VRegistryStore::Instance().QueryValue(std::string(kServerRegistryRoot) + "SQL", "DB type", type, kind) &&
      kind == REGTYPE_SZ && strcasecmp(type.c_str(), "PostgreSQL") == 0;
  return onPostgres ? "postgresql" : VNTService::DefaultDependency();
}

namespace {
const char kServiceUserValue[] = "Service user";
const char kDefaultServiceUser[] = "dokara";

// Below these the unit's ProtectHome= and PrivateTmp= hide everything from
// the service.
bool HiddenFromService(const std::string& path) {
  for (const char* hidden : {"/home", "/root", "/run/user", "/tmp", "/var/tmp"}) {
    const size_t n = std::strlen(hidden);
    if (path.compare(0, n, hidden) == 0 && (path.size() == n || path[n] == '/')) return true;
  }
  return false;
}

std::string WithoutSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Who besides root may change the settings file `file`, or put another file
// in its place through its folder (a folder with the sticky bit keeps
// root's file root's); "" when nobody, or when there is no file.
std::string SettingsWriter(const std::string& file) {
  uid_t owner = 0;
  if (!VSystemUsers::OwnerOf(file, owner)) return std::string();
  const std::string who = VSystemUsers::OthersWhoMayChange(file, false);
  return who.empty() ? VSystemUsers::OthersWhoMayChange(WithoutSlash(VPaths::DirectoryOf(file)), true) : who;
}
}  // namespace

std::string VDKServer::ServiceUserName() {
  std::string name;
  uint32_t kind = 0;
  if (VRegistryStore::Instance().QueryValue(kServerRegistryRoot, kServiceUserValue, name, kind) &&
      kind == REGTYPE_SZ) {
    name.resize(std::strlen(name.c_str()));
    if (!name.empty()) return name;
  }
  return kDefaultServiceUser;
}

bool VDKServer::RootInServiceFolder(const std::string& consequence) {
  if (!VSystemUsers::IsSuperUser()) return false;
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
  if (!VSystemUsers::StatusOf(WithoutSlash(VPaths::ProgramDirectory()), owner, group, mode)) return false;
  const std::string user = ServiceUserName();
  VSystemUsers::Account account;
  if (!VSystemUsers::Find(user, account) || account.uid == 0) return false;
  // An install gives the account the folder's group (older ones gave it the
  // folder itself).
  const bool accountsGroup = account.gid != 0 && group == account.gid && (mode & S_IWGRP) != 0;
  if (owner != account.uid && !accountsGroup) return false;
  Show("Папка сервера принадлежит пользователю службы " + user +
       ": запускайте сервер от его имени, а не от имени root (файлы, созданные root, служба не сможет открыть). " +
       consequence);
  return true;
}

bool VDKServer::PrepareService(VServiceLayout& layout) {
  // Defaults in place of a file that could not be read (a link among them)
  // would name other folders than the archive's.
  if (!SettingsReadable("Служба не установлена: исправьте файл и повторите.")) {
    errno = EINVAL;
    return false;
  }
  const std::string folder = WithoutSlash(VPaths::ProgramDirectory());
  std::string user;
  // Read whole: a longer name is refused, never cut to a valid one.
  GetCString(kServiceUserValue, user, kDefaultServiceUser, 260);
  if (!VSystemUsers::IsAccountName(user)) {
    Show("Недопустимое имя пользователя службы \"" + user + "\" (значение \"" + kServiceUserValue + "\").");
    errno = EINVAL;
    return false;
  }
  // A settings file another account may change (the service's, after the
  // first install) names no other account to run as: root would give the
  // archive, and the right to run the server, on that account's word.
  const std::string settingsFile = VRegistryStore::Instance().GetPath();
  const std::string settingsWriter = SettingsWriter(settingsFile);
  uid_t settingsOwner = 0;
  gid_t settingsGroup = 0;
  mode_t settingsMode = 0;
  if (!settingsWriter.empty() && VSystemUsers::StatusOf(settingsFile, settingsOwner, settingsGroup, settingsMode)) {
    VSystemUsers::Account named;
    if ((settingsMode & (S_IWGRP | S_IWOTH)) != 0 || !VSystemUsers::Find(user, named) || named.uid != settingsOwner) {
      Show("Файл настроек " + settingsFile + " может изменить не только root (" + settingsWriter +
           "), и пользователь службы " + user +
           " назван не его владельцем: root не устанавливает службу по такому файлу. Передайте файл root или "
           "запретите его запись другим, затем повторите.");
      errno = EPERM;
      return false;
    }
  }
  VSystemUsers::Account account;
  if (!VSystemUsers::Find(user, account)) {
    std::string why;
    if (!VSystemUsers::CreateSystemAccount(user, folder, why) || !VSystemUsers::Find(user, account)) {
      Show("Пользователь службы " + user + " не создан: " + why + ".");
      errno = EPERM;
      return false;
    }
    Show("Создан системный пользователь службы " + user + ".");
  }
  if (account.uid == 0) {
    Show("Служба не запускается от имени root: назовите в значении \"" + std::string(kServiceUserValue) +
         "\" другого пользователя.");
    errno = EPERM;
    return false;
  }

  // The folders of the settings, as the start finds them.
  m_settings.SetModulePath(VPaths::Join(VPaths::ProgramDirectory(), "dksrv"));
  m_settings.Load();
  const std::string docbase = WithoutSlash(m_settings.GetStorageFolder());
  std::vector<std::string> volumes;
  VMountTable mounts;
  VStoragePaths paths(m_settings.GetServerDirectory(), m_settings.GetStorageFolder(), mounts);
  for (int n = 1; n <= VFileAllocator::kConfiguredVolumes; ++n) {
    char key[64];
    std::snprintf(key, sizeof key, "Volumes\\VOLUME%02d", n);
    std::string volumePath, root, why;
    VRegKey(std::string(kServerRegistryRoot) + key).GetCString("Volume path", volumePath, "", 260);
    if (volumePath.find_first_not_of(" \t") == std::string::npos) continue;
    if (VStoragePaths::ClimbsUp(volumePath)) {
      // The start never connects such a volume; the unit could not name it.
      Show("Том " + std::to_string(n) + " (" + volumePath +
           "): путь тома с компонентом \"..\" не принимается (сервер не подключает такой том): исправьте \"Volume "
           "path\" (относительный путь задает папку ниже папки сервера) и повторите.");
      errno = EINVAL;
      return false;
    }
    if (!paths.VolumeRoot(volumePath, root, why)) {
      Show("Том " + std::to_string(n) + " (" + volumePath + ") не назван в файле службы: " + why +
           " Установите службу снова, когда он будет подключен.");
      continue;
    }
    volumes.push_back(WithoutSlash(root));
  }
  std::string indexPath;
  VRegKey(std::string(kServerRegistryRoot) + "Full Text Indexing").GetCString("Index path", indexPath, "FTINDEX\\", 260);
  const std::string indexFolder = WithoutSlash(VPaths::MakeAbsolute(indexPath, m_settings.GetServerDirectory()));
  const std::string archiveIndex = WithoutSlash(VArchiveIndexFolder::Find(indexFolder, ArchiveIdentity()));

  // The data the server writes outside the storage: its temporary folder,
  // the pipe's folder and, in file mode, the database's folder when it is
  // not the server folder.
  const std::string tempFolder = folder + "/" + kTempFolderName;
  const std::string pipeFolder = WithoutSlash(VPaths::PipeDirectory());
  // The database's folder as root will reach it: part by part, from the
  // server folder or the root of the file system, through no link the
  // account could have made.
  std::string databaseFile;
  int databaseFolderFd = -1;
  struct DatabaseFolderCloser {
    int& fd;
    ~DatabaseFolderCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closeDatabaseFolder{databaseFolderFd};
  if (!ReachDatabaseFolder("root не передает файлы по такому пути.", databaseFile, databaseFolderFd)) return false;
  const std::string databaseFolder = databaseFile.empty() ? "" : WithoutSlash(VPaths::DirectoryOf(databaseFile));

  // The folders the settings name are handed to the account with all they
  // hold; the settings file is the account's after the first install. On
  // such a file the folder an archive switched to another database gets
  // beside the index folder is left to the server to make, when missing.
  std::vector<std::string> named = {docbase};
  named.insert(named.end(), volumes.begin(), volumes.end());
  named.push_back(indexFolder);
  if (!archiveIndex.empty() && (settingsWriter.empty() || VPaths::Exists(archiveIndex)))
    named.push_back(archiveIndex);
  std::vector<std::string> given;
  for (const std::string& path : named)
    if (std::find(given.begin(), given.end(), path) == given.end()) given.push_back(path);
  std::vector<std::string> unique = {folder};
  for (const std::string& path : given)
    if (std::find(unique.begin(), unique.end(), path) == unique.end()) unique.push_back(path);
  for (const std::string& path : {pipeFolder, databaseFolder})
    if (!path.empty() && !VProgramFiles::IsWithin(path, folder) &&
        std::find(unique.begin(), unique.end(), path) == unique.end())
      unique.push_back(path);
  for (const std::string& path : unique) {
    // The program's folder (the first) also takes no quote or backslash.
    if (!VServiceManager::CanWritePath(path) ||
        (path == folder && !VServiceManager::CanRunProgramAt(path + "/dksrv"))) {
      Show("Путь " + path +
           " нельзя записать в файл службы (не абсолютный путь, компонент \"..\", управляющий символ, не UTF-8, "
           "пробел либо \\ в конце" +
           std::string(path == folder ? ", кавычка или \\ в пути программы" : "") + "): переименуйте папку.");
      errno = EINVAL;
      return false;
    }
    if (HiddenFromService(path))
      Show("Внимание: служба не увидит папку " + path +
           " (ее защита скрывает /home, /root, /run/user, /tmp и /var/tmp): перенесите папку в другое место.");
  }
  // A data folder that holds the program files would hand them over.
  for (const std::string& path : given) {
    bool holdsProgram = VProgramFiles::IsWithin(folder, path);
    for (const char* code : {"SQL", "IndexDll", "FREngine"})
      holdsProgram = holdsProgram || VProgramFiles::IsWithin(path, folder + "/" + code);
    if (holdsProgram) {
      Show("Папка " + path + " содержит файлы программы сервера и не может быть папкой данных: исправьте настройки.");
      errno = EINVAL;
      return false;
    }
  }
  // A settings file the account may change names folders root must not
  // make, hand it or let the service write on its word: only the folders
  // that are the account's already are taken as they are (and judged
  // again, as opened, when they are handed over).
  if (!settingsWriter.empty()) {
    std::vector<std::string> judged = given;
    if (!databaseFolder.empty() && !VProgramFiles::IsWithin(databaseFolder, folder)) judged.push_back(databaseFolder);
    for (const std::string& path : judged) {
      uid_t owner = 0;
      const bool there = VSystemUsers::FolderOwnerOf(path, owner);
      if (there && owner == account.uid) continue;
      const std::string said = "Папка " + path + " названа в файле настроек, который может изменить не только root (" +
                               settingsWriter + "), и ";
      if (!there && errno == ENOENT)
        Show(said + "ее нет: root не создает папку по такому файлу. Создайте ее и передайте пользователю службы " +
             user + " (mkdir, chown " + user + ":), затем повторите.");
      else
        Show(said + "не принадлежит пользователю службы " + user + ": передайте ее ему сами (chown -R " + user +
             ": ...), если это папка архива, и повторите.");
      errno = EPERM;
      return false;
    }
  }
  // The folders the server makes at its start cannot be made under the
  // unit's protection outside the folders it names: made now (on a settings
  // file of the account's, those it names are there already).
  std::vector<std::string> toMake = {tempFolder, pipeFolder, folder + "/IndexDll"};
  if (settingsWriter.empty()) toMake.insert(toMake.begin(), {docbase, indexFolder});
  // Each folder root makes or hands over is reached one part at a time,
  // from the server folder when it lies below it, else from "/": a link on
  // the way that another account could have made (one of the account's in
  // the server folder among them) leads root nowhere.
  const auto startOf = [&folder](const std::string& path) {
    return VProgramFiles::IsWithin(path, folder) ? folder : std::string("/");
  };
  const auto refuseWay = [&](const std::string& path, const std::string& stop) {
    const int error = errno;
    Show("Путь " + path + " проходит через " + stop +
         (error == ELOOP ? ", символьную ссылку," : error == EXDEV ? ", компонент \"..\"," : ", не папку,") +
         " и может вести за пределы того, что root передал пользователю службы: root не создает и не передает папку "
         "по такому пути. Укажите путь к самой папке и повторите.");
    errno = EPERM;
    return false;
  };
  for (const std::string& made : toMake) {
    std::string stop;
    const int fd = VSystemUsers::MakeBeneath(startOf(made), made, &stop);
    if (fd >= 0) {
      ::close(fd);
      continue;
    }
    if (errno == ELOOP || errno == EXDEV || errno == ENOTDIR) return refuseWay(made, stop);
    const int error = errno;
    Show("Папка " + made + " не создана: " + std::strerror(error) + ".");
    errno = error;
    return false;
  }
  std::vector<std::string> trees = given;
  trees.push_back(tempFolder);
  trees.push_back(pipeFolder);
  for (const std::string& path : trees) {
    std::string stop;
    const std::string parent = WithoutSlash(VPaths::DirectoryOf(path));
    const int above = path == "/" ? -1 : VSystemUsers::OpenBeneath(startOf(parent), parent, &stop);
    if (above < 0) {
      if (errno == ENOENT) continue;  // nothing there to hand over
      return refuseWay(path, stop);
    }
    std::string why;
    const bool named = std::find(given.begin(), given.end(), path) != given.end();
    const std::string name = path.substr(path.rfind('/') + 1);
    struct stat st {};
    const bool there = ::fstatat(above, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    const bool handed = !there || VSystemUsers::GiveTreeAt(above, name, path, account, why,
                                                           named && !settingsWriter.empty());
    const int error = errno;
    ::close(above);
    if (!handed) {
      Show("Папка " + path + " не передана пользователю службы " + user + ": " + why + ".");
      errno = error;
      return false;
    }
  }
  // The files the server writes in root's folders are the account's; the
  // plug-in log is made for it in the plug-ins' folder it may not write.
  const std::string pluginLog = VProgramFiles::PluginLog(folder);
  {
    // Made only in the plug-ins' folder itself, never through a link put in
    // its place.
    const int plugins = VSystemUsers::OpenBeneath(folder, folder + "/IndexDll");
    if (plugins >= 0) {
      const int made = ::openat(plugins, "IndexDll.log", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (made >= 0) ::close(made);
      ::close(plugins);
    }
  }
  // Each file is opened from its folder without following a link on the
  // way (the server folder's from the server folder), and changed through
  // that descriptor.
  struct Handed {
    std::string path;
    int fd;
  };
  std::vector<Handed> files;
  const auto held = [&files](const std::string& path, int fd) {
    if (fd >= 0) files.push_back({path, fd});
  };
  struct FilesCloser {
    std::vector<Handed>& files;
    ~FilesCloser() {
      for (const Handed& file : files) ::close(file.fd);
    }
  } closeFiles{files};
  for (const std::string& file :
       {pluginLog, settingsFile, LogPath(), folder + "/" + kFolderLockName, folder + "/sqlerr.txt"})
    held(file, VProgramFiles::IsWithin(file, folder) ? VSystemUsers::OpenBeneath(folder, file)
                                                     : ::open(file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  // The database's files as the settings name them: never a program file,
  // and outside the server folder only on a settings file of root's.
  const std::vector<std::string> programEntries = VProgramFiles::List(folder);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::string file = databaseFile + suffix;
    bool program = std::find(programEntries.begin(), programEntries.end(), file) != programEntries.end();
    for (const char* code : {"SQL", "IndexDll", "FREngine"})
      program = program || VProgramFiles::IsWithin(file, folder + "/" + code);
    const bool outside = !VProgramFiles::IsWithin(databaseFolder, folder);
    if (databaseFolderFd >= 0 && !program && !(outside && !settingsWriter.empty()))
      held(file, ::openat(databaseFolderFd, file.substr(file.rfind('/') + 1).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  }
  for (const Handed& file : files) {
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || st.st_uid == account.uid) continue;
    if (!VSystemUsers::GiveOpenEntry(file.fd, account)) {
      const int error = errno;
      Show("Файл " + file.path + " не передан пользователю службы " + user + ": " + std::strerror(error) + ".");
      errno = error;
      return false;
    }
  }
  // The program files stay root's, and the account may not write them; it
  // must read them (the process's mask makes what this install creates
  // root's alone): the account's group reads them.
  if (std::string failed; !VProgramFiles::LetGroupRead(folder, account.gid, failed)) {
    const int error = errno;
    Show("Права файла " + failed + " не изменены: " + std::strerror(error) + ".");
    errno = error;
    return false;
  }
  // The server folder stays root's; the account's group may add files to it
  // (the database's journals, the settings file written anew, the log), and
  // the sticky bit keeps it from renaming or deleting any file of root's.
  // Others may only pass through it, to the local pipe's folder: they list
  // nothing in it.
  const int folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0 || !VSystemUsers::SetOwnerAndMode(folderFd, 0, account.gid, kServerFolderMode)) {
    const int error = errno;
    if (folderFd >= 0) ::close(folderFd);
    Show("Права папки сервера " + folder + " не изменены: " + std::strerror(error) + ".");
    errno = error;
    return false;
  }
  ::close(folderFd);
  layout.user = user;
  layout.writable = unique;
  layout.mounts = {docbase};
  for (const std::string& volume : volumes)
    if (std::find(layout.mounts.begin(), layout.mounts.end(), volume) == layout.mounts.end())
      layout.mounts.push_back(volume);
  return true;
}

bool VDKServer::ReachDatabaseFolder(const std::string& consequence, std::string& file, int& folderFd) {
  file.clear();
  folderFd = -1;
  if (m_settings.IsDataSourceMode()) return true;
  std::string source;
  VRegKey(std::string(kServerRegistryRoot) + "SQL").GetCString("DB source name", source, "main.mdb", 260);
  // A ".." part would lead root's hand out of the folder the path starts
  // from, to any file of root's.
  if (VStoragePaths::ClimbsUp(source)) {
    Show("Путь базы данных \"" + source + "\" (значение \"DB source name\"): компонент \"..\" не принимается, " +
         consequence + " Укажите путь без \"..\" (относительный путь задает файл ниже папки сервера) и повторите.");
    errno = EINVAL;
    return false;
  }
  file = VPaths::MakeAbsolute(source, VPaths::ProgramDirectory());
  const std::string server = WithoutSlash(VPaths::ProgramDirectory());
  const std::string folder = WithoutSlash(VPaths::DirectoryOf(file));
  std::string stop;
  folderFd = VSystemUsers::OpenBeneath(VProgramFiles::IsWithin(folder, server) ? server : std::string("/"), folder,
                                       &stop);
  // The folder itself is a folder, not a link to one.
  struct stat st {};
  if (folderFd >= 0 && (::fstat(folderFd, &st) != 0 || !S_ISDIR(st.st_mode))) {
    errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
    stop = folder;
    ::close(folderFd);
    folderFd = -1;
  }
  if (folderFd >= 0 || errno == ENOENT) return true;
  Show("Путь базы данных " + file + " (значение \"DB source name\") проходит через " + stop +
       (errno == ELOOP ? ", символьную ссылку," : ", не папку,") +
       " и может вести за пределы того, что root передал пользователю службы: " + consequence +
       " Укажите путь к самой папке базы данных и повторите.");
  errno = EPERM;
  return false;
}

bool VDKServer::ProgramFilesChangeable() {
  if (!VSystemUsers::IsSuperUser()) return false;
  std::string path, who;
  const std::string folder = WithoutSlash(VPaths::ProgramDirectory());
  if (!VProgramFiles::OnlyRootMayChange(folder, path, who)) {
    Show("Файл сервера " + path + " может изменить не только root (" + who +
         "): root не выполняет программу из такой папки. Передайте файлы программы root и запретите их запись "
         "другим (chown root:, chmod go-w), затем повторите.");
    return true;
  }
  // A descriptor opened for writing while the file was another's writes it
  // still, whatever its owner and mode say now.
  pid_t writer = 0;
  if (!VSystemUsers::FindWriter(VProgramFiles::List(folder), path, writer)) return false;
  std::string owner;
  if (uid_t uid = 0; VSystemUsers::OwnerOf("/proc/" + std::to_string(writer), uid)) {
    owner = VSystemUsers::NameOf(uid);
    if (owner.empty()) owner = std::to_string(uid);
  }
  Show("Файл сервера " + path + " открыт для записи процессом " + std::to_string(writer) +
       (owner.empty() ? std::string() : " (пользователь " + owner + ")") +
       ": root не выполняет программу из такой папки. Замените файл новым (запись во временный файл и mv поверх "
       "старого) или завершите процесс, затем повторите.");
  return true;
}

bool VDKServer::DatabaseWritable() {
  if (m_settings.IsDataSourceMode()) return true;
  VRegKey sql(std::string(kServerRegistryRoot) + "SQL");
  std::string source;
  sql.GetCString("DB source name", source, "main.mdb", 260);
  const std::string file = VPaths::MakeAbsolute(source, VPaths::ProgramDirectory());
  const std::string folder = WithoutSlash(VPaths::DirectoryOf(file));
  std::string refused, why;
  int code = 0;
  // The journals are made next to the file: its folder must take new files.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    code = errno;
    refused = "Папка базы данных " + folder + " недоступна";
    why = std::strerror(code);
  }
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    if (!refused.empty()) break;
    const std::string path = file + suffix;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;  // made at the start
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
      code = errno;
      refused = "Файл базы данных " + path + " недоступен";
      why = std::strerror(code);
    }
  }
  if (refused.empty()) return true;
  // Started on it, the server would fail every change with a database error.
  const std::string text = refused + " для записи (" + why +
                           "). Сервер не запускается: дайте право записи пользователю, от имени которого он работает.";
  Show(text);
  HandleEvent(VLogRecord(LOG_ERROR, text.c_str(), ERR_DATABASE_INIT, file.c_str()));
  errno = code;
  return false;
}

bool VDKServer::SettingsReadable(const std::string& consequence) {
  const std::string storeError = VRegistryStore::Instance().LoadError();
  if (storeError.empty()) return true;
  // Serving with the defaults would open another archive (a new empty
  // database with an open Administrator) in place of the one the file names:
  // the operator mends the file first. The file is left as it is.
  Show("Файл настроек не прочитан: " + storeError + ". " + consequence);
  return false;
}

void VDKServer::AnnounceStart() {
  if (m_announced) return;
  m_announced = true;
  // The controller is found through its socket (VControllerChannel); the
  // value is still read so the tree holds it.
  uint32_t controllerWnd = 0;
  GetDWORD("ControllerWnd", controllerWnd, 0);

  Show("Сервер Dokara версия 3.0.472, 18.09.2007. запущен");
  if (VLocale::IsRussian()) {
    Show("Проверка региональных настроек завершена успешно.");
  } else {
    // The system's text, with the number the log records beside it.
    Show("Ошибка: региональные настройки должны быть установлены для России. (№1004)");
    HandleEvent(VLogRecord(LOG_ERROR, nullptr, ERR_LOCALE));
  }
}

bool VDKServer::ClaimServerFolder() {
  const std::string path = VPaths::Join(VPaths::ProgramDirectory(), kFolderLockName);
  std::string error;
  bool held = false;
  if (m_folderLock.TryLock(path, error, &held)) return true;
  // Nothing of the folder is touched, not even the log: it is the other
  // server's, or (a lock file that cannot be made or opened, as in a folder
  // this user may not write) no server can be sure it is its own.
  if (held) {
    Show("Папка сервера занята другим сервером Dokara (" + error + "). Сервер не запускается.");
  } else {
    Show("Не удалось открыть файл блокировки папки сервера (" + error + "). Сервер не запускается.");
  }
  return false;
}

VDKServer::~VDKServer() {
  // Only a server that said it started says it ended.
  if (m_announced) Show("Сервер Dokara завершил работу");
  if (m_ownTempFolder) VTempFileOps::UseSystemFolder();
}

bool VDKServer::AnswerWithoutServer(int argc, char** argv, int& exitCode) {
  if (argc < 2) return false;
  std::string option = argv[1];
  for (char& c : option) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  const bool help = option == "-?" || option == "/?";
  if (!help && (option == "-r" || option == "-i" || option == "-u" || option == "-c")) return false;
  VConsole::WriteLine(kHelpText);
  exitCode = help ? 0 : 1;
  return true;
}

bool VDKServer::ParseCommandLine(int argc, char** argv) {
  if (argc < 2) return false;
  std::string option = argv[1];
  for (char& c : option) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (option == "-r") {
    if (OnInit()) {
      SetRunning(1);
      m_consoleMode = true;
      Run();
    } else {
      // A start-up that failed must not report success to whoever started us.
      SetExitCode(1);
    }
    return true;
  }
  // Root runs what is in the folder: a program file another account may
  // change could be that account's code by now.
  if ((option == "-i" || option == "-u" || option == "-c") && ProgramFilesChangeable()) {
    SetExitCode(1);
    return true;
  }
  if (option == "-i") {
    if (IsInstalled()) {
      Show("Сервис [" + GetServiceName() + "] уже установлен");
    } else if (!Install()) {
      const int error = errno;
      Show("Ошибка №" + std::to_string(error) + " при установке сервиса [" + GetServiceName() + "].");
      SetExitCode(error != 0 ? static_cast<uint32_t>(error) : 1u);
    } else {
      Show("Регистрация сервиса NT завершена успешно.");
    }
    return true;
  }
  if (option == "-u") {
    if (!IsInstalled()) {
      Show("Сервис [" + GetServiceName() + "] не установлен.");
    } else if (!Remove()) {
      const int error = errno;
      Show("Ошибка №" + std::to_string(error) + " при удалении сервиса [" + GetServiceName() + "].");
      SetExitCode(error != 0 ? static_cast<uint32_t>(error) : 1u);
    } else {
      Show("Удаление сервиса NT завершено успешно.");
    }
    return true;
  }
  if (option == "/?" || option == "-?") {
    Show(kHelpText);
    return true;
  }
  if (option == "-c") {
    if (RootInServiceFolder("Настройки не очищены.")) {
      SetExitCode(1);
      return true;
    }
    // The settings of a server running in this folder are its own: clearing
    // them under it would leave it on values it no longer finds.
    std::string lockError;
    bool held = false;
    if (!m_folderLock.TryLock(VPaths::Join(VPaths::ProgramDirectory(), kFolderLockName), lockError, &held)) {
      if (held) {
        Show("Папка сервера занята работающим сервером Dokara (" + lockError +
             "). Настройки не очищены: остановите сервер и повторите.");
      } else {
        Show("Не удалось открыть файл блокировки папки сервера (" + lockError + "). Настройки не очищены.");
      }
      SetExitCode(1);
      return true;
    }
    // A tree that is not there counts as cleared; a settings file that could
    // not be changed (unreadable, or not saved) must not be reported as
    // cleared.
    if (VRegKey::DeleteTree(kServerRegistryRoot)) {
      Show("Очистка реестра Windows завершена успешно.");
    } else {
      // A file that was not read (a link in its place among them) is left
      // as it is; the reason is said.
      const std::string storeError = VRegistryStore::Instance().LoadError();
      Show("Ошибка при очистке реестра Windows: файл настроек не изменен" +
           (storeError.empty() ? std::string() : " (" + storeError + ")") + ".");
      SetExitCode(1);
    }
    return true;
  }
  // A switch the program does not know starts nothing: the usage says which
  // it takes.
  Show(kHelpText);
  SetExitCode(1);
  return true;
}

bool VDKServer::OnInit() {
  if (RootInServiceFolder("Сервер не запускается.")) return false;
  // Another server in this folder owns its settings, database, documents and
  // log: decided before anything of them is read or written.
  if (!ClaimServerFolder()) return false;
  if (!SettingsReadable("Сервер не запускается: исправьте файл и запустите сервер снова.")) return false;
  AnnounceStart();
  std::srand(static_cast<unsigned>(std::time(nullptr)));

  m_programPath = VPaths::ProgramFile();
  if (m_programPath.size() > 260) m_programPath.resize(260);
  m_settings.SetModulePath(VPaths::Join(VPaths::ProgramDirectory(), "dksrv"));
  // A record cut short (a crash mid-write, bytes added by hand) would shift
  // every later one.
  RepairLog(LogPath());
  m_settings.Load();
  PrepareTempFolder();
  // Root values that other parts read later: present from the first start on.
  uint32_t shutdownDelay = 0;
  GetDWORD("Shutdown delay", shutdownDelay, 2000);
  bool beepOnConnect = false;
  GetBool("Beep on connect", beepOnConnect, false);

  m_objects.GetFolderRecords().SetServerName(m_settings.GetServerName());
  SizeCaches();
  // Root's start on settings another account may change opens and narrows
  // the database's files only where -i would hand them over.
  if (VSystemUsers::IsSuperUser() && !SettingsWriter(VRegistryStore::Instance().GetPath()).empty()) {
    std::string file;
    int folderFd = -1;
    if (!ReachDatabaseFolder("root не открывает базу данных по такому пути. Сервер не запускается.", file, folderFd))
      return false;
    if (folderFd >= 0) ::close(folderFd);
  }
  if (!DatabaseWritable()) return false;

  bool started = false;
  for (int attempt = 0; attempt < kDatabaseAttempts && !started; ++attempt) {
    started = InitDatabase();
    if (!started) PauseBeforeDatabaseRetry();
  }
  if (!started) return false;

  SetLockTablesPurgeMode();
  if (!LoadStorageVolumes()) return false;
  VNoticeLibrary::ReadSettings();  // the area "Mail" is in the settings file from the first start on
  SetAdministratorPasswordFromSettings();
  WarnAboutOpenAdministrator();
  Show("Инициализация сервера завершена успешно.");
  return true;
}

void VDKServer::PauseBeforeDatabaseRetry() {
  uint32_t step = m_databaseRetryPauseMs / 10;
  for (int i = 0; i < 10; ++i) {
    // A stop request during start-up ends the pause (the next attempt still
    // runs, so a database that came up is not refused).
    if (!VSignals::StopRequested()) VSystemThread::SleepMs(step);
    VConsole::Write(".");
  }
  VConsole::WriteLine("");
}

bool VDKServer::InitDatabase() {
  DatabaseStartReporter reporter;
  VDBBootstrap bootstrap(m_objects.GetDatabase(), reporter, VPaths::ProgramDirectory(), &m_databaseReady);
  if (!bootstrap.InitDatabase()) return false;
  // Rows written before the folded search copies existed get theirs; the
  // searches would miss those left without.
  long filled = 0;
  const VStoreResult folded = m_objects.GetDocumentPlacement().FillFoldedCopies(filled);
  // Logged as every database failure is; the start goes on (the copies are
  // filled at the next start).
  folded.ReportTo(reporter, VLOG_HERE);
  return true;
}

void VDKServer::SizeCaches() {
  m_objects.GetMemoryCache().LoadSizes();
}

std::optional<bool> VDKServer::AdministratorPasswordIsEmpty() {
  // Read straight from the table, outside the user store's caches: a
  // database that is not there is the start-up's to report, not this check's.
  std::string password;
  int32_t form = 0;
  bool found = false;
  if (!VUsersDB::ReadPasswordRow(m_objects.GetDatabase(), VPrincipals::ADMINISTRATOR_USER, password, form, found) ||
      !found)
    return std::nullopt;
  password.resize(std::strlen(password.c_str()));
  return VStoredPassword::Matches("", TrimSpaces(password.data(), nullptr), form);
}

void VDKServer::SetAdministratorPasswordFromSettings() {
  // The built-in account's password is empty until one is given here; a
  // given one is stored in the modern form and then taken out of the
  // settings file, so the file does not keep it in the clear.
  VRegKey security(std::string(kServerRegistryRoot) + "Security");
  std::string given;
  security.GetCString(kAdministratorPasswordValue, given, "", 255);
  if (given.empty()) return;
  const std::optional<bool> open = AdministratorPasswordIsEmpty();
  if (!open) return;  // no archive to set it in: tried again at the next start
  if (!*open) {
    Show("Значение \"Administrator password\" не применено: у учетной записи \"Администратор\" уже есть пароль.");
  } else if (!m_objects.GetUsers().SetPassword(VPrincipals::ADMINISTRATOR_USER, given)) {
    Show("Пароль учетной записи \"Администратор\" из настроек не сохранен; он будет сохранен при следующем запуске.");
    return;
  } else {
    Show("Пароль учетной записи \"Администратор\" задан из настроек.");
  }
  security.SetString(kAdministratorPasswordValue, "");
}

void VDKServer::WarnAboutOpenAdministrator() {
  if (AdministratorPasswordIsEmpty().value_or(false)) {
    Show(
        "Внимание: у встроенной учетной записи \"Администратор\" пустой пароль. Любой может войти в архив "
        "как администратор: задайте пароль.");
    Show("Пароль задается значением \"Administrator password\" области \"Security\" файла настроек.");
  }
}

void VDKServer::SetLockTablesPurgeMode() {
  m_objects.GetLockTables().SetPurgeMode();
}

namespace {

// The key of the configured volume whose "Volume path" is `path`
// ("Volumes\VOLUMExx"); "" when none is. Read without writing anything.
std::string StorageVolumeKeyOf(const std::string& path) {
  for (int n = 1; n <= VFileAllocator::kConfiguredVolumes; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "Volumes\\VOLUME%02d", n);
    std::string data;
    uint32_t kind = 0;
    if (!VRegistryStore::Instance().QueryValue(std::string(kServerRegistryRoot) + name, "Volume path", data, kind) ||
        kind != REGTYPE_SZ)
      continue;
    data.resize(std::strlen(data.c_str()));
    if (data == path) return name;
  }
  return "";
}

// Whether the key `key` sets `value` to a number other than 0. Read without
// writing: such a value is there only when the operator put it.
bool OperatorSetsFlag(const std::string& key, const char* value) {
  std::string data;
  uint32_t kind = 0;
  if (key.empty() ||
      !VRegistryStore::Instance().QueryValue(std::string(kServerRegistryRoot) + key, value, data, kind) ||
      kind != REGTYPE_DWORD)
    return false;
  for (char c : data)
    if (c != '\0') return true;
  return false;
}

// Whether the volume key `key` sets "Start without".
bool StorageVolumeStartsWithout(const std::string& key) {
  return OperatorSetsFlag(key, "Start without");
}

// The value that lets this archive take a storage folder another archive's
// identity file names, sharing it with that archive.
constexpr const char* kShareStorageValue = "Share storage folders";

}  // namespace

std::string VDKServer::StorageRemedy(const std::string& volumePath, const std::string& setting, std::string remedy) {
  if (remedy.empty())
    remedy = " Сервер не запускается: подключите том этой папки или исправьте значение \"" + setting + "\".";
  if (volumePath.empty()) return remedy;
  const std::string key = StorageVolumeKeyOf(volumePath);
  if (!key.empty())
    remedy += " Чтобы запустить сервер без этого тома (его документы будут недоступны), задайте значение \"Start "
              "without\"=dword:00000001 в ключе " + key + ".";
  return remedy;
}

bool VDKServer::StartsWithoutVolume(const std::string& volumePath, const std::string& root) {
  if (volumePath.empty()) return false;
  const std::string key = StorageVolumeKeyOf(volumePath);
  if (!StorageVolumeStartsWithout(key)) return false;
  m_volumesLeftOut.push_back(volumePath);
  Show("Том \"" + volumePath + "\" (" + key + ") не подключен: его папка " + root +
       " не принята, а значение \"Start without\" равно 1. Документы, хранимые на нем, недоступны.");
  HandleEvent(VLogRecord(LOG_ERROR, ("Том \"" + volumePath + "\" не подключен: значение \"Start without\" равно 1.").c_str(),
                         static_cast<uint32_t>(ERR_ARCHIVE_FOLDER), root.c_str()));
  return true;
}

void VDKServer::ReportStorage(const std::string& text, const std::string& detail, const VStoreResult& cause,
                              int32_t code) {
  Show(text);
  // The driver's message is in no line of ours: the failure gets the record
  // every database failure gets, with the place that caught it.
  cause.ReportTo(*this, cause.Source(), cause.Line());
  HandleEvent(VLogRecord(LOG_ERROR, text.c_str(), static_cast<uint32_t>(code), detail.c_str()));
}

bool VDKServer::MissingFolderHoldsFiles(const std::string& volumePath, const std::string& folder,
                                        const std::string& setting, bool marked) {
  bool has = true;
  const VStoreResult asked = m_objects.GetDocumentVersions().HasStoredFilesOn(volumePath, has);
  if (asked.IsOk() && !has && !marked) return false;
  if (asked.IsOk() && StartsWithoutVolume(volumePath, folder)) return false;
  // A database that cannot tell counts as one that names files there.
  const std::string cause = !asked.IsOk() ? "база данных не ответила, есть ли в ней файлы архива"
                            : has         ? "в архиве есть хранимые в ней файлы"
                                          : "архив отметил ее своим идентификатором";
  ReportStorage("Папка хранилища " + folder + " не найдена, а " + cause + "." + StorageRemedy(volumePath, setting),
                asked.IsOk() ? "" : asked.Detail(), asked);
  return true;
}

bool VDKServer::AcceptStorageRoot(VArchiveRoots& roots, const std::string& identity, const std::string& volumePath,
                                  const std::string& root, const std::string& setting, bool marked,
                                  std::vector<CheckedRoot>& accepted) {
  using Verdict = VArchiveRoots::Verdict;
  VArchiveRoots::Finding found;
  const VStoreResult asked = roots.Check(identity, volumePath, root, marked, found);
  const std::string count = std::to_string(found.sampled);
  std::string refusal, detail, remedy;
  switch (found.verdict) {
    case Verdict::kOwn:
    case Verdict::kNew:
    case Verdict::kAdopted:
      accepted.push_back(CheckedRoot{volumePath, root, found, marked, ""});
      return true;
    case Verdict::kEmpty:
      // An unmounted volume's mount point looks so.
      refusal = "Папка хранилища " + root + " не содержит файлов архива: в ней нет ни идентификатора архива (" +
                VStorageRootIdentity::kFileName + "), ни одного из " + count +
                " проверенных файлов, хранимых в ней по данным архива.";
      break;
    case Verdict::kForeign:
      // A new archive's folder, or a new volume's, that another archive
      // filled: shared only when the operator says so, since the other
      // archive's cleaner and this one's would then both work there.
      if (OperatorSetsFlag("General", kShareStorageValue)) {
        accepted.push_back(CheckedRoot{volumePath, root, found, marked, ""});
        return true;
      }
      refusal = "Папка хранилища " + root + " принадлежит другому архиву (" + VStorageRootIdentity::kFileName +
                " называет другой архив), а файлов этого архива в ней нет.";
      remedy = " Сервер не запускается: укажите этому архиву свою папку в значении \"" + setting +
               "\" или, если эту папку должны делить два архива, задайте значение \"" + kShareStorageValue +
               "\"=dword:00000001 в области General.";
      break;
    case Verdict::kOther:
      // The files its rows name there are elsewhere: the folder of another
      // archive is mounted or set in their place.
      refusal = "Папка хранилища " + root + " принадлежит другому архиву (" + VStorageRootIdentity::kFileName +
                " называет другой архив) и не содержит ни одного из " + count +
                " проверенных файлов, хранимых в ней по данным архива.";
      break;
    case Verdict::kLost:
      // Unmounted (its mount point), replaced or emptied: files stored into
      // it now would vanish from view, or mix with another archive's.
      refusal = "Папка хранилища " + root + " отмечена идентификатором этого архива, но его в ней нет (" +
                VStorageRootIdentity::kFileName +
                (found.others ? " называет другой архив" : " отсутствует") +
                "): том не подключен, заменен или очищен.";
      break;
    case Verdict::kUnreadable:
      detail = found.why;
      if (found.denied) {
        // Not a volume to mount but a folder whose owner is another account.
        const std::string account = VSystemUsers::NameOf(geteuid());
        refusal = "Идентификатор архива в папке хранилища " + root + " не прочитан (" + found.why +
                  "): у учетной записи сервера " + account + " нет прав на эту папку.";
        remedy = " Сервер не запускается: передайте папку учетной записи сервера (chown -R " + account + ": " + root +
                 ") или исправьте значение \"" + setting + "\".";
        break;
      }
      refusal = "Идентификатор архива в папке хранилища " + root + " не прочитан (" + found.why + ").";
      break;
    case Verdict::kNoAnswer:
    default:
      ReportStorage("Папка хранилища " + root +
                        " не проверена: база данных не ответила, какие файлы архива хранятся в ней. Сервер не "
                        "запускается.",
                    asked.Detail(), asked);
      return false;
  }
  if (StartsWithoutVolume(volumePath, root)) return false;
  ReportStorage(refusal + StorageRemedy(volumePath, setting, remedy), detail);
  m_storageRefused = true;
  return false;
}

void VDKServer::FollowMovedVolumes(VArchiveRoots& roots, const std::string& identity,
                                   const std::vector<std::string>& configuredRoots, std::vector<CheckedRoot>& accepted) {
  VDocumentVersions& versions = m_objects.GetDocumentVersions();
  const VStoragePaths& paths = m_objects.GetStoragePaths();
  std::vector<std::pair<std::string, long>> counts;
  const VStoreResult asked = versions.CountStoredFilesByVolume(counts);
  if (!asked.IsOk()) {
    ReportStorage("Не проверено, названы ли в архиве тома, которых нет в настройках: база данных не ответила.",
                  asked.Detail(), asked, ERR_DATABASE);
    return;
  }
  // The volume paths rows name that no configured volume answers to: a
  // volume moved to another path, or one taken out of the settings.
  const auto configured = [&](const std::string& volumePath) {
    // A share set in the settings but not mounted is a configured volume
    // too (said when the volumes were loaded).
    std::string root, why;
    if (!paths.VolumeRoot(volumePath, root, why)) return !StorageVolumeKeyOf(volumePath).empty();
    return std::find(configuredRoots.begin(), configuredRoots.end(), root) != configuredRoots.end();
  };
  std::vector<std::pair<std::string, long>> orphans;
  for (const auto& count : counts)
    if (!configured(count.first)) orphans.push_back(count);

  // A volume whose path no row names and that the archive has not marked
  // under it, holding most of the files the rows name under another path:
  // it was moved there, and its rows follow it, in one transaction. Every
  // such volume is compared with every such path, the best match first.
  // Its mark follows once the root carries the identity
  // (MarkStorageRoots): a start stopped in between finds the rows at the
  // new path and records the mark then.
  std::vector<VArchiveRoots::Candidate> candidates;
  std::vector<CheckedRoot*> candidateRoots;
  for (CheckedRoot& volume : accepted) {
    if (volume.volumePath.empty() || volume.marked || orphans.empty()) continue;
    bool named = true;
    if (!versions.HasStoredFilesOn(volume.volumePath, named).IsOk() || named) continue;
    candidates.push_back({volume.volumePath, volume.root});
    candidateRoots.push_back(&volume);
  }
  std::vector<std::string> orphanPaths;
  for (const auto& orphan : orphans) orphanPaths.push_back(orphan.first);
  std::vector<VArchiveRoots::Match> moved, partial;
  const VStoreResult matched = roots.MatchMoved(identity, candidates, orphanPaths, moved, partial);
  if (!matched.IsOk()) {
    ReportStorage("Не проверено, не перенесены ли тома на новые пути: база данных не ответила.", matched.Detail(),
                  matched, ERR_DATABASE);
    moved.clear();
    partial.clear();
  }
  for (const VArchiveRoots::Match& match : partial) {
    const CheckedRoot& volume = *candidateRoots[match.candidate];
    Show("Папка тома \"" + volume.volumePath + "\" (" + volume.root + ") содержит лишь " +
         std::to_string(match.found.present) + " из " + std::to_string(match.found.sampled) +
         " проверенных файлов тома \"" + match.from + "\": том не считается перенесенным в нее.");
  }
  for (const VArchiveRoots::Match& match : moved) {
    CheckedRoot& volume = *candidateRoots[match.candidate];
    const auto orphan = std::find_if(orphans.begin(), orphans.end(),
                                     [&match](const auto& one) { return one.first == match.from; });
    const VStoreResult stored = versions.MoveStoredFiles(match.from, volume.volumePath);
    if (!stored.IsOk()) {
      ReportStorage("Файлы тома \"" + match.from + "\" не перенесены на путь \"" + volume.volumePath +
                        "\": база данных не ответила; они будут перенесены при следующем запуске.",
                    stored.Detail(), stored, ERR_DATABASE);
      continue;
    }
    volume.movedFrom = match.from;
    Show("Том \"" + match.from + "\" найден по пути \"" + volume.volumePath + "\" (" + volume.root +
         "): его файлы (" + std::to_string(orphan->second) + ") читаются по новому пути.");
    orphans.erase(orphan);
  }
  for (const auto& [volumePath, files] : orphans) {
    if (std::find(m_volumesLeftOut.begin(), m_volumesLeftOut.end(), volumePath) != m_volumesLeftOut.end()) continue;
    ReportStorage("В архиве есть файлы на томе \"" + volumePath + "\", которого нет в настройках (\"Volume path\"): " +
                      std::to_string(files) +
                      "; их документы недоступны. Если том перенесен, укажите его новый путь в \"Volume path\".",
                  volumePath);
  }
}

void VDKServer::MarkStorageRoots(std::string& identity, bool known, const std::vector<CheckedRoot>& accepted) {
  VArchiveIdentity archive(m_objects.GetDatabase());
  if (!known) {
    const VStoreResult kept = archive.Keep(identity);
    if (!kept.IsOk()) {
      // The roots stay as an older server left them; the next start decides
      // them again.
      ReportStorage(
          "Идентификатор архива не сохранен в базе данных; папки хранилища будут отмечены при следующем запуске.",
          kept.Detail(), kept, ERR_DATABASE);
      return;
    }
  }
  for (const CheckedRoot& root : accepted) {
    if (root.found.verdict != VArchiveRoots::Verdict::kOwn) {
      std::string why;
      if (!VStorageRootIdentity::Add(root.root, identity, why)) {
        ReportStorage("Идентификатор архива не записан в папку хранилища " + root.root + " (" + why +
                          "); он будет записан при следующем запуске.",
                      why);
        continue;
      }
      if (root.found.verdict == VArchiveRoots::Verdict::kAdopted)
        Show("Папка хранилища " + root.root + " принята как папка архива (найдено файлов архива: " +
             std::to_string(root.found.present) + " из " + std::to_string(root.found.sampled) +
             " проверенных); в нее записан идентификатор архива.");
      else if (root.found.others)
        Show("Папка хранилища " + root.root +
             " используется и другим архивом; в нее добавлен идентификатор этого архива.");
    }
    if (root.marked) continue;
    // Recorded once the file names the archive: a root is never recorded
    // without its mark.
    const VStoreResult recorded = root.movedFrom.empty() ? archive.RecordMarkedRoot(root.volumePath)
                                                         : archive.MoveMarkedRoot(root.movedFrom, root.volumePath);
    if (!recorded.IsOk())
      ReportStorage("Отметка папки хранилища " + root.root +
                        " не сохранена в базе данных; она будет сохранена при следующем запуске.",
                    recorded.Detail(), recorded, ERR_DATABASE);
  }
}

bool VDKServer::LoadStorageVolumes() {
  const std::string& mainFolder = m_settings.GetStorageFolder();
  VStoragePaths& paths = m_objects.GetStoragePaths();
  paths.SetFolders(m_settings.GetServerDirectory(), mainFolder);
  m_volumesLeftOut.clear();
  m_storageRefused = false;
  std::string identity;
  bool known = false;
  VArchiveIdentity archive(m_objects.GetDatabase());
  const VStoreResult read = archive.Read(identity, known);
  std::vector<std::string> marked;
  const VStoreResult readMarks = read.IsOk() ? archive.ReadMarkedRoots(marked) : read;
  if (!readMarks.IsOk()) {
    ReportStorage("Папки хранилища не проверены: база данных не ответила, каков идентификатор архива. Сервер не "
                  "запускается.",
                  readMarks.Detail(), readMarks);
    return false;
  }
  // A new archive, or one made before identities were kept: its roots are
  // decided by its rows, and the identity is stored once they all pass.
  if (!known) identity = VArchiveIdentity::Make();
  const auto isMarked = [&marked](const std::string& volumePath) {
    return std::find(marked.begin(), marked.end(), volumePath) != marked.end();
  };

  // Every root is decided before anything is written to any: a start that
  // is refused leaves the folders, and the archive's identity, as they were.
  VArchiveRoots roots(m_objects.GetDocumentVersions(), paths);
  std::vector<CheckedRoot> accepted;
  const bool mainThere = VPaths::IsDirectory(mainFolder);
  if (!mainThere) {
    if (MissingFolderHoldsFiles("", mainFolder, "Docbase", isMarked(""))) return false;
  } else if (!AcceptStorageRoot(roots, identity, "", mainFolder, "Docbase", isMarked(""), accepted)) {
    return false;
  }
  VFileAllocator& allocator = m_objects.GetFileAllocator();
  using Decision = VFileAllocator::RootDecision;
  // Once one root is refused, no other is tested (written to) either, and
  // nothing is said of the volumes as if the server went on.
  const bool loaded = allocator.LoadVolumes(
      std::string(kServerRegistryRoot) + "Volumes", [this](const std::string& line) { Show(line); },
      [&](const VStorageVolume& volume, bool present) {
        if (!present)
          return MissingFolderHoldsFiles(volume.path, volume.root, "Volume path", isMarked(volume.path))
                     ? Decision::kStop
                     : Decision::kGoOn;
        if (AcceptStorageRoot(roots, identity, volume.path, volume.root, "Volume path", isMarked(volume.path),
                              accepted))
          return Decision::kGoOn;
        return m_storageRefused ? Decision::kStop : Decision::kLeaveOut;
      });
  if (!loaded) return false;
  if (!mainThere) {
    // A new archive's folder, which no row names a file in.
    if (m_settings.MakeStorageFolder()) accepted.push_back(CheckedRoot{"", mainFolder, {}, false, ""});
    // One that cannot be made is reported; the volumes may serve.
  }
  allocator.SetMainPath(mainFolder);
  // A volume left out is none of the roots a row may be read from: another
  // folder in its place is never opened.
  std::vector<std::string> readable;
  for (const std::string& root : allocator.ConfiguredRoots()) {
    bool leftOut = false;
    for (const std::string& volumePath : m_volumesLeftOut) {
      std::string leftRoot, why;
      leftOut = leftOut || (paths.VolumeRoot(volumePath, leftRoot, why) && leftRoot == root);
    }
    if (!leftOut) readable.push_back(root);
  }
  FollowMovedVolumes(roots, identity, allocator.ConfiguredRoots(), accepted);
  MarkStorageRoots(identity, known, accepted);
  paths.SetVolumeRoots(readable);
  allocator.SetOwnerTag(VUncommittedFiles::TagOf(identity));
  RetireUnfinishedFiles(identity, accepted);
  return true;
}

void VDKServer::RetireUnfinishedFiles(const std::string& identity, const std::vector<CheckedRoot>& accepted) {
  VFileAllocator& allocator = m_objects.GetFileAllocator();
  const std::string tag = VUncommittedFiles::TagOf(identity);
  const std::string& suffix = allocator.PendingSuffix();
  // In a root shared with another archive only what carries this archive's
  // tag is its own; where another archive's identity begins with the same
  // tag (or the identity file is not read), nothing there is.
  std::vector<std::string> shared, untouchable;
  for (const CheckedRoot& root : accepted) {
    if (!root.found.others) continue;
    shared.push_back(root.volumePath);
    std::vector<std::string> identities;
    std::string why;
    bool alone = !tag.empty() && VStorageRootIdentity::Read(root.root, identities, why) ==
                                     VStorageRootIdentity::State::kRead;
    for (const std::string& other : identities)
      alone = alone && (other == identity || VUncommittedFiles::TagOf(other) != tag);
    if (!alone) untouchable.push_back(root.volumePath);
  }
  const auto listed = [](const std::vector<std::string>& list, const std::string& volumePath) {
    return std::find(list.begin(), list.end(), volumePath) != list.end();
  };

  // Whole files moved to their names whose rows never committed: retired,
  // so they go after the keep time as every file no row names.
  VUncommittedFiles::Leftovers done;
  const VStoreResult decided = VUncommittedFiles::RetireLeftovers(
      m_objects.GetDatabase(), m_objects.GetStoragePaths(), VClock::NowSeconds(),
      [&](const std::string& volumePath) { return !listed(untouchable, volumePath); }, done);
  if (!decided.IsOk())
    ReportStorage("Не проверено, остались ли целые файлы прерванных загрузок: база данных не ответила.",
                  decided.Detail(), decided, ERR_DATABASE);
  if (done.retired > 0)
    Show("Целые файлы прерванных загрузок, которых нет в архиве, будут удалены по истечении \"Deleted file keep "
         "hours\": " + std::to_string(done.retired) + ".");

  // An upload killed with the server left its file under the temporary
  // name; a file a row names stays, whatever its name.
  VDocumentVersions& versions = m_objects.GetDocumentVersions();
  const auto rowNames = [&versions](const std::string& volumePath, const std::string& storedPath) {
    bool named = true;
    // A file whose rows cannot be read stays.
    return !versions.IsStoredFileNamed(volumePath, storedPath, named).IsOk() || named;
  };
  const auto keepsTemporary = [&](const std::string& volumePath, const std::string& storedPath) {
    if (listed(untouchable, volumePath)) return true;
    if (listed(shared, volumePath) && !storedPath.ends_with(suffix)) return true;
    return rowNames(volumePath, storedPath);
  };
  const size_t leftovers =
      done.temporary + static_cast<size_t>(allocator.RemoveLeftovers(VFileAllocator::kPendingSuffix, keepsTemporary));
  if (leftovers > 0) Show("Удалены недописанные файлы прерванных загрузок: " + std::to_string(leftovers) + ".");
  // So did a text companion's writer: its temporary, beside the stored
  // file whose companion it was to be. No writer runs yet. In a shared
  // root, whose companions this archive cannot tell, every one stays.
  const auto keepsCompanion = [&](const std::string& volumePath, const std::string& storedPath) {
    return listed(shared, volumePath) || rowNames(volumePath, storedPath);
  };
  const int companions = allocator.RemoveLeftovers(VStoredText::IsUnfinishedCompanion, keepsCompanion);
  if (companions > 0)
    Show("Удалены недописанные файлы текста прерванного извлечения: " + std::to_string(companions) + ".");
}

void VDKServer::PrepareTempFolder() {
  const std::string folder = VPaths::Join(VPaths::ProgramDirectory(), kTempFolderName);
  int removed = 0;
  if (!VTempFileOps::UseFolder(folder, removed)) {
    Show("Временная папка сервера " + folder + " не создана: копии файлов делаются в системной временной папке.");
    return;
  }
  m_ownTempFolder = true;
  if (VSystemUsers::IsSuperUser()) LetHelpersPass(folder);
  // A server killed during a recognition or an extraction left its copies.
  if (removed > 0) Show("Удалены временные копии файлов прерванной работы: " + std::to_string(removed) + ".");
}

std::string VDKServer::ArchiveIdentity() {
  // The database the start connected to (its values are in the settings by
  // now): the file, or the data source.
  VRegKey sql(std::string(kServerRegistryRoot) + "SQL");
  bool useDsn = false;
  sql.GetBool("Use ODBC DSN", useDsn, false);
  std::string source;
  sql.GetCString("DB source name", source, "main.mdb", 260);
  return (useDsn ? "ODBC data source " : "Database file ") + source;
}

VControllableThread* VDKServer::CreateWorker(VServerWorker which, const std::string& keyPath) {
  switch (which) {
    case VServerWorker::IPDispatcher:
      return new VIPConnectionDispatcher(keyPath, *this);
    case VServerWorker::PipeDispatcher:
      return new VPipeConnectionDispatcher(keyPath, *this);
    case VServerWorker::Indexator:
      return new VDocumentIndexator(
          keyPath, VDocumentIndexator::Services{m_objects.GetIndexingQueue(),
                                                m_objects.GetFullTextIndex(),
                                                m_objects.GetTextExtractor(),
                                                m_objects.GetExtractionHelpers(),
                                                m_objects.GetLockTables(),
                                                m_settings,
                                                [this] { return IsRunning() != 0; },
                                                std::make_unique<VVolumeFileLocator>(m_objects.GetDocumentVersions(),
                                                                                     m_objects.GetStoragePaths()),
                                                {},
                                                ArchiveIdentity()});
    case VServerWorker::Recognizer:
      return new VDocumentRecognizer(
          keyPath, VDocumentRecognizer::Services{
                       m_objects.GetImageRecognition(), m_objects.GetDocumentRecords(), m_objects.GetDocumentVersions(),
                       m_objects.GetDocumentPlacement(), m_objects.GetFolderRecords(), m_objects.GetFileAllocator(),
                       m_objects.GetLockTables(), m_objects.GetMemoryCache(), m_objects.GetIndexingQueue(), m_settings,
                       m_objects.GetRecognizerWakeEvent(), [this] { return IsRunning() != 0; }});
    case VServerWorker::TrashCleaner:
      return new VTrashCleaner(keyPath, VTrashCleaner::Services{m_objects.GetFolders(), m_objects.GetFolderRecords(),
                                                                m_objects.GetDocumentPlacement(),
                                                                m_objects.GetMemoryCache()});
    case VServerWorker::Watchdog:
      return new VSMPManager(keyPath);
    default:
      return nullptr;  // built by their own subsystems
  }
}

void VDKServer::SetWakeEvents() {
  m_objects.GetIndexatorWakeEvent().Set();
  m_objects.GetRecognizerWakeEvent().Set();
}

void VDKServer::DisconnectFullTextIndex() {
  m_objects.GetFullTextIndex().Disconnect();
}

bool VDKServer::IsRecognitionEngineLoaded() {
  return m_objects.GetImageRecognition().IsStarted();
}

bool VDKServer::UnloadRecognitionEngine() {
  return m_objects.GetImageRecognition().ShutDown();
}

void VDKServer::StartWorker(VServerWorker which, const char* area, VThreadPriority priority) {
  VControllableThread* worker = CreateWorker(which, std::string(kServerRegistryRoot) + area);
  if (worker == nullptr) return;
  // Counted before it starts, so that its report always finds it counted.
  const bool dispatcher = dynamic_cast<VConnectionDispatcher*>(worker) != nullptr;
  if (dispatcher) ++m_dispatchersStarted;
  if (!worker->Start(priority)) {
    delete worker;
    if (dispatcher) ReportDispatcherState(false);
  }
}

void VDKServer::ReportDispatcherState(bool serving) {
  if (serving) ++m_dispatchersServing;
  ++m_dispatchersReported;
  VSignals::Wake();  // the main loop decides at once
}

bool VDKServer::ServesNobody() {
  if (m_servesNobodyHandled || m_dispatchersStarted.load() == 0) return false;
  if (m_dispatchersReported.load() < m_dispatchersStarted.load() || m_dispatchersServing.load() > 0) return false;
  m_servesNobodyHandled = true;
  return true;
}

void VDKServer::Run() {
  StartWorker(VServerWorker::IPDispatcher, "IP", VThreadPriority::Normal);
  StartWorker(VServerWorker::PipeDispatcher, "PIPE", VThreadPriority::Normal);
  if (IsDatabaseReady()) {
    StartWorker(VServerWorker::Indexator, "Full Text Indexing", VThreadPriority::Lowest);
    StartWorker(VServerWorker::Recognizer, "Recognizer", VThreadPriority::Lowest);
    SetWakeEvents();
    StartWorker(VServerWorker::TrashCleaner, "TrashCleaner", VThreadPriority::Lowest);
  }
  StartWorker(VServerWorker::Watchdog, "SMP", VThreadPriority::Lowest);

  if (m_consoleMode) VConsole::EnableKeys();
  while (IsRunning()) {
    if (ServesNobody()) {
      const char text[] =
          "Сервер не обслуживает клиентов: не открыты ни порт TCP/IP, ни канал. Сервер останавливается.";
      Show(text);
      HandleEvent(VLogRecord(LOG_ERROR, text, ERR_NETWORK));
      SetExitCode(1);
      RequestStop();
      continue;
    }
    if (VSignals::StopRequested() && !m_stopSignalHandled) {
      // SIGTERM / SIGINT: the same as the service manager's stop request.
      m_stopSignalHandled = true;
      ControlHandler(SERVICE_CONTROL_STOP);
      continue;
    }
    int key = VConsole::WaitKey(1000, VSignals::WakeFd());
    VSignals::Drain();
    if (key >= 0 && m_consoleMode) HandleConsoleKey(key);
  }
  VConsole::RestoreTerminal();
  OnShutdown();
}

const VCommandEntry* VDKServer::FindCommand(int32_t code) {
  return VCommandTable::Find(code);
}

void VDKServer::HandleConsoleKey(int key) {
  m_console.HandleKey(key);
}

void VDKServer::RequestStop() {
  SetRunning(0);
  m_threads.StopAll();
  VSignals::Wake();
}

void VDKServer::OnShutdown() {
  std::scoped_lock lock(m_shutdownMutex);
  Show("Сервер Dokara подготавливается к завершению работы");
  SetRunning(0);
  m_threads.StopAll();
  uint32_t delay = 2000;
  GetDWORD("Shutdown delay", delay, 2000);
  // Under systemd the stop may last the delay and the wait for the workers:
  // the manager is told so, rather than killing the server at its default.
  const uint64_t stopLimitUs = (uint64_t{delay} + m_workerEndLimitMs + 10000) * 1000;
  VServiceManager::Notify("EXTEND_TIMEOUT_USEC=" + std::to_string(stopLimitUs));
  // Four waits of a fifth of the delay; done as soon as no worker is left.
  bool left = false;
  for (int i = 0; i < 4 && !left; ++i) left = WaitForWorkersToEnd(delay / 5);
  // The workers still there are asked to end now: a session's transport is
  // shut, so a blocked read or write returns, and every wait is woken.
  if (!left) m_threads.TerminateAll();
  // Whether they left or were asked to, nothing that they may use is stopped
  // or destroyed until their threads have returned.
  if (!WaitForWorkerThreads(m_workerEndLimitMs)) {
    ReportWorkersLeftRunning();
    return;
  }
  if (!left || m_enginesStopRequested.load()) StopEngines();
}

bool VDKServer::WaitForWorkersToEnd(uint32_t ms) {
  return m_threads.WaitUntilEmpty(ms);
}

bool VDKServer::WaitForWorkerThreads(uint32_t ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  if (!m_threads.WaitUntilEmpty(ms)) return false;
  // A thread leaves the registry before its object is destroyed.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  return VSystemThread::WaitForDetachedThreads(static_cast<uint32_t>(std::max<int64_t>(left.count(), 0)));
}

bool VDKServer::AllWorkersEnded() {
  return m_threads.GetCount() == 0 && VSystemThread::WaitForDetachedThreads(0);
}

void VDKServer::ReportWorkersLeftRunning() {
  m_threads.ForEach([this](VControllableThread& thread) {
    const std::string text = "Поток " + thread.GetName() + " не завершил работу:" + thread.GetStatusText();
    Show(text);
    HandleEvent(VLogRecord(LOG_ERROR, text.c_str(), ERR_INTERNAL));
  });
  const std::string text = "Потоки не завершились за " + std::to_string((m_workerEndLimitMs + 999) / 1000) +
                           " с после остановки. Сервер Dokara завершает работу, не дождавшись их.";
  Show(text);
  HandleEvent(VLogRecord(LOG_ERROR, text.c_str(), ERR_INTERNAL));
  if (GetExitCode() == 0) SetExitCode(1);
}

void VDKServer::OnStop() {
  // The engines serve the workers: a stop request that comes while any runs
  // (the service manager's, before the workers are asked to end) leaves them
  // to the end of the shutdown, once every worker has ended.
  if (m_threads.GetCount() > 0) {
    m_enginesStopRequested = true;
    return;
  }
  StopEngines();
}

void VDKServer::StopEngines() {
  // A stop request asks for these steps and the shutdown may ask again: they
  // run, and are announced, once.
  if (m_enginesStopped.exchange(true)) return;
  try {
    Show("Остановка службы полнотекстового индексирования.");
    DisconnectFullTextIndex();
    // Only an engine that runs is announced as stopping.
    if (IsRecognitionEngineLoaded()) {
      Show("Остановка службы распознавания.");
      if (!UnloadRecognitionEngine()) {
        HandleEvent(VLogRecord(LOG_EXCEPTION, "Error while unloading ABBYY FineReader Engine", ERR_INTERNAL, "", VLOG_HERE));
      }
    }
  } catch (...) {
  }
}

void VDKServer::OnInstalled() {
  ReportEvent(EVENTLOG_INFORMATION, 100, {GetServiceName()});
}

VDKServer::DocumentCacheCounts VDKServer::GetDocumentCacheCounts() {
  VServerMemoryCache& cache = m_objects.GetMemoryCache();
  DocumentCacheCounts counts;
  counts.documentValid = cache.m_documentInfoCache.GetValidCount();
  counts.documentCapacity = cache.m_documentInfoCache.GetMaxSize();
  counts.versionValid = cache.m_documentVersionCache.GetValidCount();
  counts.versionCapacity = cache.m_documentVersionCache.GetMaxSize();
  counts.hits = cache.m_documentInfoCache.GetHitCount();
  counts.lookups = cache.m_documentInfoCache.GetLookupCount();
  return counts;
}

void VDKServer::CollectStatistics(VServerTrafficInfo& info) {
  info.SessionCount = 0;
  info.BytesReceived = 0;
  info.BytesSent = 0;
  info.SqlStatements = 0;
  info.Commands = 0;
  try {
    m_threads.ForEach([&info](VControllableThread& thread) {
      auto* session = dynamic_cast<VUserThread*>(&thread);
      if (session == nullptr) return;
      ++info.SessionCount;
      VNetIO* transport = session->GetTransport();
      if (transport == nullptr || !transport->IsOpen()) return;
      info.BytesReceived += transport->GetBytesReceived();
      info.BytesSent += transport->GetBytesSent();
      info.Commands += session->GetCommandCount();
    });
  } catch (...) {
    // What the walk gathered stays; the rest is filled in all the same.
  }
  info.SqlStatements = static_cast<int32_t>(g_SqlStatementCount.load());
  info.BytesReceived += GetEndedSessionBytesReceived();
  info.BytesSent += GetEndedSessionBytesSent();

  const DocumentCacheCounts cache = GetDocumentCacheCounts();
  if (cache.documentCapacity > 0) {
    info.DocumentCacheFill = Percent(static_cast<uint64_t>(cache.documentValid) + cache.versionValid,
                                     static_cast<uint64_t>(cache.documentCapacity) + cache.versionCapacity);
  } else {
    info.DocumentCacheFill = 0;
  }
  info.DocumentCacheHitRate = Percent(cache.hits, cache.lookups);
  VDB& db = m_objects.GetDatabase();
  info.BusyConnections = db.GetConnectionCount() == 0 ? 0 : static_cast<int32_t>(db.GetBusyConnectionCount());
}

void VDKServer::AddEndedSessionTraffic(uint64_t received, uint64_t sent) {
  m_endedBytesReceived += received;
  m_endedBytesSent += sent;
}
