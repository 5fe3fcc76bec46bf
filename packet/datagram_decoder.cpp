#include "packet/datagram_decoder.h"

#include "base/byte_reader.h"
#include "packet/ipv6_decoder.h"

#include <algorithm>

namespace {
// RFC 791 section 3.1 offsets in the IPv4 header.
constexpr size_t kIpTotalLength = 2;
constexpr size_t kIpIdentification = 4;
constexpr size_t kIpFragment = 6;
constexpr uint16_t kFragmentOffsetMask = 0x1FFF;
constexpr uint16_t kMoreFragments = 0x2000;
constexpr int32_t kIpMinHeaderLen = 20;
constexpr size_t kIpProtocol = 9;
constexpr uint8_t kIpVersion = 4;
// RFC 4302: the Authentication Header, walked through as IPv6 walks it.
constexpr uint8_t kProtoAuthentication = 51;
constexpr size_t kIpSource = 12;
constexpr size_t kIpDestination = 16;
// RFC 9293 section 3.1 / RFC 768: ports lead both headers.
constexpr size_t kTcpFlagWord = 12;
constexpr int32_t kUdpHeaderLen = 8;
constexpr int32_t kTcpMinHeaderLen = 20;
// Type, code and checksum.
constexpr int32_t kIcmpHeaderLen = 4;

bool present(std::span<const uint8_t> datagram, int32_t bytes) {
  return bytes >= 0 && datagram.size() >= size_t(bytes);
}

bool laterFragment(const ByteReader &ip) {
  return (ip.be16(kIpFragment) & kFragmentOffsetMask) != 0;
}

// Where the transport header starts, past any Authentication Headers after
// the IP header of `headerLen` bytes; `protocol` becomes the one it names.
// -1 when an Authentication Header was not captured whole. Each is at least
// 8 bytes long, so the walk ends within the bytes present.
int32_t pastAuthentication(const ByteReader &ip, int32_t headerLen, uint8_t &protocol) {
  int32_t at = headerLen;
  while (protocol == kProtoAuthentication) {
    const int32_t length = (int32_t(ip.u8(size_t(at) + 1)) + 2) * 4;
    if (!ip.has(size_t(at), size_t(length)))
      return -1;
    protocol = ip.u8(size_t(at));
    at += length;
  }
  return at;
}

} // namespace

void TakePayload(TPacketInfo &info, std::span<const uint8_t> datagram, int32_t totalLength,
                 int32_t offset, int32_t limit, bool ignoreData, bool copyPayload) {
  const int32_t captured = int32_t(std::min<size_t>(datagram.size(), INT32_MAX));
  const int32_t effectiveLimit = ignoreData ? limit : std::min(limit, captured);
  info.PayloadLen = std::min(totalLength, effectiveLimit) - offset;
  if (info.PayloadLen > 0 && !ignoreData)
    TakePayloadBytes(info, datagram.subspan(size_t(offset), size_t(info.PayloadLen)), copyPayload);
}

int32_t DecodeTransportHeader(TPacketInfo &info, std::span<const uint8_t> datagram, int32_t at,
                              uint8_t icmpProto) {
  ByteReader ip(datagram);
  // The other version's ICMP is a protocol like any other here.
  const uint8_t protocol = info.IpProto == icmpProto    ? kProtoIcmp
                           : info.IpProto == kProtoIcmp ? uint8_t(0)
                                                        : info.IpProto;
  switch (protocol) {
  case kProtoIcmp:
    if (!present(datagram, at + kIcmpHeaderLen))
      break;
    info.IcmpMsgType = ip.u8(size_t(at));
    info.IcmpCode = ip.u8(size_t(at) + 1);
    // The ICMP header counts as payload, as it always has.
    return at;
  case kProtoTcp:
    if (!present(datagram, at + kTcpMinHeaderLen))
      break;
    info.SrcPort = ip.be16(size_t(at));
    info.DstPort = ip.be16(size_t(at) + 2);
    info.TcpFlagWord = ip.be16(size_t(at) + kTcpFlagWord);
    // The options may lie past the snap length; the fixed part is enough.
    return at + std::max(TcpHeaderLen(ip.tail(size_t(at))), kTcpMinHeaderLen);
  case kProtoUdp:
    if (!present(datagram, at + kUdpHeaderLen))
      break;
    info.SrcPort = ip.be16(size_t(at));
    info.DstPort = ip.be16(size_t(at) + 2);
    return at + kUdpHeaderLen;
  default:
    return -1;
  }
  info.Headers |= kTransportHeaderCut;
  return -1;
}

void TakePayloadBytes(TPacketInfo &info, std::span<const uint8_t> bytes, bool copy) {
  info.PayloadBytes = bytes;
  if (copy)
    info.Payload = SharedBytes(bytes);
}

int32_t IpHeaderLen(std::span<const uint8_t> ipHeader) noexcept {
  return (ByteReader(ipHeader).u8(0) & 0x0F) * 4;
}

