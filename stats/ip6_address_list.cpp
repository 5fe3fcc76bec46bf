/*
 * Numbers IPv6 addresses through an open-addressing table: slots_ holds indexes into addresses_,
 * probed linearly from a seeded hash. Intern finds or appends an address, and grow doubles slots_
 * and reinserts every number once it is over half full.
 */
#include "stats/ip6_address_list.h"

#include <cstring>
#include <random>

namespace {

constexpr size_t kInitialSlots = 64;

} // namespace

TIp6AddressList::TIp6AddressList() {
  // A per-list seed keeps crafted addresses from lining up in one probe chain.
  std::random_device random;
  seed_ = uint64_t(random()) << 32 | random();
  Clear();
}

uint64_t TIp6AddressList::hash(const TIp6Address &address) const {
  uint64_t high, low;
  std::memcpy(&high, address.data(), sizeof high);
  std::memcpy(&low, address.data() + 8, sizeof low);
  const unsigned __int128 product =
      static_cast<unsigned __int128>(high ^ seed_) * (low ^ 0x9E3779B97F4A7C15u);
  return uint64_t(product) ^ uint64_t(product >> 64);
}

uint32_t TIp6AddressList::Intern(const TIp6Address &address) {
  const size_t mask = slots_.size() - 1;
  size_t at = size_t(hash(address)) & mask;
  // A free slot always exists, since the table is at most half full.
  for (; slots_[at] != kFree; at = (at + 1) & mask)
    if (addresses_[slots_[at]] == address)
      return slots_[at];
  const auto number = uint32_t(addresses_.size());
  addresses_.push_back(address);
  slots_[at] = number;
  // With 64 slots, the 33rd address gives 66 > 64, doubling to 128.
  if (addresses_.size() * 2 > slots_.size())
    grow();
  return number;
}

void TIp6AddressList::grow() {
  slots_.assign(slots_.size() * 2, kFree);
  const size_t mask = slots_.size() - 1;
  for (uint32_t number = 0; number < addresses_.size(); ++number) {
    size_t at = size_t(hash(addresses_[number])) & mask;
    while (slots_[at] != kFree)
      at = (at + 1) & mask;
    slots_[at] = number;
  }
}

void TIp6AddressList::Clear() {
  // Swapping with an empty vector frees the addresses' memory.
  std::vector<TIp6Address>().swap(addresses_);
  slots_.assign(kInitialSlots, kFree);
  slots_.shrink_to_fit();
}
