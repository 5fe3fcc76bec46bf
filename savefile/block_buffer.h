#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

// A block of a file's bytes, which a read fills at once: it is never cleared
// first. Clearing the blocks of a file's reading cost a third of starting
// it, and a block of a small file now takes only the pages its bytes land
// on.
class TBlockBuffer {
public:
  TBlockBuffer() = default;
  TBlockBuffer(TBlockBuffer &&other) noexcept { swap(other); }
  TBlockBuffer &operator=(TBlockBuffer &&other) noexcept {
    TBlockBuffer(std::move(other)).swap(*this);
    return *this;
  }

  uint8_t *data() { return bytes_.get(); }
  const uint8_t *data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Makes it `size` bytes long; a change of size keeps none of its bytes.
  void SetSize(size_t size) {
    if (size == size_)
      return;
    bytes_.reset(size == 0 ? nullptr : new uint8_t[size]);
    size_ = size;
  }
  void clear() { SetSize(0); }
  void swap(TBlockBuffer &other) noexcept {
    bytes_.swap(other.bytes_);
    std::swap(size_, other.size_);
  }

private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};
