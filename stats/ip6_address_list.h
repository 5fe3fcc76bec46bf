#pragma once

#include "packet/packet_info.h"

#include <cstdint>
#include <vector>

// The IPv6 addresses a table has seen, each numbered once in the order it
// first came, so that an IPv6 conversation's key can hold two numbers where
// an IPv4 one holds two addresses. Numbers stay valid until Clear.
class TIp6AddressList {
public:
  TIp6AddressList();
  // The address's number, given it now when it has none.
  uint32_t Intern(const TIp6Address &address);
  const TIp6Address &operator[](uint32_t number) const { return addresses_[number]; }
  const std::vector<TIp6Address> &Addresses() const { return addresses_; }
  size_t size() const { return addresses_.size(); }
  void Clear();

private:
  uint64_t hash(const TIp6Address &address) const;
  void grow();

  std::vector<TIp6Address> addresses_;
  std::vector<uint32_t> slots_; // numbers, kFree when empty; a power of two, at most half full
  uint64_t seed_ = 0;
  static constexpr uint32_t kFree = UINT32_MAX;
};
