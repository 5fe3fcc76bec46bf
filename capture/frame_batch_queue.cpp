/*
 * A bounded, ordered hand-off of batches from a decoding thread to a delivering thread, under one
 * mutex and one condition variable. Full batches pass through the deque full_. Delivered batches
 * return through GiveBack into empty_ and spentBlocks_, from which TakeEmpty and TakeSpentBlock
 * reuse them. finished_ ends Pop once full_ drains; quit_ makes Push give up.
 */
#include "capture/frame_batch_queue.h"

#include <utility>

TFrameBatch TFrameBatchQueue::TakeEmpty() {
  const std::lock_guard lock(mutex_);
  if (empty_.empty())
    return {};
  TFrameBatch batch = std::move(empty_.back());
  empty_.pop_back();
  return batch;
}

TBlockBuffer TFrameBatchQueue::TakeSpentBlock() {
  const std::lock_guard lock(mutex_);
  if (spentBlocks_.empty())
    return {};
  TBlockBuffer block = std::move(spentBlocks_.back());
  spentBlocks_.pop_back();
  return block;
}

bool TFrameBatchQueue::Push(TFrameBatch &&batch) {
  std::unique_lock lock(mutex_);
  // Blocks while depth_ batches are waiting; Quit wakes it.
  changed_.wait(lock, [this] { return quit_ || full_.size() < depth_; });
  if (quit_)
    return false;
  full_.push_back(std::move(batch));
  changed_.notify_all();
  return true;
}

void TFrameBatchQueue::Finish() {
  const std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

bool TFrameBatchQueue::Pop(TFrameBatch &batch, const std::function<bool()> &whileWaiting) {
  std::unique_lock lock(mutex_);
  const auto ready = [this] { return finished_ || !full_.empty(); };
  // whileWaiting runs without the lock, so the decoding side can push meanwhile; Pop only sleeps
  // once it reports no work.
  while (!ready()) {
    if (whileWaiting) {
      lock.unlock();
      const bool worked = whileWaiting();
      lock.lock();
      if (worked)
        continue;
    }
    changed_.wait(lock, ready);
  }
  // A finished queue still hands out every batch it holds before returning false.
  if (full_.empty())
    return false;
  batch = std::move(full_.front());
  full_.pop_front();
  changed_.notify_all();
  return true;
}

void TFrameBatchQueue::GiveBack(TFrameBatch &&batch) {
  // The records' payloads (copies, when the engine made them) go with the
  // delivery; the vectors keep their room.
  batch.Frames.clear();
  batch.Hints.clear();
  const std::lock_guard lock(mutex_);
  if (!batch.SpentBlock.empty())
    spentBlocks_.push_back(std::move(batch.SpentBlock));
  empty_.push_back(std::move(batch));
}

void TFrameBatchQueue::Quit() {
  const std::lock_guard lock(mutex_);
  quit_ = true;
  changed_.notify_all();
}
