// Document file transfer over loopback: a 100 MiB file uploaded (command
// 212) and downloaded (command 203) through the real server program, over a
// plain and an encrypted connection, beside a bare socket copy of the same
// bytes in this process (one thread sends, one receives, one stream). The
// last lines give each transfer's rate as a ratio of its bare form's, with
// the goal beside it: a download beside the bare socket copy, an upload
// beside the bare copy whose receiver writes to the disk and flushes (an
// upload is on the disk before it is recorded, so the socket alone is out of
// its reach).
//
// Every round measures the bare copy and the four transfers again (a fresh
// document for each upload); the figures are the medians of the rounds
// (`bench_files [rounds]`, default 5). A second baseline, for reading the
// figures, moves the same bytes in the commands' blocks, each confirmed by
// the receiver with a 4-byte long as the commands do, and nothing else: the
// most a confirmed-block transfer can reach on this machine. A third writes
// the same bytes to a file beside the stored ones and flushes it: the most
// an upload, which is on the disk before it is recorded, can reach. A
// fourth is the bare copy with its receiver writing what arrives to a file
// on the same volume and flushing it at the end: the bare form of an
// upload (written behind as it arrives, as the server writes), beside
// which the uploads show how near they come to what the socket and the disk
// allow together.
//
// Needs the test support (configure with -DDKSRV_TESTS=ON as well); run from
// anywhere: the server is staged in the build folder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "LoadAverage.h"
#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "platform/VPaths.h"
#include "platform/VRegistryStore.h"
#include "support/DocumentFileClient.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"

