#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

// The remembered (destination address, destination port) pairs of a filter,
// kept as the texts the filter shows (dotted address, decimal port) in the
// order they were learnt, with an index so a packet's test costs one hash
// look-up however many pairs there are.
class TReturnPairs {
public:
  bool Contains(uint32_t addr, int32_t port) const;
  // Appends the pair unless it is already remembered.
  void Remember(uint32_t addr, int32_t port);
  // The same for IPv6 addresses (wire order), shown in their RFC 5952 text.
  bool Contains(const uint8_t (&addr)[16], int32_t port) const;
  void Remember(const uint8_t (&addr)[16], int32_t port);
  const std::vector<std::string> &RetIPs() const { return ips_; }
  const std::vector<std::string> &RetPorts() const { return ports_; }
  size_t size() const { return ips_.size(); }

private:
  std::vector<std::string> ips_;
  std::vector<std::string> ports_;
  std::unordered_set<uint64_t> index_;
  std::set<std::pair<std::array<uint8_t, 16>, int32_t>> index6_;
};
