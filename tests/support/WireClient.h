#pragma once
// WireClient: a client of the server's wire protocol for the tests and the
// benchmark. It connects with the client side of the transports (TCP or the
// local pipe, plain or encrypted), sends command codes and their arguments,
// and reads the replies: status 1, or status 4 with an error code and text.
//
// Transport failures raise VIOException, as they do in the server. One thread
// at a time uses a client.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/VNetIO.h"
#include "wire/VLoginReply.h"
#include "wire/VLoginRequest.h"
#include "wire/VServerInfoReply.h"

class WireClient {
 public:
  struct Reply {
    int32_t status = 0;  // 1 success, 4 error
    int32_t code = 0;    // error code (status 4)
    std::string text;    // error text (status 4), Windows-1251
    bool Ok() const { return status == 1; }
  };

  // `library`: the encryption library this client loads (empty: the one
  // next to the running program).
  static std::unique_ptr<WireClient> ConnectTcp(uint16_t port, bool encrypted = false,
                                                const std::string& host = "127.0.0.1",
                                                const std::string& library = std::string());
  static std::unique_ptr<WireClient> ConnectPipe(const std::string& pipeName, bool encrypted = false);
  // True when the server refuses the client that `connect` makes: it closes
  // the connection before the handshake, or answers no ping.
  static bool Refused(const std::function<std::unique_ptr<WireClient>()>& connect);

  VNetIO& IO() { return *m_io; }
  bool IsEncrypted() const { return m_io->IsEncrypted(); }

  void SendCode(int32_t code) { m_io->Put(code); }
  // Reads a status and, for status 4, the code and the text.
  Reply ReadReply();
  // A command without arguments and its status reply.
  Reply Call(int32_t code);

  Reply Ping();
  // Command 1: sends `block` and reads it back into `echoed` on success.
  Reply Echo(const std::vector<unsigned char>& block, std::vector<unsigned char>* echoed = nullptr);
  // Sends only the size, as a client that announces a block it never sends.
  Reply AnnounceBlock(int32_t command, uint32_t size);
  // Starts a block command (1 or 3) for `size` bytes and sends only `part`
  // of them: the server waits inside the command for the rest.
  void SendPartOfBlock(int32_t command, uint32_t size, const std::string& part);
  // Command 2: reads the N bytes on success.
  Reply DownloadTest(uint32_t size);
  Reply UploadTest(uint32_t size);
  VServerInfoReply ServerInfo();
  // Command 500: the raw request; on success the 12-byte reply into `out`.
  Reply Login(const VLoginRequest& request, VLoginReply* out = nullptr);
  // The same with a request made of the name and the password (client
  // version 300, Russian texts).
  Reply Login(const std::string& name, const std::string& password, VLoginReply* out = nullptr);

  // True when the server has closed the connection: a read gets nothing
  // within `ms` milliseconds but end-of-stream.
  bool WaitClosed(uint32_t ms);
  void Close();

 private:
  explicit WireClient(std::unique_ptr<VNetIO> io) : m_io(std::move(io)) {}
  std::unique_ptr<VNetIO> m_io;
};
