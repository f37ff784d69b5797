#pragma once
// The general and database settings that many parts consult, loaded once at
// start from the areas "General" and "SQL", and a few run-time figures the
// statistics commands read. A member of the server object, which hands it to
// the sessions and dispatchers.
//
// Thread rules: Load runs during start-up before any worker exists; the
// settings are read without locks afterwards. The processed-requests count is
// atomic and the additional status text has its own lock, since workers
// change them while statistics read them.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "base/VEventHandler.h"

class VServerInfo : public VEventHandler {
 public:
  static constexpr size_t kPathSize = 260;

  VServerInfo() = default;
  VServerInfo(const VServerInfo&) = delete;
  VServerInfo& operator=(const VServerInfo&) = delete;

  // The server directory becomes the folder of `programPath` (cut to 259
  // characters, ending in '/'); returns true.
  bool SetModulePath(const std::string& programPath);
  // Reads the settings and makes the storage folder absolute; false when
  // anything fails on the way. The folder is not created here: whether a
  // missing one may be made new is for the start-up to judge once the
  // database can tell whether files are stored there (an unmounted volume
  // looks like a missing folder).
  bool Load();
  // Creates the storage folder (one level) when it is missing; false, reported
  // as error 110, when it cannot be created.
  bool MakeStorageFolder();

  const char* GetServerDirectory() const { return m_serverDirectory; }
  const std::string& GetServerName() const { return m_serverName; }
  int32_t GetKeywordCount() const { return m_keywordCount; }
  int32_t GetAnnotationLength() const { return m_annotationLength; }
  // Absolute, ending in '/'.
  const std::string& GetStorageFolder() const { return m_storageFolder; }
  int32_t GetStopRequest() const { return m_stopRequest; }
  bool IsChargingEnabled() const { return m_chargingEnabled; }
  uint32_t GetDiskFreeSpaceLimit() const { return m_diskFreeSpaceLimit; }
  uint32_t GetTimeInterval() const { return m_timeInterval; }
  uint32_t GetFileSendBlockSize() const { return m_fileSendBlockSize; }
  uint32_t GetBackgroundSleep() const { return m_backgroundSleep; }
  const std::string& GetDatabaseType() const { return m_databaseType; }
  bool IsDataSourceMode() const { return m_dataSourceMode; }
  uint32_t GetMaxOnlineUsers() const { return m_maxOnlineUsers; }
  uint32_t GetMaxOnlineUsersPerHost() const { return m_maxOnlineUsersPerHost; }
  // "Handshake timeout": seconds a new connection has to complete its
  // handshake (0 is taken as the default).
  static constexpr uint32_t kDefaultHandshakeTimeout = 10;
  uint32_t GetHandshakeTimeout() const { return m_handshakeTimeout; }
  // "Send timeout": seconds a reply may wait for a client that does not
  // read before its session ends (0 is taken as the default).
  static constexpr uint32_t kDefaultSendTimeout = 60;
  uint32_t GetSendTimeout() const { return m_sendTimeout; }
  // "Command timeout": seconds a command, once its first byte has arrived,
  // may keep the server waiting for the rest of what the client sends (each
  // block of a transfer counts afresh); idle time between commands is not
  // limited. 0 is taken as the default.
  static constexpr uint32_t kDefaultCommandTimeout = 60;
  uint32_t GetCommandTimeout() const { return m_commandTimeout; }
  // "Upload timeout": seconds a file upload may take in all, from its
  // request to its last block, however its blocks trickle in (it holds its
  // document locked meanwhile); then the session ends and the partial file
  // goes. 0 is taken as the default, which a 1 GiB file meets at 300 KB/s;
  // more than a week is taken as a week.
  static constexpr uint32_t kDefaultUploadTimeout = 3600;
  static constexpr uint32_t kMaxUploadTimeout = 7 * 86400;
  uint32_t GetUploadTimeout() const { return m_uploadTimeout; }
  // Tests set it without a settings file.
  void SetUploadTimeout(uint32_t seconds) {
    m_uploadTimeout = seconds == 0 ? kDefaultUploadTimeout : std::min(seconds, kMaxUploadTimeout);
  }
  // "Login timeout": seconds a connection has, from its start, to log in;
  // a session not logged in by then ends. 0 is taken as the default.
  static constexpr uint32_t kDefaultLoginTimeout = 30;
  uint32_t GetLoginTimeout() const { return m_loginTimeout; }
  // Document file transfers: "File send block size" (downloads; 0 or more
  // than the largest block is taken as the default), "Max file block size"
  // (the largest block a client may send or be sent) and "Max file size"
  // (the longest file a client may upload; the version row keeps a signed
  // 32-bit length).
  static constexpr uint32_t kDefaultFileSendBlockSize = 0x20000;
  static constexpr uint32_t kDefaultMaxFileBlockSize = 0x1000000;
  static constexpr uint32_t kDefaultMaxFileSize = 0x7FFFFFFF;
  uint32_t GetMaxFileBlockSize() const { return m_maxFileBlockSize; }
  uint32_t GetMaxFileSize() const { return m_maxFileSize; }
  // The download block size after the rules above.
  uint32_t GetEffectiveFileSendBlockSize() const {
    return m_fileSendBlockSize == 0 || m_fileSendBlockSize > m_maxFileBlockSize ? kDefaultFileSendBlockSize
                                                                                : m_fileSendBlockSize;
  }
  // Tests set the transfer limits without a settings file.
  void SetFileTransferLimits(uint32_t sendBlockSize, uint32_t maxBlockSize, uint32_t maxFileSize) {
    m_fileSendBlockSize = sendBlockSize;
    m_maxFileBlockSize = maxBlockSize;
    m_maxFileSize = maxFileSize;
  }