namespace {

constexpr size_t kSize = 100u << 20;
constexpr uint32_t kUploadBlock = 1u << 20;
constexpr uint32_t kDownloadBlock = 0x20000;  // the server's default "File send block size"
constexpr double kGoalPlain = 0.50;
constexpr double kGoalEncrypted = 0.30;
// Uploads, of the bare copy written to the disk and flushed.
constexpr double kGoalUpload = 0.90;

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

bool RecvAll(int s, char* buffer, size_t n) {
  for (size_t got = 0; got < n;) {
    const ssize_t r = recv(s, buffer + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool SendAll(int s, const char* data, size_t n) {
  for (size_t sent = 0; sent < n;) {
    const ssize_t r = send(s, data + sent, n - sent, MSG_NOSIGNAL);
    if (r <= 0) return false;
    sent += static_cast<size_t>(r);
  }
  return true;
}

// A socket listening on a free loopback port, whose address goes to `addr`.
int ListenOnLoopback(sockaddr_in& addr) {
  const int listening = socket(AF_INET, SOCK_STREAM, 0);
  addr = sockaddr_in{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listening, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  getsockname(listening, reinterpret_cast<sockaddr*>(&addr), &length);
  listen(listening, 1);
  return listening;
}

// `data` through one loopback TCP connection (no delay on small writes, as
// the server's and the client's sockets). With `block` 0 as one stream;
// otherwise in blocks of that size, each answered by the receiver with a
// 4-byte long that the sender waits for.
double BareCopy(const std::string& data, uint32_t block) {
  sockaddr_in addr{};
  const int listening = ListenOnLoopback(addr);
  const int on = 1;
  std::vector<char> buffer(block != 0 ? block : kUploadBlock);
  std::fill(buffer.begin(), buffer.end(), 0);
  const auto start = std::chrono::steady_clock::now();
  std::thread receiver([&] {
    int c = accept(listening, nullptr, nullptr);
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    for (size_t got = 0; got < data.size();) {
      if (block == 0) {
        const ssize_t n = recv(c, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        continue;
      }
      const size_t n = std::min<size_t>(block, data.size() - got);
      const int32_t one = 1;
      if (!RecvAll(c, buffer.data(), n) || !SendAll(c, reinterpret_cast<const char*>(&one), 4)) break;
      got += n;
    }
    close(c);
  });
  int s = socket(AF_INET, SOCK_STREAM, 0);
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (block == 0) {
    SendAll(s, data.data(), data.size());
  } else {
    for (size_t sent = 0; sent < data.size();) {
      const size_t n = std::min<size_t>(block, data.size() - sent);
      int32_t confirmation = 0;
      if (!SendAll(s, data.data() + sent, n) || !RecvAll(s, reinterpret_cast<char*>(&confirmation), 4)) break;
      sent += n;
    }
  }
  close(s);
  receiver.join();
  close(listening);
  return Seconds(start);
}

// `data` through one loopback TCP connection as BareCopy streams it, the
// receiver writing what arrives to a new file in `folder`, handing each MiB
// to the disk as it goes and flushing the file at the end: the bare form of
// an upload, what the socket and the disk together allow one at most.
double BareCopyToDisk(const std::string& data, const std::string& folder) {
  const std::string path = folder + "/copy-baseline.bin";
  sockaddr_in addr{};
  const int listening = ListenOnLoopback(addr);
  const int on = 1;
  std::vector<char> buffer(kUploadBlock);
  std::fill(buffer.begin(), buffer.end(), 0);
  bool written = true;
  const auto start = std::chrono::steady_clock::now();
  std::thread receiver([&] {
    int c = accept(listening, nullptr, nullptr);
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    written = file >= 0;
    size_t handedToDisk = 0;
    for (size_t got = 0; written && got < data.size();) {
      const ssize_t n = recv(c, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      written = write(file, buffer.data(), static_cast<size_t>(n)) == n;
      got += static_cast<size_t>(n);
      // The disk writes while more arrives, as the server's uploads do.
      if (got - handedToDisk >= (1u << 20)) {
        sync_file_range(file, static_cast<off_t>(handedToDisk), static_cast<off_t>(got - handedToDisk),
                        SYNC_FILE_RANGE_WRITE);
        handedToDisk = got;
      }
    }
    written = written && fdatasync(file) == 0;
    if (file >= 0) close(file);
    close(c);
  });
  int s = socket(AF_INET, SOCK_STREAM, 0);
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  SendAll(s, data.data(), data.size());
  close(s);
  receiver.join();
  close(listening);
  const double seconds = Seconds(start);
  std::remove(path.c_str());
  if (!written) std::fprintf(stderr, "the copy to the disk failed\n");
  return seconds;
}

// `data` written to a new file in `folder` in 256 KiB pieces and flushed to
// the disk, as an upload stores it: what the disk allows an upload at most.
double DiskWrite(const std::string& data, const std::string& folder) {
  const std::string path = folder + "/disk-baseline.bin";
  const auto start = std::chrono::steady_clock::now();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  for (size_t done = 0; done < data.size(); done += 1u << 18)
    std::fwrite(data.data() + done, 1, std::min<size_t>(1u << 18, data.size() - done), file);
  std::fflush(file);
  fsync(fileno(file));
  std::fclose(file);
  const double seconds = Seconds(start);
  std::remove(path.c_str());
  return seconds;
}

double Rate(double seconds) {
  return kSize / 1048576.0 / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  TempDir settings;
  VRegistryStore::Instance().SetPath(settings.File("bench.reg"));
  std::string data(kSize, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  // Received into memory that is already there: the client's page faults
  // are no part of a transfer.
  std::string back(kSize, '\1');

  ServerProcess server;
  const uint16_t port = ServerProcess::FreeTcpPort();
  server.SetDWORD("IP", "Port number", port);
  server.SetDWORD("IP", "Connection timeout", 0);
  server.SetDWORD("Full Text Indexing", "Enable", 0);
  if (!server.Start() || !server.WaitForOutput(ServerProcess::Utf8("Менеджер соединений IP подключен."))) {
    std::fprintf(stderr, "the server did not start\n%s", server.Output().c_str());
    return 1;
  }
  VDB db;
  if (!db.Connect(nullptr, nullptr, server.File("main.mdb").c_str(), false, 10)) return 1;
  for (int d = 1; d <= 2 * rounds; ++d) {
    const std::string n = std::to_string(d);
    VDBStatement(db.GetConnection())
        .ExecDirect(("INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, Type, hParentFolder, "
                     "hSecurity) VALUES (" +
                     n + ", 0, 'bench', 0, 0, 0)")
                        .c_str());
    VDBStatement(db.GetConnection())
        .ExecDirect(("INSERT INTO DocStruct (hFolder, hDocument, AsLink) VALUES (0," + n + ",0)").c_str());
  }
  const std::string library = VPaths::ProgramDirectory() + "../server/libdkscram.so";

  // [0] bare stream, [1] bare in upload blocks, [2] bare in download blocks,
  // then upload and download, plain and encrypted: seconds per round.
  enum {
    kBare,
    kBareUpBlocks,
    kBareDownBlocks,
    kDisk,
    kBareToDisk,
    kUpPlain,
    kDownPlain,
    kUpSecure,
    kDownSecure,
    kCount
  };
  std::vector<double> seconds[kCount];
  for (int round = 0; round < rounds; ++round) {
    seconds[kBare].push_back(BareCopy(data, 0));
    seconds[kBareUpBlocks].push_back(BareCopy(data, kUploadBlock));
    seconds[kBareDownBlocks].push_back(BareCopy(data, kDownloadBlock));
    seconds[kDisk].push_back(DiskWrite(data, server.File("DOCBASE")));
    seconds[kBareToDisk].push_back(BareCopyToDisk(data, server.File("DOCBASE")));
    for (int encrypted = 0; encrypted < 2; ++encrypted) {
      auto client = WireClient::ConnectTcp(port, encrypted != 0, "127.0.0.1", library);
      if (client->IsEncrypted() != (encrypted != 0)) {
        std::fprintf(stderr, "the connection is not %s\n", encrypted ? "encrypted" : "plain");
        return 1;
      }
      if (!client->Login("Администратор", "").Ok()) return 1;
      DocumentFileClient files(client->IO());
      const int32_t document = 1 + 2 * round + encrypted;
      auto start = std::chrono::steady_clock::now();
      const auto up = files.Upload(document, "bench.bin", data, kUploadBlock);
      seconds[encrypted ? kUpSecure : kUpPlain].push_back(Seconds(start));
      start = std::chrono::steady_clock::now();
      const auto down = files.Download(document, 0, back);
      seconds[encrypted ? kDownSecure : kDownPlain].push_back(Seconds(start));
      if (!up.Ok() || !down.Ok() || back != data) {
        std::fprintf(stderr, "transfer failed: %d %d\n", up.code, down.code);
        return 1;
      }
    }
    std::printf("round %d done, load %s\n", round + 1, LoadAverage().c_str());
  }

  const char* names[kCount] = {
      "bare socket copy",          "bare, 1 MiB blocks confirmed", "bare, 128 KiB blocks confirmed",
      "disk: written and flushed", "bare copy + write + flush",    "upload, plain (1 MiB)",
      "download, plain (128 KiB)", "upload, encrypted (1 MiB)",    "download, encrypted (128 KiB)"};
  double median[kCount];
  std::printf("100 MiB over loopback, medians of %d rounds:\n", rounds);
  for (int i = 0; i < kCount; ++i) {
    median[i] = Median(seconds[i]);
    std::printf("  %-32s %8.1f MiB/s\n", names[i], Rate(median[i]));
  }
  // Ratios of rates: the bare form's time over the transfer's.
  auto ratio = [&](const char* label, int bare, int measured, double goal) {
    const double r = median[bare] / median[measured];
    std::printf("ratio %-34s %.2f (goal >= %.2f: %s)\n", label, r, goal, r >= goal ? "met" : "MISSED");
  };
  ratio("upload/bare to disk, plain:", kBareToDisk, kUpPlain, kGoalUpload);
  ratio("download/bare, plain:", kBare, kDownPlain, kGoalPlain);
  ratio("upload/bare to disk, encrypted:", kBareToDisk, kUpSecure, kGoalUpload);
  ratio("download/bare, encrypted:", kBare, kDownSecure, kGoalEncrypted);
  std::printf("(confirmed blocks alone reach %.2f of the bare copy in 1 MiB blocks, %.2f in 128 KiB blocks)\n",
              median[kBare] / median[kBareUpBlocks], median[kBare] / median[kBareDownBlocks]);
  std::printf(
      "(an upload is flushed to the disk before it is recorded: the disk alone reaches %.2f of the bare copy)\n",
      median[kBare] / median[kDisk]);
  std::printf("(a bare copy written to the same volume and flushed reaches %.2f of the bare copy)\n",
              median[kBare] / median[kBareToDisk]);
  std::printf("load %s\n", LoadAverage().c_str());
  db.Done();
  server.Signal(SIGTERM);
  server.WaitForExit();
  VRegistryStore::Instance().SetPath("");
  return 0;
}