int32_t TcpHeaderLen(std::span<const uint8_t> tcpHeader) noexcept {
  return (ByteReader(tcpHeader).u8(kTcpFlagWord) >> 4) * 4;
}

int32_t IpDatagramLen(const TPacketInfo &info, int32_t claimed, int32_t fixedHeaderLen) noexcept {
  const int32_t wire = std::max(info.FrameLen - kEthernetHeaderLen, 0);
  // Less than the fixed header (a large segment captured before the adapter
  // cut it up says 0): only the wire tells.
  if (claimed < fixedHeaderLen)
    return wire;
  return info.FrameLen > 0 ? std::min(claimed, wire) : claimed;
}

void DecodeAddresses(TPacketInfo &info, std::span<const uint8_t> datagram) noexcept {
  if (info.EtherType == kEtherTypeIPv6) {
    DecodeIpv6Addresses(info, datagram);
    return;
  }
  info.IpVersion = 4;
  ByteReader ip(datagram);
  info.IpLen = IpDatagramLen(info, ip.be16(kIpTotalLength), kIpMinHeaderLen);
  info.IpProto = ip.u8(kIpProtocol);
  const int32_t h = IpHeaderLen(datagram);
  // Another version behind the IPv4 link type is a damaged datagram: its
  // fields would be made up.
  if (!datagram.empty() && ip.u8(0) >> 4 != kIpVersion) {
    info.Headers |= kIpHeaderCut | kWrongIpVersion;
    info.IpProto = 0;
  }
  // A header that was not captured whole, or claims less than its fixed
  // part, gives no addresses: they would be made up.
  if ((info.Headers & kIpHeaderCut) || h < kIpMinHeaderLen || !present(datagram, h)) {
    info.Headers |= kIpHeaderCut;
    info.SrcAddr = 0;
    info.DstAddr = 0;
    return;
  }
  info.SrcAddr = ip.rawAddr(kIpSource);
  info.DstAddr = ip.rawAddr(kIpDestination);
  if (info.IpProto == kProtoAuthentication && !laterFragment(ip) &&
      pastAuthentication(ip, h, info.IpProto) < 0)
    info.Headers |= kTransportHeaderCut;
}

void TakeLaterFragment(TPacketInfo &info, const TFragmentPorts *fragments,
                       const TFragmentKey &key) {
  info.Headers |= kLaterFragment;
  if (!fragments)
    return;
  if (const auto first = fragments->Find(key.Src, key.Dst, key.Protocol, key.Id)) {
    info.IpProto = first->Protocol;
    info.SrcPort = first->SrcPort;
    info.DstPort = first->DstPort;
    info.IcmpMsgType = first->IcmpType;
    info.IcmpCode = first->IcmpCode;
  }
}

void RememberFirstFragment(const TPacketInfo &info, TFragmentPorts *fragments,
                           const TFragmentKey &key) {
  if (fragments)
    fragments->Remember(
        key.Src, key.Dst, key.Protocol, key.Id,
        {info.IpProto, info.SrcPort, info.DstPort, info.IcmpMsgType, info.IcmpCode});
}

bool CarriesTransport(uint8_t protocol, uint8_t icmpProto) {
  return protocol == kProtoTcp || protocol == kProtoUdp || protocol == icmpProto;
}

void DecodeTransport(TPacketInfo &info, std::span<const uint8_t> datagram, int32_t limit,
                     bool ignoreData, TFragmentPorts *fragments, bool copyPayload) {
  if (info.Headers & (kIpHeaderCut | kTransportHeaderCut))
    return;
  if (info.EtherType == kEtherTypeIPv6) {
    DecodeIpv6Transport(info, datagram, limit, ignoreData, fragments, copyPayload);
    return;
  }
  ByteReader ip(datagram);
  const int32_t h = IpHeaderLen(datagram);
  const uint16_t fragment = ip.be16(kIpFragment);
  const TFragmentKey key{info.SrcAddr, info.DstAddr, ip.u8(kIpProtocol),
                         ip.be16(kIpIdentification)};
  if (laterFragment(ip)) {
    // Its bytes are data, never a header.
    TakeLaterFragment(info, fragments, key);
    if (CarriesTransport(info.IpProto, kProtoIcmp))
      TakePayload(info, datagram, ip.be16(kIpTotalLength), h, limit, ignoreData, copyPayload);
    return;
  }
  uint8_t protocol = key.Protocol;
  const int32_t transportAt = pastAuthentication(ip, h, protocol);
  if (transportAt < 0)
    return;
  const int32_t offset = DecodeTransportHeader(info, datagram, transportAt, kProtoIcmp);
  if (offset < 0)
    return;
  if (fragment & kMoreFragments)
    RememberFirstFragment(info, fragments, key);
  TakePayload(info, datagram, ip.be16(kIpTotalLength), offset, limit, ignoreData, copyPayload);
}
