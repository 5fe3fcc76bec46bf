#pragma once

#include "packet/packet_info.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An IPv6 address with its prefix length, as an adapter row lists it.
struct TIp6Prefix {
  TIp6Address Address{};
  int Length = 128;
};
// "2001:db8::1/64"; without "/N" the length is 128. Nothing for any other text.
std::optional<TIp6Prefix> ParseIp6Prefix(std::string_view text);
// "2001:db8::1/64".
std::string Ip6PrefixText(const TIp6Address &address, int length);
bool InPrefix(const TIp6Address &address, const TIp6Prefix &prefix);

// The adapter's addresses as an engine uses them: to tell a packet's
// direction on links that carry no hardware address, and which packets stay
// within the adapter's own network (IgnoreLAN).
class TLocalAddresses {
public:
  // The IPv4 address and mask, dotted (empty: none), and the IPv6 addresses
  // as ParseIp6Prefix reads them (others are skipped).
  void Set(std::string_view address, std::string_view mask, const std::vector<std::string> &ip6);
  uint32_t Ipv4() const { return address_; }
  // The packet's source is one of the adapter's addresses.
  bool SentFromHere(const TPacketInfo &info) const;
  // IPv4: both addresses in the masked network, or no destination; IPv6:
  // both in one of the adapter's prefixes. Never without a mask or prefix.
  bool WithinLan(const TPacketInfo &info) const;

private:
  uint32_t address_ = 0;
  uint32_t mask_ = 0;
  std::vector<TIp6Prefix> prefixes_;
};
