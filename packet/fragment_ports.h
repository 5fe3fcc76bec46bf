#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>

// Only the first fragment of an IPv4 datagram carries its TCP or UDP header.
// The ports it names are remembered, by source, destination, protocol and
// identification, so the later fragments count into the same conversation.
// Identification numbers come round again: only the most recent datagrams
// are kept, which is a few seconds' worth even under load.
class TFragmentPorts {
public:
  static constexpr size_t kMostRemembered = 4096;

  void Remember(uint32_t src, uint32_t dst, uint8_t proto, uint16_t id, int32_t srcPort,
                int32_t dstPort);
  // The first fragment's ports, when it was seen.
  std::optional<std::pair<int32_t, int32_t>> Find(uint32_t src, uint32_t dst, uint8_t proto,
                                                  uint16_t id) const;
  void Clear();

private:
  static uint64_t keyOf(uint32_t src, uint32_t dst, uint8_t proto, uint16_t id);

  std::unordered_map<uint64_t, std::pair<int32_t, int32_t>> ports_;
  std::deque<uint64_t> order_; // oldest first
};
