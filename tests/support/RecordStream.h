#pragma once
// A typed stream in memory, for the tests of the stream and of the records:
// what is put is appended to Sent(); gets read from the bytes given to Feed()
// (or to Loop(), which turns what was sent into the input). Reading past the
// fed bytes fails as a closed connection would; FailPuts makes every put fail
// the same way.
#include <cstring>
#include <vector>

#include "net/VIO.h"

class RecordStream : public VIO {
 public:
  RecordStream() { SetOpen(true); }
  explicit RecordStream(const std::vector<unsigned char>& input) : RecordStream() { Feed(input); }
  ~RecordStream() override = default;

  void Feed(const std::vector<unsigned char>& input) {
    m_input = input;
    m_readPos = 0;
  }
  const std::vector<unsigned char>& Sent() const { return m_sent; }
  size_t Unread() const { return m_input.size() - m_readPos; }
  // Turns what was sent into the input of the next reads.
  void Loop() {
    Feed(m_sent);
    m_sent.clear();
  }

  void FailPuts(bool fail) { m_failPuts = fail; }
  // Forgets what was sent from `size` on.
  void Truncate(size_t size) { m_sent.resize(size); }

  uint32_t Put(const void* data, uint32_t length) override {
    ClearErrorText();
    if (m_failPuts) return RaiseError("RecordStream::Put(): ", VIOERR_CONNECTION_CLOSED);
    const auto* bytes = static_cast<const unsigned char*>(data);
    m_sent.insert(m_sent.end(), bytes, bytes + length);
    return 0;
  }
  uint32_t Get(void* buffer, uint32_t length) override {
    ClearErrorText();
    if (length > Unread()) return RaiseError("RecordStream::Get(): ", VIOERR_CONNECTION_CLOSED);
    if (length > 0) std::memcpy(buffer, m_input.data() + m_readPos, length);
    m_readPos += length;
    return 0;
  }
  uint32_t Close() override {
    SetOpen(false);
    return 0;
  }
  uint32_t CheckData(int32_t* ready) override {
    *ready = Unread() > 0 ? 1 : 0;
    return 0;
  }
  using VIO::Get;
  using VIO::Put;

 private:
  std::vector<unsigned char> m_input;
  size_t m_readPos = 0;
  std::vector<unsigned char> m_sent;
  bool m_failPuts = false;
};
