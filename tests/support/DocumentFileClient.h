#pragma once
// DocumentFileClient: the client side of the document file commands over a
// real connection: upload (212) in blocks, each confirmed by the server, and
// download (203), confirming each block. Also used by the benchmark.
//
// One thread per object; the stream given must outlive it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/Crc32.h"
#include "net/VNetIO.h"

class DocumentFileClient {
 public:
  struct Result {
    int32_t status = 0;  // 1, or 4 with the code
    int32_t code = 0;
    std::string text;
    int acks = 0;  // statuses 1 before the end
    bool Ok() const { return status == 1; }
  };

  explicit DocumentFileClient(VNetIO& io) : m_io(io) {}

  // Sends the request and the first `sendBytes` of the data (all of it by default).
  Result Upload(int32_t document, const std::string& name, const std::string& data, uint32_t blockSize,
                int32_t mode = 0, size_t sendBytes = SIZE_MAX) {
    std::vector<unsigned char> r(610, 0);
    // Built in two steps: GCC 12 warns falsely (-Wrestrict) about "D" + a temporary.
    std::string key = "D";
    key += std::to_string(document);
    std::memcpy(r.data(), key.data(), key.size());
    std::memcpy(r.data() + 64, name.data(), std::min<size_t>(name.size(), 254));
    const int16_t date[6] = {2024, 1, 31, 10, 20, 30};
    std::memcpy(r.data() + 578, date, sizeof date);
    const auto size = static_cast<uint32_t>(data.size());
    std::memcpy(r.data() + 594, &size, 4);
    std::memcpy(r.data() + 598, &blockSize, 4);
    std::memcpy(r.data() + 602, &mode, 4);
    m_io.Put(int32_t{212});
    m_io.Put(r.data(), static_cast<uint32_t>(r.size()));
    Result result;
    if (!Status(result)) return result;
    const size_t limit = std::min(sendBytes, data.size());
    for (size_t done = 0; done < data.size();) {
      const size_t block = std::min<size_t>(blockSize, data.size() - done);
      if (done + block > limit) {
        m_io.Put(data.data() + done, static_cast<uint32_t>(limit - done));
        m_io.Flush();
        return result;
      }
      m_io.Put(data.data() + done, static_cast<uint32_t>(block));
      done += block;
      if (!Status(result)) return result;
    }
    Status(result);
    return result;
  }

  // Downloads version `version` (0: current); false when the server refused.
  Result Download(int32_t document, int32_t version, std::string& data, uint32_t* crc = nullptr) {
    m_io.Put(int32_t{203});
    m_io.Put(document);
    m_io.Put(version);
    Result result;
    if (!Status(result)) return result;
    uint32_t size = 0;
    uint32_t blockSize = 0;
    m_io.Get(size);
    m_io.Get(blockSize);
    data.resize(size);
    uint32_t sum = 0;
    for (uint32_t done = 0; done < size;) {
      const uint32_t block = std::min(blockSize, size - done);
      m_io.Get(data.data() + done, block);
      // Confirmed first: the server sends the next block while this one is summed.
      m_io.Put(int32_t{1});
      sum = Crc32Update(data.data() + done, static_cast<int32_t>(block), sum);
      done += block;
    }
    if (crc) *crc = sum;
    Status(result);
    return result;
  }

 private:
  // Reads one status; false (with the error) when it is not 1.
  bool Status(Result& result) {
    m_io.Get(result.status);
    if (result.status == 1) {
      ++result.acks;
      return true;
    }
    m_io.Get(result.code);
    m_io.GetString(result.text);
    return false;
  }

  VNetIO& m_io;
};
