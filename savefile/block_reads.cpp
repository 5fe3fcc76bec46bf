/*
 * Queues the file's coming blocks in file order in one deque under one mutex. Start gives each
 * block the next file offset. readLocked marks a block as being read, drops the lock for the read
 * itself, then finds the block again by its number, because Wait may pop earlier blocks in the
 * meantime. The owner calls Wait for the front block and reads it himself if no one has taken it.
 * Other threads call ReadOne to take the oldest queued block, and Stop waits until reading_
 * reaches zero before it drops the rest.
 */
#include "savefile/block_reads.h"

#include <unistd.h>

#include <cerrno>

// On a pipe lseek fails with -1, so every block gets offset -1 and is read with read(), in turn.
TBlockReads::TBlockReads(int fd) : fd_(fd), nextOffset_(lseek(fd, 0, SEEK_CUR)) {}

TBlockReads::TResult TBlockReads::readFully(const TBlock &block) const {
  TResult got;
  // A read may bring fewer bytes than asked for, so it loops until full, end of file (0) or a real
  // error. For example, a 1 MiB block with 300 KiB left in the file ends with bytes 300 KiB and
  // error 0.
  while (got.bytes < block.size) {
    uint8_t *const to = block.to + got.bytes;
    const size_t want = block.size - got.bytes;
    const ssize_t n = block.offset < 0 ? read(fd_, to, want)
                                       : pread(fd_, to, want, block.offset + off_t(got.bytes));
    if (n > 0) {
      got.bytes += size_t(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      got.error = errno;
      break;
    }
  }
  return got;
}

void TBlockReads::Start(uint8_t *to, size_t size) {
  const std::lock_guard lock(mutex_);
  blocks_.push_back(TBlock{to, size, nextOffset_, EState::Queued, {}});
  if (nextOffset_ >= 0)
    nextOffset_ += off_t(size);
}

void TBlockReads::readLocked(std::unique_lock<std::mutex> &lock, size_t index) {
  blocks_[index].state = EState::Reading;
  ++reading_;
  const uint64_t number = front_ + index;
  // The read works from a copy, so it touches no element of blocks_ while other threads change the
  // deque.
  const TBlock block = blocks_[index];
  lock.unlock();
  const TResult got = readFully(block);
  lock.lock();
  // Blocks before it may have been waited for meanwhile; this one cannot
  // have been, nor dropped by Stop, which waits for it.
  TBlock &read = blocks_[size_t(number - front_)];
  read.result = got;
  read.state = EState::Done;
  --reading_;
  changed_.notify_all();
}

size_t TBlockReads::Pending() {
  const std::lock_guard lock(mutex_);
  return blocks_.size();
}

TBlockReads::TResult TBlockReads::Wait() {
  std::unique_lock lock(mutex_);
  // The front block is either read here or, when another thread took it, waited for.
  if (blocks_.front().state == EState::Queued)
    readLocked(lock, 0);
  changed_.wait(lock, [this] { return blocks_.front().state == EState::Done; });
  const TResult got = blocks_.front().result;
  blocks_.pop_front();
  ++front_;
  return got;
}

bool TBlockReads::ReadOne() {
  std::unique_lock lock(mutex_);
  if (stopped_ || nextOffset_ < 0)
    return false;
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (blocks_[i].state == EState::Queued) {
      readLocked(lock, i);
      return true;
    }
  }
  return false;
}

void TBlockReads::Stop() {
  std::unique_lock lock(mutex_);
  stopped_ = true;
  changed_.wait(lock, [this] { return reading_ == 0; });
  // Advancing front_ by the count dropped keeps later blocks' numbers consistent with their
  // indices.
  front_ += blocks_.size();
  blocks_.clear();
}
