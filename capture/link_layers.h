#pragma once

#include "base/byte_reader.h"
#include "packet/packet_info.h"

#include <cstddef>
#include <cstdint>

// What a link header carries and where it starts: the link headers and the
// encapsulations between them and IP (VLAN tags, PPPoE, MPLS), each read
// only as far as the bytes captured go.
struct TLinkPayload {
  uint16_t EtherType = 0; // what the payload is; 0 when the link names nothing known
  size_t Offset = 0;      // where it starts
};

// The EtherType the version of an IP header at `at` stands for, 0 for no
// IP version: for links that name none, and after an MPLS stack, as tcpdump
// guesses it there.
uint16_t EtherTypeOfVersion(const ByteReader &frame, size_t at);

// Past the encapsulations an EtherType `type` may name, whose bytes start
// at `at`: VLAN tags (802.1Q, 802.1ad and the older 0x9100), a PPPoE
// session's PPP, an MPLS label stack.
TLinkPayload WalkEncapsulations(const ByteReader &frame, uint16_t type, size_t at);

// The payload of an EtherType `type` whose bytes start at `at`. Plain IP,
// as good as all traffic, is told without a call.
inline TLinkPayload EtherTypePayload(const ByteReader &frame, uint16_t type, size_t at) {
  if (IsIpEtherType(type))
    return {type, at};
  return WalkEncapsulations(frame, type, at);
}

// A PPP frame at `at` (link type PPP): the address and control bytes when
// present, then the protocol, one byte when compressed (RFC 1661, 1662).
TLinkPayload PppPayload(const ByteReader &frame, size_t at);
// PPP in HDLC-like framing, or Cisco HDLC, which shares the link type
// (PPP_SERIAL).
TLinkPayload PppHdlcPayload(const ByteReader &frame);
// A PPPoE header at `at` (RFC 2516) and the session's PPP; `type` is what a
// payload other than IP is named (discovery packets carry none).
TLinkPayload PppoePayload(const ByteReader &frame, size_t at, uint16_t type);
