#include "packet/ipv6_decoder.h"

#include "base/byte_reader.h"
#include "packet/datagram_decoder.h"

#include <cstring>

namespace {

// RFC 8200 section 3: the fixed header.
constexpr int32_t kFixedHeaderLen = 40;
constexpr size_t kPayloadLength = 4;
constexpr size_t kNextHeader = 6;
constexpr size_t kSource = 8;
constexpr size_t kDestination = 24;

constexpr uint8_t kIpVersion = 6;

// The extension headers walked through (RFC 8200 section 4, RFC 4302, RFC 6275).
constexpr uint8_t kHopByHop = 0;
constexpr uint8_t kRouting = 43;
constexpr uint8_t kFragment = 44;
constexpr uint8_t kAuthentication = 51;
constexpr uint8_t kDestinationOptions = 60;
constexpr uint8_t kMobility = 135;
constexpr int32_t kFragmentHeaderLen = 8;
constexpr uint16_t kFragmentOffsetMask = 0xFFF8;
constexpr uint16_t kMoreFragments = 1;

// Where the header chain ends.
struct TChainEnd {
  uint8_t protocol = 0; // the first header not walked through
  int32_t offset = 0;   // where it starts
  bool cut = false;     // an extension header lies past the bytes present
  bool fragment = false;
  uint16_t fragmentWord = 0; // offset and M flag of the fragment header
  uint32_t fragmentId = 0;
  uint8_t fragmentNext = 0; // the header the fragment header names
};

// The length of the extension header `type` at `at`, 0 when it is not one.
int32_t extensionLength(uint8_t type, const ByteReader &ip, size_t at) {
  switch (type) {
  case kHopByHop:
  case kRouting:
  case kDestinationOptions:
  case kMobility:
    return (int32_t(ip.u8(at + 1)) + 1) * 8;
  case kFragment:
    return kFragmentHeaderLen;
  case kAuthentication:
    return (int32_t(ip.u8(at + 1)) + 2) * 4;
  default:
    return 0;
  }
}

// Every step moves on by at least 8 bytes, so the walk ends within the
// bytes present.
TChainEnd walkChain(std::span<const uint8_t> datagram) {
  const ByteReader ip(datagram);
  TChainEnd end;
  end.protocol = ip.u8(kNextHeader);
  end.offset = kFixedHeaderLen;
  for (;;) {
    const int32_t length = extensionLength(end.protocol, ip, size_t(end.offset));
    if (length == 0)
      return end;
    if (!ip.has(size_t(end.offset), size_t(length))) {
      end.cut = true;
      return end;
    }
    if (end.protocol == kFragment) {
      end.fragment = true;
      end.fragmentWord = ip.be16(size_t(end.offset) + 2);
      end.fragmentId = ip.be32(size_t(end.offset) + 4);
      end.fragmentNext = ip.u8(size_t(end.offset));
    }
    end.protocol = ip.u8(size_t(end.offset));
    end.offset += length;
    // Past the first fragment the bytes are data, never headers.
    if (end.fragment && (end.fragmentWord & kFragmentOffsetMask) != 0)
      return end;
  }
}

// An address folded to 32 bits for the fragment table, whose keys may
// collide at the cost of one fragment's ports.
uint32_t fold(const TIp6Address &address) {
  uint32_t words[4];
  std::memcpy(words, address.data(), sizeof words);
  return (words[0] * 0x9E3779B1u) ^ (words[1] * 0x85EBCA77u) ^ (words[2] * 0xC2B2AE3Du) ^ words[3];
}

} // namespace

void DecodeIpv6Addresses(TPacketInfo &info, std::span<const uint8_t> datagram) noexcept {
  info.IpVersion = 6;
  info.SrcAddr = 0;
  info.DstAddr = 0;
  const ByteReader ip(datagram);
  // A Payload Length of 0 (a jumbogram, or not captured): the wire tells.
  const uint16_t payloadLength = ip.be16(kPayloadLength);
  info.IpLen = IpDatagramLen(info, payloadLength == 0 ? 0 : kFixedHeaderLen + payloadLength,
                             kFixedHeaderLen);
  // Another version behind the IPv6 link type is a damaged datagram, whose
  // fields would be made up.
  const bool wrongVersion = !datagram.empty() && ip.u8(0) >> 4 != kIpVersion;
  if (wrongVersion || !ip.has(0, kFixedHeaderLen)) {
    info.Headers |= wrongVersion ? kIpHeaderCut | kWrongIpVersion : kIpHeaderCut;
    info.IpProto = wrongVersion ? 0 : ip.u8(kNextHeader);
    info.SrcAddr6 = {};
    info.DstAddr6 = {};
    return;
  }
  ip.copy(kSource, info.SrcAddr6.data(), info.SrcAddr6.size());
  ip.copy(kDestination, info.DstAddr6.data(), info.DstAddr6.size());
  const TChainEnd end = walkChain(datagram);
  info.IpProto = end.protocol;
  if (end.cut)
    info.Headers |= kTransportHeaderCut;
}

void DecodeIpv6Transport(TPacketInfo &info, std::span<const uint8_t> datagram, int32_t limit,
                         bool ignoreData, TFragmentPorts *fragments, bool copyPayload) {
  if (info.Headers & (kIpHeaderCut | kTransportHeaderCut))
    return;
  const TChainEnd end = walkChain(datagram);
  // A Payload Length of 0 announces a jumbogram (RFC 2675), whose length the
  // link tells as well as its option does.
  const uint16_t payloadLength = ByteReader(datagram).be16(kPayloadLength);
  const int32_t totalLength = payloadLength == 0 ? INT32_MAX : kFixedHeaderLen + payloadLength;
  const auto id = uint16_t(end.fragmentId ^ (end.fragmentId >> 16));
  const TFragmentKey key{fold(info.SrcAddr6), fold(info.DstAddr6), end.fragmentNext, id};
  if (end.fragment && (end.fragmentWord & kFragmentOffsetMask) != 0) {
    TakeLaterFragment(info, fragments, key);
    if (CarriesTransport(info.IpProto, kProtoIcmpV6))
      TakePayload(info, datagram, totalLength, end.offset, limit, ignoreData, copyPayload);
    return;
  }
  const int32_t offset = DecodeTransportHeader(info, datagram, end.offset, kProtoIcmpV6);
  if (offset < 0)
    return;
  if (end.fragment && (end.fragmentWord & kMoreFragments))
    RememberFirstFragment(info, fragments, key);
  TakePayload(info, datagram, totalLength, offset, limit, ignoreData, copyPayload);
}
