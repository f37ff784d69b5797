#include "commands/CSCService.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "net/VIO.h"
#include "base/VLogRecord.h"
#include "session/VUserThread.h"

namespace {
// Download and upload blocks move through a buffer of this size.
constexpr uint32_t kChunk = 1u << 16;
}  // namespace

bool CSCService::ReadBlockSize(VUserThread& session, uint32_t& size) {
  session.GetIO().Get(size);
  if (size <= kMaxBlockSize) return true;
  session.HandleEvent(VLogRecord(LOG_ERROR, nullptr, ERR_NETWORK));
  session.ReplyError();
  // The announced bytes are not read, so nothing further on this connection
  // can be understood: end the session and close the connection.
  session.StopSession();
  return false;
}

void CSCService::Ping(VUserThread& session) { session.ReplyOk(); }

void CSCService::Echo(VUserThread& session) {
  uint32_t size = 0;
  if (!ReadBlockSize(session, size)) return;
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
    session.GetIO().Get(block.data() + done, n);
    done += n;
  }
  session.ReplyOk();
  session.GetIO().Put(block.data(), size);
}

void CSCService::DownloadTest(VUserThread& session) {
  uint32_t size = 0;
  if (!ReadBlockSize(session, size)) return;
  session.ReplyOk();
  std::vector<unsigned char> chunk(std::min(size, kChunk), 0);
  for (uint32_t left = size; left > 0;) {
    const uint32_t n = std::min(left, kChunk);
    session.GetIO().Put(chunk.data(), n);
    left -= n;
  }
}

void CSCService::UploadTest(VUserThread& session) {
  uint32_t size = 0;
  if (!ReadBlockSize(session, size)) return;
  std::vector<unsigned char> chunk(std::min(size, kChunk));
  for (uint32_t left = size; left > 0;) {
    const uint32_t n = std::min(left, kChunk);
    session.GetIO().Get(chunk.data(), n);
    left -= n;
  }
  session.ReplyOk();
  char text[128];
  std::snprintf(text, sizeof text, "Передача тестового блока данных размером %lu байт",
                static_cast<unsigned long>(size));
  session.AddProtocolEntry(session.GetUser(), "", text, 0);
}
