#include "savefile/block_reads.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
TEST(BlockReads, ReadsWholeBlocksUntilTheEndOrAnError) {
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
    TBlockReads reads(pipe.fds[0]);
    std::vector<uint8_t> buffer(c.block);
    for (const std::string &expected : c.blocks) {
      reads.Start(buffer.data(), buffer.size());
      EXPECT_TRUE(reads.Pending());
      const TBlockReads::TResult got = reads.Wait();
      EXPECT_FALSE(reads.Pending());
      EXPECT_EQ(got.error, 0);
      EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + std::ptrdiff_t(got.bytes)), expected);
    }
  }

  // Reading from a descriptor open for writing only fails with EBADF.
  const int writeOnly = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writeOnly, 0);
  TBlockReads reads(writeOnly);
  std::vector<uint8_t> buffer(16);
  reads.Start(buffer.data(), buffer.size());
  const TBlockReads::TResult got = reads.Wait();
  EXPECT_EQ(got.bytes, 0u);
  EXPECT_EQ(got.error, EBADF);
  close(writeOnly);
}

// A file's blocks may be read by any thread, out of turn, and still come to
// the owner in file order with their own bytes; a block the owner needs
// while another thread reads it is waited for. A pipe's blocks are left to
// the owner, who reads them in turn.
TEST(BlockReads, BlocksReadByOtherThreadsComeInFileOrder) {
  char path[] = "/tmp/block-reads-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  std::string text;
  for (int i = 0; i < 1000; ++i)
    text += std::to_string(i) + ",";
  ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);

  const size_t block = 700;
  std::vector<std::vector<uint8_t>> buffers(6, std::vector<uint8_t>(block));
  TBlockReads reads(fd);
  for (auto &buffer : buffers)
    reads.Start(buffer.data(), block);
  EXPECT_EQ(reads.Pending(), buffers.size());
  // Two helpers take the blocks as they come, the owner whatever is left.
  std::vector<std::thread> helpers;
  std::atomic<int> readByHelpers{0};
  for (int h = 0; h < 2; ++h)
    helpers.emplace_back([&] {
      for (int i = 0; i < 2 && reads.ReadOne(); ++i)
        ++readByHelpers;
    });
  std::string got;
  for (auto &buffer : buffers) {
    const TBlockReads::TResult result = reads.Wait();
    EXPECT_EQ(result.error, 0);
    got.append(buffer.begin(), buffer.begin() + std::ptrdiff_t(result.bytes));
  }
  for (std::thread &helper : helpers)
    helper.join();
  EXPECT_EQ(got, text);          // 6 blocks of 700 bytes hold the whole file
  EXPECT_FALSE(reads.ReadOne()); // nothing left to read
  close(fd);

  FedPipe pipe({"0123", "4567"}, true);
  TBlockReads pipeReads(pipe.fds[0]);
  std::vector<uint8_t> first(4), second(4);
  pipeReads.Start(first.data(), first.size());
  pipeReads.Start(second.data(), second.size());
  EXPECT_FALSE(pipeReads.ReadOne());
  EXPECT_EQ(pipeReads.Wait().bytes, 4u);
  EXPECT_EQ(pipeReads.Wait().bytes, 4u);
  EXPECT_EQ(std::string(first.begin(), first.end()) + std::string(second.begin(), second.end()),
            "01234567");
}

// Stopping drops the blocks nobody took, and waits for a read under way on
// another thread: the buffer it reads into must outlive it. A large block of
// /dev/zero, which reads at any offset, keeps the read under way a while.
TEST(BlockReads, StoppingWaitsForTheReadUnderWay) {
  const int fd = open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const size_t size = size_t(64) << 20;
  std::vector<uint8_t> buffer(size, 'x'), never(16, 'x');
  TBlockReads reads(fd);
  reads.Start(buffer.data(), size);
  reads.Start(never.data(), never.size());
  std::atomic<bool> reading{false};
  bool helped = false;
  std::thread helper([&] {
    reading = true;
    helped = reads.ReadOne();
  });
  while (!reading)
    std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  reads.Stop();
  const auto zerosAtStop = size_t(std::count(buffer.begin(), buffer.end(), 0));
  helper.join();
  // The helper's read, if it began before the stop, was whole by then; if
  // not, it never began.
  EXPECT_EQ(zerosAtStop, helped ? size : 0);
  EXPECT_EQ(std::string(never.begin(), never.end()), std::string(16, 'x'));
  EXPECT_FALSE(reads.ReadOne());
  close(fd);
}
