// Lengths a peer announces and then does not send: every reader of a
// string, an array or a record image asks the stream for a first piece of
// at most 64 KiB, so a large announced length costs the server only what
// arrived; sent whole, the same values come back exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/RecordStream.h"
#include "wire/VByteBuffer.h"

namespace {

// A stream in memory that remembers the largest read asked of it.
class MeasuredStream : public RecordStream {
 public:
  using RecordStream::Get;
  uint32_t Get(void* buffer, uint32_t length) override {
    m_largest = std::max(m_largest, length);
    return RecordStream::Get(buffer, length);
  }
  uint32_t Largest() const { return m_largest; }

 private:
  uint32_t m_largest = 0;
};

std::vector<unsigned char> Announce(int32_t length, const std::string& sent) {
  std::vector<unsigned char> bytes(4);
  std::memcpy(bytes.data(), &length, 4);
  bytes.insert(bytes.end(), sent.begin(), sent.end());
  return bytes;
}

struct Reader {
  const char* name;
  int32_t elementSize;
  // Reads one value; on success `out` holds its bytes.
  std::function<uint32_t(VIO&, std::string& out)> read;
};

const Reader kReaders[] = {
    {"string", 1,
     [](VIO& io, std::string& out) { return io.GetString(out); }},
    {"image", 1,
     [](VIO& io, std::string& out) {
       std::vector<unsigned char> image;
       const uint32_t rc = io.GetImage(image);
       out.assign(image.begin(), image.end());
       return rc;
     }},
    {"array", 4,
     [](VIO& io, std::string& out) {
       std::vector<int32_t> items;
       const uint32_t rc = io.GetArray(items);
       out.assign(reinterpret_cast<const char*>(items.data()), items.size() * 4);
       return rc;
     }},
    {"byte buffer", 1,
     [](VIO& io, std::string& out) {
       VByteBuffer buffer;
       const uint32_t rc = buffer.GetImage(io);
       out.assign(buffer.GetData() == nullptr ? "" : buffer.GetData(), static_cast<size_t>(buffer.GetSize()));
       return rc;
     }},
};

TEST(AnnouncedLengths, AreReceivedInPiecesThatFollowWhatArrived) {
  for (const Reader& reader : kReaders) {
    SCOPED_TRACE(reader.name);
    // The largest count the stream accepts, and ten bytes of it.
    MeasuredStream shortStream;
    shortStream.SetThrowMode(0);
    shortStream.Feed(Announce(static_cast<int32_t>(VIO::kDefaultMaxLength / reader.elementSize), "0123456789"));
    std::string out = "kept";
    EXPECT_NE(reader.read(shortStream, out), 0u);
    EXPECT_LE(shortStream.Largest(), VIO::kFirstGrowingPiece);

    // Sent whole, in several growing pieces, the value comes back exactly.
    std::string sent(300 * 1024 + 8, '\0');
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 1000);
    MeasuredStream whole;
    whole.Feed(Announce(static_cast<int32_t>(sent.size() / static_cast<size_t>(reader.elementSize)), sent));
    ASSERT_EQ(reader.read(whole, out), 0u);
    EXPECT_TRUE(out == sent);
    EXPECT_EQ(whole.Unread(), 0u);
    EXPECT_LE(whole.Largest(), sent.size() / 2 + 4);
  }
}

}  // namespace
