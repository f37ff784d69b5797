// A file written behind its owner: the pieces land in order and whole
// whatever their sizes and however few buffers go round; a failing write
// drops the pieces after it while the owner goes on in step; an owner that
// leaves without waiting leaves no write running and no buffer in use. The
// owner and the writer thread share the queue, hence the names these tests
// carry for the ThreadSanitizer build.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/VFileStream.h"
#include "platform/VWriteBehind.h"
#include "support/TempDir.h"

namespace {

std::string Pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return data;
}

// Hands `data` to `writer` in pieces of at most its piece size, waiting
// after every `waitEvery` bytes (a confirmed block); false when a wait said
// a write failed.
bool Feed(VWriteBehind& writer, const std::string& data, size_t waitEvery) {
  bool ok = true;
  size_t sinceWait = 0;
  for (size_t done = 0; done < data.size();) {
    const size_t n = std::min({writer.PieceSize(), data.size() - done, waitEvery - sinceWait});
    unsigned char* buffer = writer.Take();
    std::memcpy(buffer, data.data() + done, n);
    writer.Queue(buffer, n);
    done += n;
    sinceWait += n;
    if (sinceWait == waitEvery || done == data.size()) {
      ok = writer.Wait() && ok;
      sinceWait = 0;
    }
  }
  return ok;
}

class WriteBehindConcurrent : public ::testing::Test {
 protected:
  void TearDown() override { VFileStream::SetWriteFault(nullptr); }
  TempDir dir;
};

TEST_F(WriteBehindConcurrent, PiecesLandInOrderWhateverTheirSizesAndBuffers) {
  struct Case {
    size_t size, piece, buffers, waitEvery;
  } cases[] = {
      {0, 64, 3, 64},             // nothing queued: Wait answers at once
      {1, 64, 3, 64},             // one short piece
      {64, 64, 3, 64},            // exactly one piece
      {65, 64, 3, 64},            // a piece and a byte
      {100000, 4096, 1, 4096},    // one buffer: the owner waits for each write
      {100000, 4096, 3, 1 << 30}, // many pieces, one wait at the end
      {100000, 4096, 2, 10000},   // waits that fall inside pieces
      {300007, 65536, 3, 65536},  // a ragged end
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string path = dir.File("f" + std::to_string(n++));
    const std::string data = Pattern(c.size);
    VFileStream out;
    ASSERT_TRUE(out.CreateNew(path));
    {
      VWriteBehind writer(out, c.piece, c.buffers);
      EXPECT_TRUE(Feed(writer, data, c.waitEvery));
    }
    ASSERT_TRUE(out.Sync());
    ASSERT_TRUE(out.Close());
    EXPECT_EQ(TempDir::ReadFile(path), data);
  }
}

TEST_F(WriteBehindConcurrent, AFailingWriteDropsTheLaterPiecesAndTheOwnerGoesOnInStep) {
  // One write fails, the one that passes 10,000 bytes (a disk that is full
  // for a moment): the pieces before it are in the file, none after, though
  // the disk would take them, and every later wait reports the failure.
  std::atomic<bool> failedOnce{false};
  VFileStream::SetWriteFault([&failedOnce](const std::string&, uint64_t offset, size_t length) {
    return offset + length > 10000 && !failedOnce.exchange(true) ? ENOSPC : 0;
  });
  const std::string path = dir.File("full");
  VFileStream out;
  ASSERT_TRUE(out.CreateNew(path));
  const std::string data = Pattern(50000);
  {
    VWriteBehind writer(out, 1000, 3);
    EXPECT_TRUE(Feed(writer, data.substr(0, 8000), 4000));
    EXPECT_FALSE(Feed(writer, data.substr(8000, 4000), 4000)) << "the block that meets the full disk";
    EXPECT_FALSE(Feed(writer, data.substr(12000), 4000)) << "the blocks after it";
  }
  EXPECT_EQ(out.Error(), ENOSPC);
  out.Close();
  EXPECT_EQ(TempDir::ReadFile(path), data.substr(0, 10000));
}

TEST_F(WriteBehindConcurrent, AnOwnerLeavingWithoutWaitingLeavesAWholePrefixAndNoWriteRunning) {
  const std::string path = dir.File("left");
  VFileStream out;
  ASSERT_TRUE(out.CreateNew(path));
  const std::string data = Pattern(64 * 1000);
  {
    VWriteBehind writer(out, 1000, 4);
    for (size_t done = 0; done < data.size(); done += 1000) {
      unsigned char* buffer = writer.Take();
      std::memcpy(buffer, data.data() + done, 1000);
      writer.Queue(buffer, 1000);
    }
    // Left as an exception would leave it: queued pieces dropped, the
    // one being written finished before the buffers go.
  }
  // The stream is the owner's again: it writes on after whatever landed.
  uint64_t length = 0;
  ASSERT_TRUE(out.Length(length));
  EXPECT_EQ(length % 1000, 0u);
  ASSERT_TRUE(out.Write("end", 3));
  out.Close();
  const std::string back = TempDir::ReadFile(path);
  ASSERT_EQ(back.size(), length + 3);
  EXPECT_EQ(back.substr(0, length), data.substr(0, length));
  EXPECT_EQ(back.substr(length), "end");
}

}  // namespace
