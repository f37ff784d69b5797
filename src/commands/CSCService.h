#pragma once
// CSCService: the connection-test commands, served before and after a login
// alike and checking no right:
//   0 Ping          nothing            -> status 1
//   1 Echo          size N, N bytes    -> status 1, the same N bytes
//   2 DownloadTest  size N             -> status 1, N bytes
//   3 UploadTest    size N, N bytes    -> status 1 (and a protocol row once
//                                         the session has logged in)
// N is at most kMaxBlockSize; a larger N is refused with ERR_NETWORK before
// any of its bytes are read, and the session then ends, since the stream can
// no longer be followed.
//
// Thread rules: each handler runs on its session's thread.
#include <cstdint>

class VCommandContext;

class CSCService {
 public:
  static constexpr uint32_t kMaxBlockSize = 0x4000000;  // 64 MiB

  static void Ping(VCommandContext& ctx);
  static void Echo(VCommandContext& ctx);
  static void DownloadTest(VCommandContext& ctx);
  static void UploadTest(VCommandContext& ctx);

 private:
  // Reads N; refuses (ERR_NETWORK, the session ends) when it is too large.
  static uint32_t ReadBlockSize(VCommandContext& ctx);
};
