/*
 * Each non-empty buffer lives in one malloc block holding the count, the size, the bytes and a
 * zero byte. Copies share the block through the atomic count, and whichever holder drops the count
 * to zero frees it.
 */
#include "base/shared_bytes.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
// data() points here for an empty buffer, so c_str() gives "".
const uint8_t kEmpty[1] = {0};
}

SharedBytes::SharedBytes(std::span<const uint8_t> bytes) {
  if (bytes.empty())
    return;
  // One extra byte holds the terminating zero. The atomic in the block is placement-constructed
  // because malloc runs no constructors.
  void *raw = std::malloc(offsetof(Block, bytes) + bytes.size() + 1);
  if (!raw)
    throw std::bad_alloc();
  block_ = static_cast<Block *>(raw);
  new (&block_->refs) std::atomic<long>(1);
  block_->size = bytes.size();
  std::memcpy(block_->bytes, bytes.data(), bytes.size());
  block_->bytes[bytes.size()] = 0;
}

SharedBytes::SharedBytes(const SharedBytes &other) noexcept : block_(other.block_) {
  if (block_)
    block_->refs.fetch_add(1, std::memory_order_relaxed);
}

SharedBytes &SharedBytes::operator=(const SharedBytes &other) noexcept {
  Block *incoming = other.block_; // read first: `other` may be this object
  // The count is raised before release(), so self-assignment cannot free the block it keeps.
  if (incoming)
    incoming->refs.fetch_add(1, std::memory_order_relaxed);
  release();
  block_ = incoming;
  return *this;
}

SharedBytes &SharedBytes::operator=(SharedBytes &&other) noexcept {
  if (this != &other) {
    release();
    block_ = other.block_;
    other.block_ = nullptr;
  }
  return *this;
}

const uint8_t *SharedBytes::data() const noexcept {
  return block_ ? block_->bytes : kEmpty;
}

long SharedBytes::useCount() const noexcept {
  return block_ ? block_->refs.load(std::memory_order_relaxed) : 0;
}

void SharedBytes::release() noexcept {
  // fetch_sub returns the previous count, so 1 means this holder was the last one. acq_rel makes
  // the other holders' earlier accesses visible before the free.
  if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block_->refs.~atomic();
    std::free(block_);
  }
  block_ = nullptr;
}
