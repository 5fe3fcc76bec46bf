#include "export/record_queue.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// A queued frame: its time stamp and lengths, then its bytes.
struct TQueuedFrame {
  int64_t Seconds;
  int32_t Nanoseconds;
  uint32_t WireLength;
  uint32_t Captured;
};

// Large enough that the writer takes many frames at a time, small enough that
// a small bound still holds several blocks.
constexpr size_t kMostBlockBytes = size_t(256) << 10;
constexpr size_t kBlocksWithinBound = 4;
// What a block costs besides its bytes: the string in the deque and the
// allocator's own header.
constexpr size_t kBlockOverhead = sizeof(std::string) + 16;

size_t blockBytesFor(size_t limitBytes) {
  return std::clamp(limitBytes / kBlocksWithinBound, sizeof(TQueuedFrame) + 1, kMostBlockBytes);
}

} // namespace

TRecordQueue::TRecordQueue(size_t limitBytes)
    : limitBytes_(limitBytes), blockBytes_(blockBytesFor(limitBytes)) {}

size_t TRecordQueue::cost(size_t capacity) const {
  return capacity + kBlockOverhead;
}

bool TRecordQueue::Fits(size_t captured) const {
  const size_t bytes = sizeof(TQueuedFrame) + captured;
  if (!blocks_.empty() && blocks_.back().capacity() - blocks_.back().size() >= bytes)
    return true;
  return heldBytes_ == 0 || heldBytes_ + cost(std::max(bytes, blockBytes_)) <= limitBytes_;
}

void TRecordQueue::Push(const TCapturedFrame &frame) {
  const TQueuedFrame queued{frame.Seconds, frame.Nanoseconds, frame.WireLength,
                            uint32_t(frame.Bytes.size())};
  const size_t bytes = sizeof queued + frame.Bytes.size();
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < bytes) {
    // Reserved once, so the block never grows beyond what was counted.
    blocks_.emplace_back().reserve(std::max(bytes, blockBytes_));
    heldBytes_ += cost(blocks_.back().capacity());
  }
  std::string &block = blocks_.back();
  block.append(reinterpret_cast<const char *>(&queued), sizeof queued);
  block.append(reinterpret_cast<const char *>(frame.Bytes.data()), frame.Bytes.size());
  queuedBytes_ += bytes;
}

std::deque<std::string> TRecordQueue::Take() {
  queuedBytes_ = 0;
  return std::exchange(blocks_, {});
}

void TRecordQueue::GiveBack(std::string block) {
  heldBytes_ -= std::min(heldBytes_, cost(block.capacity()));
}

void TRecordQueue::ForEachFrame(const std::string &block,
                                const std::function<void(const TCapturedFrame &frame)> &frame) {
  size_t at = 0;
  while (at + sizeof(TQueuedFrame) <= block.size()) {
    TQueuedFrame queued;
    std::memcpy(&queued, block.data() + at, sizeof queued);
    at += sizeof queued;
    const auto *bytes = reinterpret_cast<const uint8_t *>(block.data() + at);
    at += queued.Captured;
    frame({queued.Seconds, queued.Nanoseconds, queued.WireLength,
           std::span<const uint8_t>(bytes, queued.Captured)});
  }
}