  // Load hands "DB type" to `listener` as soon as it is read (the server
  // passes it to the SQL layer: dialect and longest text literal). Set before
  // Load.
  void SetDatabaseTypeListener(std::function<void(const std::string&)> listener) {
    m_databaseTypeListener = std::move(listener);
  }

  // The stored file of the version the indexing thread took last (empty
  // until it takes one); the server statistics show it. Any thread.
  std::string GetAdditionalStatusText();
  void SetAdditionalStatusText(const std::string& text);
  int32_t GetProcessedRequests() const { return m_processedRequests.load(); }
  void CountProcessedRequest() { ++m_processedRequests; }

 private:
  // Hands "DB type" to the listener.
  void ApplyDatabaseType();

  char m_serverDirectory[kPathSize] = {};
  std::string m_serverName;
  int32_t m_keywordCount = 200;
  int32_t m_annotationLength = 500;
  std::string m_storageFolder;
  int32_t m_stopRequest = 0;
  bool m_chargingEnabled = false;
  int32_t m_defaultDocumentCost = 0;
  uint32_t m_diskFreeSpaceLimit = 20480;
  uint32_t m_timeInterval = 0;
  uint32_t m_fileSendBlockSize = 0;
  uint32_t m_backgroundSleep = 0;
  std::string m_databaseType;
  std::function<void(const std::string&)> m_databaseTypeListener;
  std::mutex m_statusMutex;
  std::string m_additionalStatusText;  // guarded by m_statusMutex
  std::atomic<int32_t> m_processedRequests{0};
  bool m_dataSourceMode = false;
  uint32_t m_maxOnlineUsers = 1000;
  uint32_t m_maxOnlineUsersPerHost = 10;
  uint32_t m_handshakeTimeout = kDefaultHandshakeTimeout;
  uint32_t m_sendTimeout = kDefaultSendTimeout;
  uint32_t m_commandTimeout = kDefaultCommandTimeout;
  uint32_t m_uploadTimeout = kDefaultUploadTimeout;
  uint32_t m_loginTimeout = kDefaultLoginTimeout;
  uint32_t m_maxFileBlockSize = kDefaultMaxFileBlockSize;
  uint32_t m_maxFileSize = kDefaultMaxFileSize;
};
