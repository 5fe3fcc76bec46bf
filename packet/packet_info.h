#pragma once

#include "base/date_time.h"
#include "base/shared_bytes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>

// An IPv6 address in wire order.
using TIp6Address = std::array<uint8_t, 16>;

// One decoded packet, as both capture engines deliver it. A plain value:
// copies share the payload bytes.
struct TPacketInfo {
  int32_t FrameLen = 0; // length as an Ethernet frame (raw engine: datagram + 14)
  // The IP datagram's own length (header and payload, as its header says,
  // never more than the wire carried): no link header, tag or padding.
  int32_t IpLen = 0;
  uint16_t EtherType = 0;          // host byte order
  std::array<uint8_t, 6> SrcMac{}; // wire order; zero from the raw engine
  std::array<uint8_t, 6> DstMac{};
  uint32_t SrcAddr = 0; // network byte order: first octet in the lowest byte; 0 for IPv6
  uint32_t DstAddr = 0;
  uint8_t IpVersion = 0;  // 4 or 6 once the IP header was read; 0 otherwise
  TIp6Address SrcAddr6{}; // IPv6 only, wire order; zero otherwise
  TIp6Address DstAddr6{};
  int32_t SrcPort = 0; // TCP/UDP only, host byte order
  int32_t DstPort = 0;
  uint8_t IpProto = 0;
  uint16_t TcpFlagWord = 0; // TCP header bytes 12-13, host byte order
  bool IsSend = false;      // the packet left this host
  uint8_t IcmpMsgType = 0;
  uint8_t IcmpCode = 0;   // ICMP and ICMPv6: the code beside the type
  int32_t PayloadLen = 0; // may be negative for a lying header
  SharedBytes Payload;    // empty, or exactly PayloadLen bytes
  // The payload's bytes where the engine holds them, when it was told to
  // leave the copy to the receiver (who then copies only what it keeps);
  // valid only during the delivery.
  std::span<const uint8_t> PayloadBytes;
  TDateTime CaptureTime = 0;
  uint8_t Headers = 0; // what the capture left out: kIpHeaderCut and the like
};

// TPacketInfo::Headers: which headers of an IP datagram were not all
// captured. Their fields stay zero: nothing is made up.
inline constexpr uint8_t kIpHeaderCut = 1;        // no addresses
inline constexpr uint8_t kTransportHeaderCut = 2; // no ports, flags or ICMP type
inline constexpr uint8_t kLaterFragment = 4;      // a fragment past the first: no header of its own
// Always with kIpHeaderCut: the bytes where the header belongs name another
// IP version than the link did, so the datagram is damaged, not cut short.
inline constexpr uint8_t kWrongIpVersion = 8;

// Base of the capture components, so a receiver knows which engine sent a packet.
class TPacketSource {
public:
  virtual ~TPacketSource() = default;
};

// Delivery of one packet. The record lives only for the call; a receiver
// that keeps it takes a copy.
using TPacketEvent = std::function<void(TPacketSource &Sender, const TPacketInfo &PacketInfo)>;

inline constexpr uint16_t kEtherTypeIPv4 = 0x0800;
inline constexpr uint16_t kEtherTypeIPv6 = 0x86DD;
inline constexpr int kEthernetHeaderLen = 14;
inline constexpr uint8_t kProtoIcmp = 1;
inline constexpr uint8_t kProtoTcp = 6;
inline constexpr uint8_t kProtoUdp = 17;
inline constexpr uint8_t kProtoIcmpV6 = 58;

// Whether a frame of this EtherType carries an IP datagram, of either version.
constexpr bool IsIpEtherType(uint16_t etherType) {
  return etherType == kEtherTypeIPv4 || etherType == kEtherTypeIPv6;
}
