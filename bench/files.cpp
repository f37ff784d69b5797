// Document file transfer over loopback: a 100 MiB file uploaded (command
// 212) and downloaded (command 203) through the real server program, over a
// plain and an encrypted connection, beside a bare socket copy of the same
// bytes in this process (one thread sends, one receives). The last lines
// give each transfer's rate as a ratio of the bare copy's.
//
// Needs the test support (configure with -DDKSRV_TESTS=ON as well); run from
// anywhere: the server is staged in the build folder.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "db/VDB.h"
#include "db/VDBStatement.h"
#include "platform/VRegistryStore.h"
#include "support/DocumentFileClient.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"

namespace {

constexpr size_t kSize = 100u << 20;
constexpr uint32_t kUploadBlock = 1u << 20;

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The bare copy: `kSize` bytes through one loopback TCP connection.
double BareCopy(const std::string& data) {
  int listening = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listening, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  getsockname(listening, reinterpret_cast<sockaddr*>(&addr), &length);
  listen(listening, 1);
  const auto start = std::chrono::steady_clock::now();
  std::thread receiver([&] {
    int c = accept(listening, nullptr, nullptr);
    std::vector<char> buffer(kUploadBlock);
    size_t got = 0;
    while (got < data.size()) {
      const ssize_t n = recv(c, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(c);
  });
  int s = socket(AF_INET, SOCK_STREAM, 0);
  connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  for (size_t sent = 0; sent < data.size();) {
    const ssize_t n = send(s, data.data() + sent, data.size() - sent, 0);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  close(s);
  receiver.join();
  close(listening);
  return Seconds(start);
}

void Line(const char* what, double seconds) {
  std::printf("%-28s %8.1f MiB/s\n", what, kSize / 1048576.0 / seconds);
}

}  // namespace

int main() {
  TempDir settings;
  VRegistryStore::Instance().SetPath(settings.File("bench.reg"));
  std::string data(kSize, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);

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
  for (int d : {1, 2}) {
    const std::string n = std::to_string(d);
    VDBStatement(db.GetConnection())
        .ExecDirect(("INSERT INTO DocumentInfo (hDocument, hCurrentSubVersion, DocumentName, Type, hParentFolder, "
                     "hSecurity) VALUES (" +
                     n + ", 0, 'bench', 0, 0, 0)")
                        .c_str());
    VDBStatement(db.GetConnection())
        .ExecDirect(("INSERT INTO DocStruct (hFolder, hDocument, AsLink) VALUES (0," + n + ",0)").c_str());
  }

  const double bare = BareCopy(data);
  Line("bare socket copy", bare);
  double rates[2][2] = {};
  for (int encrypted = 0; encrypted < 2; ++encrypted) {
    auto client = WireClient::ConnectTcp(port, encrypted != 0);
    if (!client->Login("Администратор", "").Ok()) return 1;
    DocumentFileClient files(client->IO());
    auto start = std::chrono::steady_clock::now();
    const auto up = files.Upload(1 + encrypted, "bench.bin", data, kUploadBlock);
    const double upload = Seconds(start);
    std::string back;
    start = std::chrono::steady_clock::now();
    const auto down = files.Download(1 + encrypted, 0, back);
    const double download = Seconds(start);
    if (!up.Ok() || !down.Ok() || back != data) {
      std::fprintf(stderr, "transfer failed: %d %d\n", up.code, down.code);
      return 1;
    }
    Line(encrypted ? "upload, encrypted" : "upload, plain", upload);
    Line(encrypted ? "download, encrypted" : "download, plain", download);
    rates[encrypted][0] = bare / upload;
    rates[encrypted][1] = bare / download;
  }
  std::printf("ratio upload/bare, plain:       %.2f\n", rates[0][0]);
  std::printf("ratio download/bare, plain:     %.2f\n", rates[0][1]);
  std::printf("ratio upload/bare, encrypted:   %.2f\n", rates[1][0]);
  std::printf("ratio download/bare, encrypted: %.2f\n", rates[1][1]);
  db.Done();
  server.Signal(SIGTERM);
  server.WaitForExit();
  VRegistryStore::Instance().SetPath("");
  return 0;
}
