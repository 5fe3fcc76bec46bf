#pragma once

#include "savefile/captured_frame.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

// The frames a recording holds until its writer takes them, bounded by the
// memory they really take: frames are packed with their time stamps and
// lengths into blocks, and a block counts with its whole allocation from the
// moment it is made until the writer has written it and gives it back. So
// millions of one-byte frames cost no more than the bound, as large ones do.
// Not thread-safe: the recorder calls it under its lock.
class TRecordQueue {
public:
  explicit TRecordQueue(size_t limitBytes);

  // Whether one more frame of `captured` bytes fits within the bound. With
  // nothing held at all, any one frame fits, however large.
  bool Fits(size_t captured) const;
  // Appends the frame; call only when it Fits.
  void Push(const TCapturedFrame &frame);
  // The bytes of frames queued for the writer and not yet taken.
  size_t QueuedBytes() const { return queuedBytes_; }
  bool Empty() const { return blocks_.empty(); }
  // The memory held: the queued blocks and those the writer has not given back.
  size_t HeldBytes() const { return heldBytes_; }

  // Every block queued, for the writer; each stays counted until it is given
  // back, and is freed then.
  std::deque<std::string> Take();
  void GiveBack(std::string block);

  // Calls `frame` for each frame of a taken block, in the order queued.
  static void ForEachFrame(const std::string &block,
                           const std::function<void(const TCapturedFrame &frame)> &frame);

private:
  size_t cost(size_t capacity) const;

  const size_t limitBytes_;
  const size_t blockBytes_;
  std::deque<std::string> blocks_;
  size_t queuedBytes_ = 0;
  size_t heldBytes_ = 0;
};
