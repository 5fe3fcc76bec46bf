/*
 * Builds the key of a TCP or UDP flow from a packet and hashes it. Local and remote are chosen by
 * the packet's IsSend, so both directions of a flow get the same key. IPv4 addresses are stored as
 * IPv4-mapped IPv6 addresses, so one key type holds both versions.
 */
#include "programs/flow_key.h"

#include <cstring>

TIp6Address MappedAddress(uint32_t address) {
  TIp6Address mapped{};
  mapped[10] = 0xFF;
  mapped[11] = 0xFF;
  // The address bytes are copied in their in-memory order.
  std::memcpy(&mapped[12], &address, sizeof address);
  return mapped;
}

bool IsAnyAddress(const TIp6Address &address) {
  static const TIp6Address any{};
  static const TIp6Address mappedAny = MappedAddress(0);
  return address == any || address == mappedAny;
}

bool IsMappedAddress(const TIp6Address &address) {
  static const TIp6Address prefix = MappedAddress(0);
  // Compares only the first 12 bytes: ten zeros followed by two 0xFF bytes.
  return std::memcmp(address.data(), prefix.data(), 12) == 0;
}

bool FlowKeyOf(const TPacketInfo &packet, TFlowKey &key) {
  // Ports can only be read when neither header is cut and the packet is not a later fragment.
  if ((packet.IpProto != kProtoTcp && packet.IpProto != kProtoUdp) ||
      (packet.Headers & (kIpHeaderCut | kTransportHeaderCut | kLaterFragment)) ||
      (packet.IpVersion != 4 && packet.IpVersion != 6))
    return false;
  const bool send = packet.IsSend;
  if (packet.IpVersion == 4) {
    key.Local = MappedAddress(send ? packet.SrcAddr : packet.DstAddr);
    key.Remote = MappedAddress(send ? packet.DstAddr : packet.SrcAddr);
  } else {
    key.Local = send ? packet.SrcAddr6 : packet.DstAddr6;
    key.Remote = send ? packet.DstAddr6 : packet.SrcAddr6;
  }
  key.LocalPort = uint16_t(send ? packet.SrcPort : packet.DstPort);
  key.RemotePort = uint16_t(send ? packet.DstPort : packet.SrcPort);
  key.Protocol = packet.IpProto;
  return true;
}

size_t TFlowKeyHash::operator()(const TFlowKey &key) const {
  // Looked up once per packet: five words mixed by multiplication.
  uint64_t words[4];
  std::memcpy(&words[0], key.Local.data(), 16);
  std::memcpy(&words[2], key.Remote.data(), 16);
  // The ports and the protocol are packed into one word before they are mixed.
  uint64_t hash = (uint64_t(key.LocalPort) << 24 | uint64_t(key.RemotePort) << 8 | key.Protocol) *
                  0x9E3779B97F4A7C15ull;
  for (const uint64_t word : words)
    hash = (hash ^ word) * 0xBF58476D1CE4E5B9ull, hash ^= hash >> 31;
  return size_t(hash);
}
