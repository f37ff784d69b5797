/*
 * Fills the server settings from the General and SQL keys, where each getter writes its default
 * back when the value is absent. Zeros and out-of-range values are then replaced, so later readers
 * never see them. The storage folder is resolved against the server directory, so SetModulePath,
 * and any database-type listener, must come before Load. Creating the folder is the separate
 * MakeStorageFolder step. The additional status text has its own mutex because statistics read it
 * while workers set it.
 */
#include "base/VServerInfo.h"

#include <cstring>

#include "base/ErrorCodes.h"
#include "platform/VPaths.h"
#include "base/VRegKey.h"

namespace {
const size_t kSettingSize = 260;  // texts hold at most 259 characters
}

bool VServerInfo::SetModulePath(const std::string& programPath) {
  std::string dir = VPaths::DirectoryOf(programPath);
  // The directory is cut to 259 bytes so its NUL still fits the 260-byte field.
  size_t n = dir.size() < kPathSize - 1 ? dir.size() : kPathSize - 1;
  std::memcpy(m_serverDirectory, dir.data(), n);
  m_serverDirectory[n] = '\0';
  return true;
}

bool VServerInfo::Load() {
  // Any exception from opening keys or reading values makes Load return false. Fields read before
  // the throw keep their new values.
  try {
    const std::string root = kServerRegistryRoot;
    VRegKey general(root + "General");
    VRegKey sql(root + "SQL");
    VRegKey fullText(root + "Full Text Indexing");  // only created here

    general.GetDWORD("Max online users count", m_maxOnlineUsers, 1000);
    general.GetDWORD("Max online users for connection", m_maxOnlineUsersPerHost, 10);
    general.GetDWORD("Handshake timeout", m_handshakeTimeout, kDefaultHandshakeTimeout);
    // A connection that never completes its handshake is never waited for
    // without end.
    if (m_handshakeTimeout == 0) m_handshakeTimeout = kDefaultHandshakeTimeout;
    general.GetDWORD("Send timeout", m_sendTimeout, kDefaultSendTimeout);
    // A client that stops reading never holds its session without end.
    if (m_sendTimeout == 0) m_sendTimeout = kDefaultSendTimeout;
    general.GetDWORD("Command timeout", m_commandTimeout, kDefaultCommandTimeout);
    if (m_commandTimeout == 0) m_commandTimeout = kDefaultCommandTimeout;
    uint32_t uploadTimeout = kDefaultUploadTimeout;
    general.GetDWORD("Upload timeout", uploadTimeout, kDefaultUploadTimeout);
    // The setter maps 0 to 3600 and caps larger values at 604800 seconds (7 × 86400).
    SetUploadTimeout(uploadTimeout);
    // A connection that never logs in cannot hold a session (and a place
    // under the thread cap) without end.
    general.GetDWORD("Login timeout", m_loginTimeout, kDefaultLoginTimeout);
    if (m_loginTimeout == 0) m_loginTimeout = kDefaultLoginTimeout;
    general.GetCString("Server name", m_serverName, "Dokara. Сервер.", kSettingSize);
    std::string docbase;
    general.GetCString("Docbase", docbase, "DOCBASE\\", kSettingSize);

    // A relative folder lies in the server directory.
    m_storageFolder = VPaths::MakeAbsolute(docbase, m_serverDirectory);
    // The trailing '/' lets callers append file names directly; an empty result becomes "/".
    if (m_storageFolder.empty() || m_storageFolder.back() != '/') m_storageFolder += '/';

    sql.GetCString("DB type", m_databaseType, "ACCESS", kSettingSize);
    // The listener receives the type straight after it is read, before the ODBC mode is read.
    ApplyDatabaseType();
    sql.GetBool("Use ODBC DSN", m_dataSourceMode, false);

    general.GetDWORD("Disk free space limit", m_diskFreeSpaceLimit, 20480);
    general.GetDWORD("Time interval", m_timeInterval, 300000);
    // The send block size is kept as stored; GetEffectiveFileSendBlockSize applies its rules when
    // it is read.
    general.GetDWORD("File send block size", m_fileSendBlockSize, kDefaultFileSendBlockSize);
    general.GetDWORD("Max file block size", m_maxFileBlockSize, kDefaultMaxFileBlockSize);
    general.GetDWORD("Max file size", m_maxFileSize, kDefaultMaxFileSize);
    if (m_maxFileBlockSize == 0) m_maxFileBlockSize = kDefaultMaxFileBlockSize;
    // A stored size above 0x7FFFFFFF is capped at 0x7FFFFFFF.
    if (m_maxFileSize > kDefaultMaxFileSize) m_maxFileSize = kDefaultMaxFileSize;
    general.GetDWORD("Background sleep", m_backgroundSleep, 100);
    return true;
  } catch (...) {
    return false;
  }
}

bool VServerInfo::MakeStorageFolder() {
  // An existing folder counts as success without any creation attempt.
  if (VPaths::IsDirectory(m_storageFolder) || VPaths::CreateDirectory(m_storageFolder)) return true;
  // The failure is logged as a critical record, with the folder as its detail and this source
  // position.
  HandleEvent(VLogRecord(LOG_CRITICAL, "Не могу создать каталог для хранения архива файлов.", ERR_ARCHIVE_FOLDER,
                         m_storageFolder.c_str(), VLOG_HERE));
  return false;
}

void VServerInfo::ApplyDatabaseType() {
  // Without a listener, the type is only stored.
  if (m_databaseTypeListener) m_databaseTypeListener(m_databaseType);
}

std::string VServerInfo::GetAdditionalStatusText() {
  std::scoped_lock lock(m_statusMutex);
  return m_additionalStatusText;
}

void VServerInfo::SetAdditionalStatusText(const std::string& text) {
  std::scoped_lock lock(m_statusMutex);
  m_additionalStatusText = text;
}
