#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

// A sequence kept in fixed chunks of 2^ChunkBits elements: it grows without
// moving or copying what it holds, so a table of a million entries never has
// its old and its new copy in memory at once, and it wastes at most one chunk.
// Elements are constructed as they are added, not when their chunk is made.
template <typename T, unsigned ChunkBits = 12> class TChunkedVector {
public:
  static constexpr size_t kChunk = size_t(1) << ChunkBits;

  TChunkedVector() = default;
  TChunkedVector(const TChunkedVector &) = delete;
  TChunkedVector &operator=(const TChunkedVector &) = delete;
  TChunkedVector(TChunkedVector &&other) noexcept { take(other); }
  TChunkedVector &operator=(TChunkedVector &&other) noexcept {
    if (this != &other) {
      clear();
      take(other);
    }
    return *this;
  }
  ~TChunkedVector() { clear(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  T &operator[](size_t at) { return chunks_[at >> ChunkBits][at & (kChunk - 1)]; }
  const T &operator[](size_t at) const { return chunks_[at >> ChunkBits][at & (kChunk - 1)]; }
  T &back() { return (*this)[size_ - 1]; }

  T &emplace_back() {
    if (size_ == chunks_.size() * kChunk) {
      // The slot first, so that a failing allocation leaks nothing.
      chunks_.push_back(nullptr);
      try {
        chunks_.back() = static_cast<T *>(::operator new(sizeof(T) * kChunk));
      } catch (...) {
        chunks_.pop_back();
        throw;
      }
    }
    T *added = &(*this)[size_];
    new (added) T();
    ++size_;
    return *added;
  }

  // Holds at least `count` elements, the new ones value-initialised.
  void grow_to(size_t count) {
    while (size_ < count)
      emplace_back();
  }

  // Keeps the first `count` elements (count <= size()) and frees the chunks
  // no longer needed.
  void truncate(size_t count) {
    while (size_ > count)
      (*this)[--size_].~T();
    const size_t needed = (count + kChunk - 1) >> ChunkBits;
    for (size_t chunk = needed; chunk < chunks_.size(); ++chunk)
      ::operator delete(chunks_[chunk]);
    chunks_.resize(needed);
    chunks_.shrink_to_fit();
  }

  // `destroy` false frees the elements without running their destructors,
  // for a caller that knows they have nothing to do.
  void clear(bool destroy = true) {
    if (!destroy)
      size_ = 0;
    truncate(0);
  }

private:
  void take(TChunkedVector &other) noexcept {
    chunks_.swap(other.chunks_);
    size_ = std::exchange(other.size_, 0);
  }

  std::vector<T *> chunks_;
  size_t size_ = 0;
};
