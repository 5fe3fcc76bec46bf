#include "capture/block_read_thread.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

TBlockReadThread::~TBlockReadThread() {
  Stop();
}

TBlockReadThread::TResult TBlockReadThread::ReadFully(int fd, uint8_t *to, size_t size) {
  TResult got;
  while (got.bytes < size) {
    const ssize_t n = read(fd, to + got.bytes, size - got.bytes);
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

void TBlockReadThread::Start(int fd, uint8_t *to, size_t size) {
  pending_ = true;
  {
    const std::lock_guard lock(mutex_);
    fd_ = fd;
    to_ = to;
    size_ = size;
    asked_ = true;
    done_ = false;
  }
  if (!thread_.joinable() && !noThread_) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error &) {
      noThread_ = true; // the read is made by Wait
    }
    return;
  }
  changed_.notify_one();
}

TBlockReadThread::TResult TBlockReadThread::Wait() {
  pending_ = false;
  std::unique_lock lock(mutex_);
  if (noThread_ && asked_) {
    asked_ = false;
    return ReadFully(fd_, to_, size_);
  }
  changed_.wait(lock, [this] { return done_; });
  done_ = false;
  return result_;
}

void TBlockReadThread::Stop() {
  // Without a thread a read not yet waited for was never made: nothing to
  // wait for, and no reason to make it now.
  if (pending_ && !noThread_)
    Wait();
  pending_ = false;
  {
    const std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_one();
  if (thread_.joinable())
    thread_.join();
}

void TBlockReadThread::run() {
  // Woken for a block, the thread would otherwise take a processor at once
  // from the threads that decode and count the records; as a batch thread
  // it waits for its turn, and the block is still read long before it is
  // needed. Where the policy cannot be set it runs as any other thread.
  const sched_param none{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return asked_ || quit_; });
    if (asked_) {
      asked_ = false;
      const int fd = fd_;
      uint8_t *const to = to_;
      const size_t size = size_;
      lock.unlock();
      const TResult got = ReadFully(fd, to, size);
      lock.lock();
      result_ = got;
      done_ = true;
      changed_.notify_one();
    } else {
      return; // quit_, with no read asked for
    }
  }
}
