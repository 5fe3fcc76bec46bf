#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>

// What the first fragment of a datagram said of its transport, which the
// later fragments do not carry.
struct TFirstFragment {
  uint8_t Protocol = 0; // past any Authentication Header
  int32_t SrcPort = 0;  // TCP and UDP
  int32_t DstPort = 0;
  uint8_t IcmpType = 0; // ICMP and ICMPv6
  uint8_t IcmpCode = 0;
};

// Only the first fragment of a datagram carries its transport header. What
// it names is remembered, by source, destination, the protocol the IP (or
// Fragment) header names and identification, so the later fragments count
// into the same conversation. Identification numbers come round again: only
// the most recent datagrams are kept, which is a few seconds' worth even
// under load.
class TFragmentPorts {
public:
  static constexpr size_t kMostRemembered = 4096;

  void Remember(uint32_t src, uint32_t dst, uint8_t proto, uint16_t id,
                const TFirstFragment &first);
  // The first fragment's transport, when it was seen.
  std::optional<TFirstFragment> Find(uint32_t src, uint32_t dst, uint8_t proto, uint16_t id) const;
  void Clear();

private:
  static uint64_t keyOf(uint32_t src, uint32_t dst, uint8_t proto, uint16_t id);

  std::unordered_map<uint64_t, TFirstFragment> ports_;
  std::deque<uint64_t> order_; // oldest first
};
