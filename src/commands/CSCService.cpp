#include "commands/CSCService.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "net/VIO.h"
#include "base/VLogRecord.h"
#include "session/VCommandContext.h"
#include "session/VUserLoginInfo.h"

namespace {
// Download and upload blocks move through a buffer of this size.
constexpr uint32_t kChunk = 1u << 16;
}  // namespace

uint32_t CSCService::ReadBlockSize(VCommandContext& ctx) {
  uint32_t size = 0;
  ctx.IO().Get(size);
  if (size <= kMaxBlockSize) return size;
  ctx.Log(VLogRecord(LOG_ERROR, nullptr, ERR_NETWORK));
  // The announced bytes are not read, so nothing further on this connection
  // can be understood: end the session and close the connection.
  throw VCommandError(ERR_NETWORK, std::string(), VCommandError::Then::EndSession);
}

void CSCService::Ping(VCommandContext& ctx) {
  ctx.ReplyOk();
}

void CSCService::Echo(VCommandContext& ctx) {
  const uint32_t size = ReadBlockSize(ctx);
  // The whole block is read before the reply: a client sends it all before
  // it reads anything back. The buffer grows with the bytes that arrive, so a
  // client (logged in or not) that announces a large block and sends little
  // makes the server hold little.
  std::vector<unsigned char> block;
  for (uint32_t done = 0; done < size;) {
    const uint32_t n = std::min(size - done, kChunk);
    if (block.capacity() < done + n)
      block.reserve(std::min<size_t>(size, std::max<size_t>(2 * block.capacity(), done + n)));
    block.resize(done + n);
    ctx.IO().Get(block.data() + done, n);
    done += n;
    ctx.Session().KeepAlive();
  }
  ctx.ReplyOk();
  ctx.IO().Put(block.data(), size);
}

void CSCService::DownloadTest(VCommandContext& ctx) {
  const uint32_t size = ReadBlockSize(ctx);
  ctx.ReplyOk();
  std::vector<unsigned char> chunk(std::min(size, kChunk), 0);
  for (uint32_t left = size; left > 0;) {
    const uint32_t n = std::min(left, kChunk);
    ctx.IO().Put(chunk.data(), n);
    left -= n;
  }
}

void CSCService::UploadTest(VCommandContext& ctx) {
  const uint32_t size = ReadBlockSize(ctx);
  std::vector<unsigned char> chunk(std::min(size, kChunk));
  for (uint32_t left = size; left > 0;) {
    const uint32_t n = std::min(left, kChunk);
    ctx.IO().Get(chunk.data(), n);
    left -= n;
    ctx.Session().KeepAlive();
  }
  ctx.ReplyOk();
  // Before a login nobody answers for the test: a client that has not
  // logged in makes the server write nothing, however many blocks it sends.
  if (!ctx.Login().IsLoggedIn()) return;
  char text[128];
  std::snprintf(text, sizeof text, "Передача тестового блока данных размером %lu байт",
                static_cast<unsigned long>(size));
  ctx.AddProtocolEntry(ctx.GetUser(), "", text, 0);
}
