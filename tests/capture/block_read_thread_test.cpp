#include "capture/block_read_thread.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

// A pipe whose writing end a thread feeds piece by piece, a little apart, so
// that a read of the whole returns short more than once.
struct FedPipe {
  int fds[2] = {-1, -1};
  std::thread writer;

  FedPipe(std::vector<std::string> pieces, bool closeAfter) {
    EXPECT_EQ(pipe(fds), 0);
    writer = std::thread([this, pieces = std::move(pieces), closeAfter] {
      for (const std::string &piece : pieces) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(write(fds[1], piece.data(), piece.size()), ssize_t(piece.size()));
      }
      if (closeAfter) {
        close(fds[1]);
        fds[1] = -1;
      }
    });
  }
  ~FedPipe() {
    writer.join();
    for (int fd : fds)
      if (fd >= 0)
        close(fd);
  }
};

} // namespace

// A block is read whole across short reads; a file that ends first gives
// what it had and then nothing, without an error; a failing read gives its
// error. The same reader serves block after block.
TEST(BlockReadThread, ReadsWholeBlocksUntilTheEndOrAnError) {
  const struct {
    const char *name;
    std::vector<std::string> pieces;
    size_t block;
    std::vector<std::string> blocks; // what each read brings, in turn
  } cases[] = {
      {"short reads make one block", {"abc", "defg", "hij"}, 10, {"abcdefghij", ""}},
      {"blocks in turn, the last one short",
       {"0123456789", "abcde"},
       6,
       {"012345", "6789ab", "cde", ""}},
      {"an empty file", {}, 4, {""}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FedPipe pipe(c.pieces, true);
    TBlockReadThread reads;
    std::vector<uint8_t> buffer(c.block);
    for (const std::string &expected : c.blocks) {
      reads.Start(pipe.fds[0], buffer.data(), buffer.size());
      EXPECT_TRUE(reads.Pending());
      const TBlockReadThread::TResult got = reads.Wait();
      EXPECT_FALSE(reads.Pending());
      EXPECT_EQ(got.error, 0);
      EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + std::ptrdiff_t(got.bytes)), expected);
    }
  }

  // Reading from a descriptor open for writing only fails with EBADF.
  const int writeOnly = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writeOnly, 0);
  TBlockReadThread reads;
  std::vector<uint8_t> buffer(16);
  reads.Start(writeOnly, buffer.data(), buffer.size());
  const TBlockReadThread::TResult got = reads.Wait();
  EXPECT_EQ(got.bytes, 0u);
  EXPECT_EQ(got.error, EBADF);
  close(writeOnly);
}

// Ending the reader while a read waits for its bytes waits for that read:
// the buffer it reads into must outlive it.
TEST(BlockReadThread, EndingWaitsForTheReadUnderWay) {
  std::vector<uint8_t> buffer(5);
  FedPipe pipe({"late!"}, false);
  {
    TBlockReadThread reads;
    reads.Start(pipe.fds[0], buffer.data(), buffer.size());
  }
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "late!");
}
