#pragma once

#include "packet/packet_info.h"

#include <cstdint>
#include <string>
#include <vector>

// One direction of one transport flow, as an IPFIX data record carries it.
struct TFlowRecord {
  uint8_t IpVersion = 4;
  TIp6Address Source{}; // IPv4: the address in the first four bytes
  TIp6Address Destination{};
  uint16_t SourcePort = 0;
  uint16_t DestinationPort = 0; // ICMP: type * 256 + code
  uint8_t Protocol = 0;
  uint64_t Octets = 0; // IP bytes
  uint64_t Packets = 0;
  uint64_t StartMs = 0; // since 1970
  uint64_t EndMs = 0;
  uint8_t EndReason = 0; // flowEndReason
};

// flowEndReason values (IANA).
inline constexpr uint8_t kIdleTimeout = 1;
inline constexpr uint8_t kActiveTimeout = 2;
inline constexpr uint8_t kEndOfFlow = 3;
inline constexpr uint8_t kForcedEnd = 4;

// IPFIX messages (RFC 7011) of one observation domain: a template for IPv4
// flows (id 256) and one for IPv6 flows (id 257), with the IANA elements
// sourceIPv4Address (8) or sourceIPv6Address (27), the destination address
// (12 or 28), sourceTransportPort (7), destinationTransportPort (11),
// protocolIdentifier (4), octetDeltaCount (1), packetDeltaCount (2),
// flowStartMilliseconds (152), flowEndMilliseconds (153) and
// flowEndReason (136). Each message stays within one UDP datagram.
class TIpfixEncoder {
public:
  static constexpr uint16_t kIpv4Template = 256;
  static constexpr uint16_t kIpv6Template = 257;
  // Fits a 1500-byte link's datagram over IPv6 (1500 - 40 - 8).
  static constexpr size_t kMostMessageBytes = 1452;

  explicit TIpfixEncoder(uint32_t observationDomain) : domain_(observationDomain) {}

  // Messages carrying `records`, the templates first in the first message
  // when `withTemplates`; `exportSeconds` is the messages' export time.
  std::vector<std::string> Encode(const std::vector<TFlowRecord> &records, uint32_t exportSeconds,
                                  bool withTemplates);
  // The data records sent so far: the next message's sequence number.
  uint32_t Sequence() const { return sequence_; }

private:
  uint32_t domain_;
  uint32_t sequence_ = 0;
};
