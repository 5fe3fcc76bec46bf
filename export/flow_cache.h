#pragma once

#include "export/ipfix_message.h"
#include "packet/packet_info.h"

#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

// The flows being measured for export: one per direction of each transport
// 5-tuple (ICMP: the type and code as the destination port), each counting
// IP bytes and packets from its first packet to its last. A flow ends
// after `idleMs` without a packet, when it has lasted `activeMs` (the next
// packet starts a new one), when TCP finishes or resets it, or at Flush.
// Times are the packets' own, so a file replays with its time line.
class TFlowCache {
public:
  TFlowCache(uint64_t activeMs, uint64_t idleMs) : activeMs_(activeMs), idleMs_(idleMs) {}

  // Counts an IP packet seen at `timeMs`; flows that ended by then go to
  // `ended`.
  void AddPacket(const TPacketInfo &packet, uint64_t timeMs, std::vector<TFlowRecord> &ended);
  // The flows that ended by `nowMs`.
  void Expire(uint64_t nowMs, std::vector<TFlowRecord> &ended);
  // Every flow still open, ended with `reason`.
  void Flush(uint8_t reason, std::vector<TFlowRecord> &ended);

  size_t OpenFlows() const { return flows_.size(); }
  uint64_t LatestMs() const { return latestMs_; }

private:
  struct TKey {
    TIp6Address Source{};
    TIp6Address Destination{};
    uint16_t SourcePort = 0;
    uint16_t DestinationPort = 0;
    uint8_t Protocol = 0;
    uint8_t IpVersion = 0;
    bool operator==(const TKey &) const = default;
  };
  struct TKeyHash {
    size_t operator()(const TKey &key) const;
  };
  struct TFlow;
  // The map's own entries (its nodes never move), so the orders reach a
  // flow without a look-up.
  using TEntry = std::pair<const TKey, TFlow>;
  using TOrder = std::list<TEntry *>;
  struct TFlow {
    TFlowRecord Record;
    bool Finished = false; // TCP FIN or RST seen
    TOrder::iterator ByActivity;
    TOrder::iterator ByStart;
  };

  void end(TEntry *flow, uint8_t reason, std::vector<TFlowRecord> &ended);

  const uint64_t activeMs_;
  const uint64_t idleMs_;
  std::unordered_map<TKey, TFlow, TKeyHash> flows_;
  TOrder byActivity_; // least recently active first
  TOrder byStart_;    // oldest first
  uint64_t latestMs_ = 0;
};
