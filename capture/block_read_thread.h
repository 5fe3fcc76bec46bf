#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

// Reads blocks of a file on one thread of its own, one block at a time, while
// its owner works on the block before. One thread serves the whole file
// rather than one started per block, and it runs as a batch thread (see
// run): on two processors busy decoding and counting, a file of small
// records was read up to a tenth faster.
class TBlockReadThread {
public:
  // What one read of a block brought: its bytes, and the error that ended it
  // (0: none; fewer bytes than asked for and no error: the file ended).
  struct TResult {
    size_t bytes = 0;
    int error = 0;
  };

  TBlockReadThread() = default;
  // Waits for the read under way.
  ~TBlockReadThread();
  TBlockReadThread(const TBlockReadThread &) = delete;
  TBlockReadThread &operator=(const TBlockReadThread &) = delete;

  // Starts reading up to `size` bytes from `fd` into `to`. Only one read is
  // under way at a time: the one before must have been waited for.
  void Start(int fd, uint8_t *to, size_t size);
  // A read was started and not yet waited for.
  bool Pending() const { return pending_; }
  // Waits for the read started last. Without a thread (none could be
  // started) the read is made here.
  TResult Wait();
  // Waits for the read under way, if any, and ends the thread.
  void Stop();

private:
  // Reads until `size` bytes came, the file ended or a read failed.
  static TResult ReadFully(int fd, uint8_t *to, size_t size);
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  // The read asked for; the thread takes it when asked_ is set.
  int fd_ = -1;
  uint8_t *to_ = nullptr;
  size_t size_ = 0;
  bool asked_ = false;
  bool done_ = false;
  bool quit_ = false;
  TResult result_;
  bool pending_ = false; // the owner's side only
  bool noThread_ = false;
  std::thread thread_;
};
