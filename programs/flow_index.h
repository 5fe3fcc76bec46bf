#pragma once

#include "programs/flow_key.h"

#include <cstdint>
#include <utility>
#include <vector>

// Flow numbers by their keys, in an open-addressed table of numbers alone:
// the keys stay where the flows are kept, and `keyOf(number)` reads them.
// Four bytes a slot, at most half of them used, where a node per flow of a
// standard map cost some eighty bytes.
class TFlowIndex {
public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The number of the flow with `key`; kNone when there is none.
  template <typename KeyOf> uint32_t Find(const TFlowKey &key, KeyOf keyOf) const {
    if (slots_.empty())
      return kNone;
    for (size_t at = TFlowKeyHash()(key) & mask();; at = (at + 1) & mask()) {
      const uint32_t number = slots_[at];
      if (number == kNone || keyOf(number) == key)
        return number;
    }
  }

  // Files `number` under `key`, which no flow has yet.
  template <typename KeyOf> void Add(const TFlowKey &key, uint32_t number, KeyOf keyOf) {
    if ((used_ + 1) * 2 > slots_.size())
      grow(keyOf);
    place(key, number);
    ++used_;
  }

  // Files flows 0 to count - 1 anew (after they were renumbered).
  template <typename KeyOf> void Rebuild(uint32_t count, KeyOf keyOf) {
    Clear();
    size_t size = kFirstSize;
    while (size < size_t(count) * 2)
      size *= 2;
    slots_.assign(size, kNone);
    for (uint32_t number = 0; number < count; ++number)
      place(keyOf(number), number);
    used_ = count;
  }

  void Clear() {
    std::vector<uint32_t>().swap(slots_);
    used_ = 0;
  }

private:
  static constexpr size_t kFirstSize = 1024;

  size_t mask() const { return slots_.size() - 1; }

  void place(const TFlowKey &key, uint32_t number) {
    size_t at = TFlowKeyHash()(key) & mask();
    while (slots_[at] != kNone)
      at = (at + 1) & mask();
    slots_[at] = number;
  }

  template <typename KeyOf> void grow(KeyOf keyOf) {
    const std::vector<uint32_t> old = std::exchange(
        slots_, std::vector<uint32_t>(slots_.empty() ? kFirstSize : slots_.size() * 2, kNone));
    for (const uint32_t number : old)
      if (number != kNone)
        place(keyOf(number), number);
  }

  std::vector<uint32_t> slots_;
  size_t used_ = 0;
};
