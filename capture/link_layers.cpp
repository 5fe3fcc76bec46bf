#include "capture/link_layers.h"

namespace {

constexpr uint16_t kEtherTypeVlan = 0x8100;
constexpr uint16_t kEtherTypeQinQ = 0x88A8;
constexpr uint16_t kEtherTypeOldQinQ = 0x9100;
constexpr uint16_t kEtherTypePppoeSession = 0x8864;
constexpr uint16_t kEtherTypeMpls = 0x8847;
constexpr uint16_t kEtherTypeMplsMulticast = 0x8848;
constexpr size_t kVlanTagLen = 4;
// More tags or labels than any network stacks: past these the frame is
// taken for what its last tag says, not IP.
constexpr int kMostEncapsulations = 16;

// RFC 3032: label stack entries of 4 bytes, bottom of stack in bit 8; the
// explicit null labels say which IP version follows (RFC 4182).
constexpr size_t kMplsEntryLen = 4;
constexpr uint32_t kMplsBottomOfStack = 0x100;
constexpr uint32_t kMplsIpv4ExplicitNull = 0;
constexpr uint32_t kMplsIpv6ExplicitNull = 2;

// RFC 2516: version and type, code, session, length; code 0 carries a session.
constexpr size_t kPppoeHeaderLen = 6;
constexpr size_t kPppoeCode = 1;

// PPP protocols (RFC 1332, 5072, 3032) and HDLC-like framing (RFC 1662).
constexpr uint16_t kPppIpv4 = 0x0021;
constexpr uint16_t kPppIpv6 = 0x0057;
constexpr uint16_t kPppMpls = 0x0281;
constexpr uint16_t kPppMplsMulticast = 0x0283;
constexpr uint8_t kPppAddress = 0xFF;
constexpr uint8_t kPppControl = 0x03;
// Cisco HDLC: address (unicast or broadcast), control, then an EtherType.
constexpr uint8_t kChdlcUnicast = 0x0F;
constexpr uint8_t kChdlcBroadcast = 0x8F;
constexpr size_t kChdlcHeaderLen = 4;

TLinkPayload mplsPayload(const ByteReader &frame, uint16_t type, size_t at) {
  for (int entries = 0; entries < kMostEncapsulations && frame.has(at, kMplsEntryLen); ++entries) {
    const uint32_t entry = frame.be32(at);
    at += kMplsEntryLen;
    if ((entry & kMplsBottomOfStack) == 0)
      continue;
    const uint32_t label = entry >> 12;
    const uint16_t inner = label == kMplsIpv4ExplicitNull   ? kEtherTypeIPv4
                           : label == kMplsIpv6ExplicitNull ? kEtherTypeIPv6
                                                            : EtherTypeOfVersion(frame, at);
    return {inner ? inner : type, at};
  }
  return {type, at};
}

// The PPP protocol field at `at`; `type` names a payload that is not IP.
TLinkPayload pppProtocol(const ByteReader &frame, size_t at, uint16_t type) {
  // A compressed protocol is one odd byte; a whole one starts with an even one.
  uint16_t protocol = frame.u8(at);
  size_t length = 1;
  if ((protocol & 1) == 0) {
    protocol = frame.be16(at);
    length = 2;
  }
  at += length;
  switch (protocol) {
  case kPppIpv4:
    return {kEtherTypeIPv4, at};
  case kPppIpv6:
    return {kEtherTypeIPv6, at};
  case kPppMpls:
  case kPppMplsMulticast:
    return mplsPayload(frame, type, at);
  default:
    return {type, at};
  }
}

} // namespace

uint16_t EtherTypeOfVersion(const ByteReader &frame, size_t at) {
  switch (frame.u8(at) >> 4) {
  case 4:
    return kEtherTypeIPv4;
  case 6:
    return kEtherTypeIPv6;
  default:
    return 0;
  }
}

TLinkPayload WalkEncapsulations(const ByteReader &frame, uint16_t type, size_t at) {
  for (int tags = 0; tags < kMostEncapsulations; ++tags) {
    switch (type) {
    case kEtherTypeVlan:
    case kEtherTypeQinQ:
    case kEtherTypeOldQinQ:
      // The tag's control word, then the EtherType it tags.
      type = frame.be16(at + 2);
      at += kVlanTagLen;
      break;
    case kEtherTypePppoeSession:
      return PppoePayload(frame, at, type);
    case kEtherTypeMpls:
    case kEtherTypeMplsMulticast:
      return mplsPayload(frame, type, at);
    default:
      return {type, at};
    }
  }
  return {type, at};
}

TLinkPayload PppPayload(const ByteReader &frame, size_t at) {
  if (frame.u8(at) == kPppAddress && frame.u8(at + 1) == kPppControl)
    at += 2;
  return pppProtocol(frame, at, 0);
}

TLinkPayload PppHdlcPayload(const ByteReader &frame) {
  switch (frame.u8(0)) {
  case kPppAddress:
    return PppPayload(frame, 0);
  case kChdlcUnicast:
  case kChdlcBroadcast:
    return EtherTypePayload(frame, frame.be16(2), kChdlcHeaderLen);
  default:
    return {0, 0};
  }
}

TLinkPayload PppoePayload(const ByteReader &frame, size_t at, uint16_t type) {
  if (frame.u8(at + kPppoeCode) != 0)
    return {type, at};
  return pppProtocol(frame, at + kPppoeHeaderLen, type);
}
