#pragma once

#include "packet/packet_info.h"

#include <cstddef>
#include <cstdint>

// One direction-free transport 5-tuple seen from this host: its own address
// and port, the other side's, and the protocol. IPv4 addresses are held in
// their IPv4-mapped IPv6 form (::ffff:a.b.c.d), as a dual-stack socket
// reports them, so one comparison serves both versions.
struct TFlowKey {
  TIp6Address Local{};
  TIp6Address Remote{};
  uint16_t LocalPort = 0; // host byte order
  uint16_t RemotePort = 0;
  uint8_t Protocol = 0; // 6 or 17
  bool operator==(const TFlowKey &) const = default;
};

// ::ffff:a.b.c.d of an IPv4 address in network byte order.
TIp6Address MappedAddress(uint32_t address);
// Whether `address` is :: or ::ffff:0.0.0.0: a socket bound to any address.
bool IsAnyAddress(const TIp6Address &address);

// Whether `address` is IPv4-mapped.
bool IsMappedAddress(const TIp6Address &address);

// The flow of a TCP or UDP packet that carries its ports, as this host sees
// it (the engine's IsSend tells which side is its own); false for any other.
bool FlowKeyOf(const TPacketInfo &packet, TFlowKey &key);

struct TFlowKeyHash {
  size_t operator()(const TFlowKey &key) const;
};
