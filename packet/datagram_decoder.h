#pragma once

#include "packet/fragment_ports.h"
#include "packet/packet_info.h"

#include <cstdint>
#include <span>

// The decoding both capture engines share for one IP datagram. The record's
// EtherType says which version it is (IPv6: packet/ipv6_decoder.h).

// Header length in bytes from the first byte of an IPv4 header (0 to 60,
// used unchanged even below 20).
int32_t IpHeaderLen(std::span<const uint8_t> ipHeader) noexcept;
// Data offset in bytes from byte 12 of a TCP header (0 to 60).
int32_t TcpHeaderLen(std::span<const uint8_t> tcpHeader) noexcept;

// The IP datagram's length for TPacketInfo::IpLen: `claimed` (what its
// header says) capped by the wire length FrameLen tells, or that wire length
// when the header claims less than `fixedHeaderLen` or was not captured.
int32_t IpDatagramLen(const TPacketInfo &info, int32_t claimed, int32_t fixedHeaderLen) noexcept;

// Copies the source and destination addresses and the protocol number (past
// any Authentication Header); an engine needs them before it decides whether
// to drop or count the datagram. A header not captured whole gives no
// addresses (Headers gets kIpHeaderCut), nor does one of another IP version
// than EtherType names (kIpHeaderCut and kWrongIpVersion). Also sets IpLen,
// from FrameLen as the engine set it.
void DecodeAddresses(TPacketInfo &info, std::span<const uint8_t> datagram) noexcept;

// Ports, TCP flag word, ICMP type, payload length and payload copy.
// `datagram` holds the bytes actually present; `limit` is the engine's limit
// (the raw engine's buffer size, or the frame length on the wire minus 14).
// Nothing is ever read past the bytes present: when the payload is copied the
// limit is also capped by them, so Payload is empty or exactly PayloadLen
// bytes of received data. With `ignoreData` the length is measured against
// `limit` alone and nothing is copied. A transport header not captured whole
// leaves ports, flags and type zero (kTransportHeaderCut); a fragment past the
// first has no header of its own (kLaterFragment) and takes the protocol,
// ports or ICMP type its datagram's first fragment had in `fragments`, when
// given and seen. TCP, UDP and ICMP behind Authentication Headers are read
// as without them. Without
// `copyPayload` the payload is only pointed at (PayloadBytes), for a receiver
// that copies what it keeps.
void DecodeTransport(TPacketInfo &info, std::span<const uint8_t> datagram, int32_t limit,
                     bool ignoreData, TFragmentPorts *fragments = nullptr, bool copyPayload = true);
// The pieces both IP versions share.
// Decodes the transport header of protocol info.IpProto at `at` (TCP, UDP,
// or `icmpProto` read as ICMP) and returns where its payload starts; -1 for
// another protocol or a header not captured whole (then kTransportHeaderCut).
int32_t DecodeTransportHeader(TPacketInfo &info, std::span<const uint8_t> datagram, int32_t at,
                              uint8_t icmpProto);
// A fragmented datagram as the fragment table knows it: its addresses (or
// their folds), the protocol its IP or Fragment header names, and its
// identification.
struct TFragmentKey {
  uint32_t Src = 0;
  uint32_t Dst = 0;
  uint8_t Protocol = 0;
  uint16_t Id = 0;
};
// A fragment past the first has no header of its own (kLaterFragment): it
// takes the protocol, ports or ICMP type its datagram's first fragment named
// in `fragments`, when given and seen.
void TakeLaterFragment(TPacketInfo &info, const TFragmentPorts *fragments, const TFragmentKey &key);
// Keeps what a first fragment's transport header named, for the later ones.
void RememberFirstFragment(const TPacketInfo &info, TFragmentPorts *fragments,
                           const TFragmentKey &key);
// Whether `protocol` is TCP, UDP or the version's ICMP: one whose payload
// is taken.
bool CarriesTransport(uint8_t protocol, uint8_t icmpProto);
// PayloadLen from the datagram's own length `totalLength` and the payload's
// start `offset`, capped by `limit` (and the bytes present unless
// `ignoreData`), and the payload's bytes.
void TakePayload(TPacketInfo &info, std::span<const uint8_t> datagram, int32_t totalLength,
                 int32_t offset, int32_t limit, bool ignoreData, bool copyPayload);
// Points the record at its payload's bytes, and copies them when `copy`.
void TakePayloadBytes(TPacketInfo &info, std::span<const uint8_t> bytes, bool copy);

// Both of the above, for a datagram that is delivered.
inline void DecodeDatagram(TPacketInfo &info, std::span<const uint8_t> datagram, int32_t limit,
                           bool ignoreData, TFragmentPorts *fragments = nullptr) {
  DecodeAddresses(info, datagram);
  DecodeTransport(info, datagram, limit, ignoreData, fragments);
}
