#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// A sequence kept in fixed chunks of 2^ChunkBits elements: it grows without
// moving what it holds, so a table of a million entries never has its old
// and its new copy in memory at once, and it wastes at most one chunk.
template <typename T, unsigned ChunkBits = 12> class TChunkedVector {
public:
  static constexpr size_t kChunk = size_t(1) << ChunkBits;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  T &operator[](size_t at) { return chunks_[at >> ChunkBits][at & (kChunk - 1)]; }
  const T &operator[](size_t at) const { return chunks_[at >> ChunkBits][at & (kChunk - 1)]; }
  T &back() { return (*this)[size_ - 1]; }

  T &emplace_back() {
    if (size_ == chunks_.size() * kChunk)
      chunks_.push_back(std::make_unique<T[]>(kChunk));
    T &added = (*this)[size_++];
    added = T();
    return added;
  }

  // Holds at least `count` elements, the new ones value-initialised.
  void grow_to(size_t count) {
    while (size_ < count)
      emplace_back();
  }

  // Keeps the first `count` elements (count <= size()) and frees the
  // chunks no longer needed.
  void truncate(size_t count) {
    size_ = count;
    chunks_.resize((count + kChunk - 1) >> ChunkBits);
    chunks_.shrink_to_fit();
  }

  void clear() {
    chunks_.clear();
    chunks_.shrink_to_fit();
    size_ = 0;
  }

private:
  std::vector<std::unique_ptr<T[]>> chunks_;
  size_t size_ = 0;
};
