#pragma once

#include "packet/fragment_ports.h"
#include "packet/packet_info.h"

#include <cstdint>
#include <span>

// The IPv6 side of the datagram decoder (RFC 8200): the fixed header, then
// the extension headers through the same bounds-checked reader up to the
// transport. DecodeAddresses and DecodeTransport call these for a record
// whose EtherType is IPv6; the arguments mean what they mean there.

// The addresses, and in IpProto the protocol the header chain ends on: TCP,
// UDP, ICMPv6, No Next Header, ESP, or any other it does not walk through.
// A fixed header not captured whole gives no addresses (kIpHeaderCut); a
// chain cut short leaves IpProto at the header it could not read past
// (kTransportHeaderCut).
void DecodeIpv6Addresses(TPacketInfo &info, std::span<const uint8_t> datagram) noexcept;

// Ports, TCP flag word, ICMPv6 type, payload length and payload, as for IPv4;
// a fragment past the first has no header of its own (kLaterFragment).
void DecodeIpv6Transport(TPacketInfo &info, std::span<const uint8_t> datagram, int32_t limit,
                         bool ignoreData, TFragmentPorts *fragments, bool copyPayload);
