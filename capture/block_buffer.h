#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// Leaves the elements a container makes room for uninitialised: a buffer that
// a read fills at once need not be cleared first. Clearing the blocks of a
// file's reading cost a third of starting it, and a block of a small file
// now takes only the pages its bytes land on.
template <typename T> struct TUninitializedAllocator : std::allocator<T> {
  using std::allocator<T>::allocator;
  template <typename U> struct rebind { using other = TUninitializedAllocator<U>; };
  template <typename U> void construct(U *at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void *>(at)) U;
  }
  template <typename U, typename... Args> void construct(U *at, Args &&...args) {
    ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...);
  }
};

// A block of a file's bytes.
using TBlockBuffer = std::vector<uint8_t, TUninitializedAllocator<uint8_t>>;
