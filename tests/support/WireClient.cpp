/*
 * Builds a client over a socket or pipe transport and speaks the wire protocol through it. Each
 * request writes a command code and its arguments, then ReadReply reads the status, and the error
 * code and text only after status 4. Commands that return data read it only after an Ok reply, so
 * a failed command leaves no payload to skip on the stream. WaitClosed turns the transport's
 * exceptions off while it polls and restores the previous mode before it returns.
 */
#include "support/WireClient.h"

#include <chrono>
#include <thread>

#include "net/VIOException.h"
#include "net/VNetPipeIO.h"
#include "net/VNetSocketIO.h"
#include "wire/VFixedText.h"

std::unique_ptr<WireClient> WireClient::ConnectTcp(uint16_t port, bool encrypted, const std::string& host,
                                                   const std::string& library) {
  auto io = std::make_unique<VNetSocketIO>();
  // The library path is set before Open, which receives the encryption flag as 1 or 0.
  if (!library.empty()) io->SetEncryptionLibraryPath(library);
  io->Open(host, port, encrypted ? 1 : 0);
  return std::unique_ptr<WireClient>(new WireClient(std::move(io)));
}

std::unique_ptr<WireClient> WireClient::ConnectPipe(const std::string& pipeName, bool encrypted) {
  auto io = std::make_unique<VNetPipeIO>();
  io->Open(pipeName, encrypted ? 1 : 0);
  return std::unique_ptr<WireClient>(new WireClient(std::move(io)));
}

bool WireClient::Refused(const std::function<std::unique_ptr<WireClient>()>& connect) {
  try {
    // The client made by connect lives only for this expression, so its connection ends when the
    // ping's answer has been read.
    return !connect()->Ping().Ok();
  } catch (const VIOException&) {
    return true;
  }
}

void WireClient::SendPartOfBlock(int32_t command, uint32_t size, const std::string& part) {
  SendCode(command);
  m_io->Put(size);
  m_io->Put(part.data(), static_cast<uint32_t>(part.size()));
}

WireClient::Reply WireClient::ReadReply() {
  Reply reply;
  m_io->Get(reply.status);
  // Any status other than 4, including 1, leaves code at 0 and text empty.
  if (reply.status == 4) {
    m_io->Get(reply.code);
    m_io->GetString(reply.text);
  }
  return reply;
}

WireClient::Reply WireClient::Call(int32_t code) {
  SendCode(code);
  return ReadReply();
}

WireClient::Reply WireClient::Ping() {
  return Call(0);
}

WireClient::Reply WireClient::Echo(const std::vector<unsigned char>& block, std::vector<unsigned char>* echoed) {
  SendCode(1);
  m_io->Put(static_cast<uint32_t>(block.size()));
  m_io->Put(block.data(), static_cast<uint32_t>(block.size()));
  Reply reply = ReadReply();
  if (reply.Ok()) {
    // The echo is read into a buffer of the sent size, so a 10-byte block reads back exactly 10
    // bytes, and it is kept only when echoed is given.
    std::vector<unsigned char> back(block.size());
    m_io->Get(back.data(), static_cast<uint32_t>(back.size()));
    if (echoed != nullptr) echoed->swap(back);
  }
  return reply;
}

WireClient::Reply WireClient::AnnounceBlock(int32_t command, uint32_t size) {
  SendCode(command);
  m_io->Put(size);
  return ReadReply();
}

WireClient::Reply WireClient::DownloadTest(uint32_t size) {
  SendCode(2);
  m_io->Put(size);
  Reply reply = ReadReply();
  if (reply.Ok()) {
    std::vector<unsigned char> block(size);
    // The downloaded bytes are read to drain the stream and are then discarded.
    m_io->Get(block.data(), size);
  }
  return reply;
}

WireClient::Reply WireClient::UploadTest(uint32_t size) {
  SendCode(3);
  m_io->Put(size);
  std::vector<unsigned char> block(size, 0x5A);
  m_io->Put(block.data(), size);
  return ReadReply();
}

VServerInfoReply WireClient::ServerInfo() {
  SendCode(402);
  VServerInfoReply reply;
  m_io->Get(reply);
  return reply;
}

bool WireClient::WaitClosed(uint32_t ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // With exceptions off, a failed read or check returns a nonzero code, which the loop below takes
  // as the connection being closed.
  const int32_t previous = m_io->SetThrowMode(0);
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < end) {
    int32_t ready = 0;
    if (m_io->CheckData(&ready) != 0) {
      closed = true;
    } else if (ready) {
      unsigned char byte;
      // A Get that fails means end-of-stream; a successful one means the server sent data, so the
      // wait ends as not closed.
      closed = m_io->Get(&byte, 1) != 0;  // end-of-stream; a byte would be a reply
      if (!closed) break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  m_io->SetThrowMode(previous);
  return closed;
}

void WireClient::Close() {
  if (m_io->IsOpen()) m_io->Close();
}

WireClient::Reply WireClient::Login(const VLoginRequest& request, VLoginReply* out) {
  SendCode(500);
  m_io->Put(request);
  Reply reply = ReadReply();
  VLoginReply data;
  // On failure the reply data is not read, and out still receives a default-constructed
  // VLoginReply.
  if (reply.Ok()) m_io->Get(data);
  if (out != nullptr) *out = data;
  return reply;
}

WireClient::Reply WireClient::Login(const std::string& name, const std::string& password, VLoginReply* out) {
  VLoginRequest request;
  VFixedText::Set(request.Name, name.c_str());
  VFixedText::Set(request.Password, password.c_str());
  request.Language = 1;
  // The oldest client version the request type names, Language 1 and the workstation "test" make a
  // request the server should accept once the name and password match.
  request.ClientVersion = VLoginRequest::kOldestClientVersion;
  VFixedText::Set(request.Workstation, "test");
  return Login(request, out);
}
