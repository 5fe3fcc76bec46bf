#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

// A file's next blocks, queued to be read ahead of their owner, who works on
// the block before. Whichever thread has time reads them: another thread
// that would otherwise wait (ReadOne), or the owner when he needs a block
// nobody took yet. On two processors that decode and count a file this beat
// a reading thread of its own, which took a processor from one of them
// whenever it was woken, or else read late: work that waits for a free
// processor is never late.
class TBlockReads {
public:
  // What one read of a block brought: its bytes, and the error that ended it
  // (0: none; fewer bytes than asked for and no error: the file ended).
  struct TResult {
    size_t bytes = 0;
    int error = 0;
  };

  // Reads `fd`, from where it stands now on.
  explicit TBlockReads(int fd);
  // Waits for the reads under way.
  ~TBlockReads() { Stop(); }
  TBlockReads(const TBlockReads &) = delete;
  TBlockReads &operator=(const TBlockReads &) = delete;

  // Queues the reading of the file's next `size` bytes into `to`: the block
  // that follows those queued before it. `to` must stay until that block was
  // waited for, or until Stop.
  void Start(uint8_t *to, size_t size);
  // Blocks queued and not yet waited for.
  size_t Pending();
  // The oldest block not yet waited for, read here unless another thread
  // took it first; one must be queued.
  TResult Wait();
  // Reads the oldest block nobody took yet, on the calling thread; false when
  // there is none, after Stop, and always for a file that cannot be read at
  // an offset (a pipe), whose blocks only the owner reads, in turn. Any
  // thread may call it.
  bool ReadOne();
  // Drops the blocks nobody took, and waits for the reads under way.
  void Stop();

private:
  enum class EState : uint8_t { Queued, Reading, Done };
  struct TBlock {
    uint8_t *to = nullptr;
    size_t size = 0;
    off_t offset = -1; // where in the file; -1: wherever the file is
    EState state = EState::Queued;
    TResult result;
  };
  TResult readFully(const TBlock &block) const;
  // Reads the block at `index`; the lock is held on entry and on return.
  void readLocked(std::unique_lock<std::mutex> &lock, size_t index);

  const int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Not yet waited for, in file order; the first is number front_.
  std::deque<TBlock> blocks_;
  uint64_t front_ = 0;
  off_t nextOffset_;   // -1: the file cannot be read at an offset
  size_t reading_ = 0; // reads under way
  bool stopped_ = false;
};
