#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

// An allocator for large tables read at random places: blocks of 2 MiB and
// more are aligned to 2 MiB and offered to the kernel for huge pages, so that
// a lookup in a table of a million entries misses the address translation
// cache far less often, and the table is faulted in 512 times less often.
// Smaller blocks come from the heap as usual. The kernel may decline; the
// memory works either way.
template <typename T> struct THugePageAllocator {
  using value_type = T;
  static constexpr size_t kHugePage = size_t(2) << 20;

  THugePageAllocator() = default;
  template <typename U> THugePageAllocator(const THugePageAllocator<U> &) {}

  T *allocate(size_t count) {
    const size_t bytes = count * sizeof(T);
    if (bytes < kHugePage)
      return static_cast<T *>(::operator new(bytes));
    const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void *block = std::aligned_alloc(kHugePage, rounded);
    if (block == nullptr)
      throw std::bad_alloc();
    madvise(block, rounded, MADV_HUGEPAGE);
    return static_cast<T *>(block);
  }
  void deallocate(T *block, size_t count) {
    if (count * sizeof(T) < kHugePage)
      ::operator delete(block);
    else
      std::free(block);
  }
  template <typename U> bool operator==(const THugePageAllocator<U> &) const { return true; }
};
