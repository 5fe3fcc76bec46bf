#include "export/flow_cache.h"

#include <cstring>
#include <functional>
#include <string_view>

namespace {

constexpr uint16_t kTcpFin = 0x01;
constexpr uint16_t kTcpRst = 0x04;

} // namespace

// The standard library's hash of bytes takes them eight at a time, where a
// hash byte by byte costs a multiplication each on every packet.
size_t TFlowCache::TKeyHash::operator()(const TKey &key) const {
  // No padding: the key's bytes are the key, and equal keys hash alike.
  static_assert(sizeof(TKey) == 2 * sizeof(TIp6Address) + 2 * sizeof(uint16_t) + 2);
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char *>(&key), sizeof key));
}

void TFlowCache::AddPacket(const TPacketInfo &packet, uint64_t timeMs,
                           std::vector<TFlowRecord> &ended) {
  if (packet.IpVersion != 4 && packet.IpVersion != 6)
    return;
  if (timeMs > latestMs_)
    latestMs_ = timeMs;
  Expire(latestMs_, ended);

  TKey key;
  key.IpVersion = packet.IpVersion;
  if (packet.IpVersion == 4) {
    std::memcpy(key.Source.data(), &packet.SrcAddr, 4);
    std::memcpy(key.Destination.data(), &packet.DstAddr, 4);
  } else {
    key.Source = packet.SrcAddr6;
    key.Destination = packet.DstAddr6;
  }
  key.Protocol = packet.IpProto;
  const bool icmp = packet.IpProto == kProtoIcmp || packet.IpProto == kProtoIcmpV6;
  if (icmp) {
    // A later fragment carries the type its first fragment named.
    if ((packet.Headers & kTransportHeaderCut) == 0)
      key.DestinationPort = uint16_t(packet.IcmpMsgType << 8 | packet.IcmpCode);
  } else {
    key.SourcePort = uint16_t(packet.SrcPort);
    key.DestinationPort = uint16_t(packet.DstPort);
  }

  auto [at, isNew] = flows_.try_emplace(key);
  TFlow &flow = at->second;
  if (isNew) {
    TFlowRecord &record = flow.Record;
    record.IpVersion = key.IpVersion;
    record.Source = key.Source;
    record.Destination = key.Destination;
    record.SourcePort = key.SourcePort;
    record.DestinationPort = key.DestinationPort;
    record.Protocol = key.Protocol;
    record.StartMs = timeMs;
    flow.ByActivity = byActivity_.insert(byActivity_.end(), &*at);
    flow.ByStart = byStart_.insert(byStart_.end(), &*at);
  } else {
    byActivity_.splice(byActivity_.end(), byActivity_, flow.ByActivity);
  }
  TFlowRecord &record = flow.Record;
  record.Octets += uint64_t(std::max(packet.IpLen, 0));
  ++record.Packets;
  if (timeMs > record.EndMs)
    record.EndMs = timeMs;
  if (packet.IpProto == kProtoTcp && (packet.TcpFlagWord & (kTcpFin | kTcpRst)) != 0)
    flow.Finished = true;
}

void TFlowCache::Expire(uint64_t nowMs, std::vector<TFlowRecord> &ended) {
  // Least active first; a finished TCP flow waits out a second for the
  // segments that trail it, or its turn, at most the idle time-out.
  while (!byActivity_.empty()) {
    TEntry *flow = byActivity_.front();
    const bool finished = flow->second.Finished;
    const uint64_t wait = finished ? std::min<uint64_t>(idleMs_, 1000) : idleMs_;
    if (nowMs < flow->second.Record.EndMs + wait)
      break;
    end(flow, finished ? kEndOfFlow : kIdleTimeout, ended);
  }
  while (!byStart_.empty()) {
    TEntry *flow = byStart_.front();
    if (nowMs < flow->second.Record.StartMs + activeMs_)
      break;
    end(flow, kActiveTimeout, ended);
  }
}

void TFlowCache::Flush(uint8_t reason, std::vector<TFlowRecord> &ended) {
  while (!byStart_.empty())
    end(byStart_.front(), reason, ended);
}

void TFlowCache::end(TEntry *flow, uint8_t reason, std::vector<TFlowRecord> &ended) {
  flow->second.Record.EndReason = reason;
  ended.push_back(flow->second.Record);
  byActivity_.erase(flow->second.ByActivity);
  byStart_.erase(flow->second.ByStart);
  flows_.erase(flows_.find(flow->first));
}
