#include "packet/datagram_decoder.h"

#include "packet/byte_reader.h"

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

// How much of the datagram counts as payload from `offset`, and its copy.
void takePayload(TPacketInfo &info, std::span<const uint8_t> datagram, int32_t offset,
                 int32_t limit, bool ignoreData, bool copyPayload) {
  const int32_t totalLength = ByteReader(datagram).be16(kIpTotalLength);
  const int32_t captured = int32_t(std::min<size_t>(datagram.size(), INT32_MAX));
  const int32_t effectiveLimit = ignoreData ? limit : std::min(limit, captured);
  info.PayloadLen = std::min(totalLength, effectiveLimit) - offset;
  if (info.PayloadLen > 0 && !ignoreData)
    TakePayloadBytes(info, datagram.subspan(size_t(offset), size_t(info.PayloadLen)), copyPayload);
}

} // namespace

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

void DecodeAddresses(TPacketInfo &info, std::span<const uint8_t> datagram) noexcept {
  ByteReader ip(datagram);
  info.IpProto = ip.u8(kIpProtocol);
  const int32_t h = IpHeaderLen(datagram);
  // A header that was not captured whole, or claims less than its fixed
  // part, gives no addresses: they would be made up.
  if (h < kIpMinHeaderLen || !present(datagram, h)) {
    info.Headers |= kIpHeaderCut;
    info.SrcAddr = 0;
    info.DstAddr = 0;
    return;
  }
  info.SrcAddr = ip.rawAddr(kIpSource);
  info.DstAddr = ip.rawAddr(kIpDestination);
}

void DecodeTransport(TPacketInfo &info, std::span<const uint8_t> datagram, int32_t limit,
                     bool ignoreData, TFragmentPorts *fragments, bool copyPayload) {
  if (info.Headers & kIpHeaderCut)
    return;
  ByteReader ip(datagram);
  const int32_t h = IpHeaderLen(datagram);
  const uint16_t fragment = ip.be16(kIpFragment);
  const uint16_t id = ip.be16(kIpIdentification);
  const bool transport = info.IpProto == kProtoTcp || info.IpProto == kProtoUdp;
  if ((fragment & kFragmentOffsetMask) != 0) {
    // A later fragment: its bytes are data, never a header. Its ports are
    // those of its datagram's first fragment, when that was seen.
    info.Headers |= kLaterFragment;
    if (transport && fragments) {
      if (const auto ports = fragments->Find(info.SrcAddr, info.DstAddr, info.IpProto, id)) {
        info.SrcPort = ports->first;
        info.DstPort = ports->second;
      }
    }
    if (transport || info.IpProto == kProtoIcmp)
      takePayload(info, datagram, h, limit, ignoreData, copyPayload);
    return;
  }
  int32_t offset;
  switch (info.IpProto) {
  case kProtoIcmp:
    if (!present(datagram, h + kIcmpHeaderLen)) {
      info.Headers |= kTransportHeaderCut;
      return;
    }
    info.IcmpMsgType = ip.u8(h);
    offset = h;
    break;
  case kProtoTcp:
    if (!present(datagram, h + kTcpMinHeaderLen)) {
      info.Headers |= kTransportHeaderCut;
      return;
    }
    info.SrcPort = ip.be16(h);
    info.DstPort = ip.be16(h + 2);
    info.TcpFlagWord = ip.be16(h + kTcpFlagWord);
    // The options may lie past the snap length; the fixed part is enough.
    offset = h + std::max(TcpHeaderLen(ip.tail(h)), kTcpMinHeaderLen);
    break;
  case kProtoUdp:
    if (!present(datagram, h + kUdpHeaderLen)) {
      info.Headers |= kTransportHeaderCut;
      return;
    }
    info.SrcPort = ip.be16(h);
    info.DstPort = ip.be16(h + 2);
    offset = h + kUdpHeaderLen;
    break;
  default:
    return;
  }
  if (transport && fragments && (fragment & kMoreFragments))
    fragments->Remember(info.SrcAddr, info.DstAddr, info.IpProto, id, info.SrcPort, info.DstPort);
  takePayload(info, datagram, offset, limit, ignoreData, copyPayload);
}
