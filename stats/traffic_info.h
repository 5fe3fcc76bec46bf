#pragma once

#include "base/date_time.h"
#include "stats/find_list.h"
#include "stats/host_name.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

// One conversation: this host's address, the other side's address, the
// service port (the ICMP type for ICMP) and the IP protocol, with what was
// seen of it. An IPv6 conversation's Protocol carries kIpv6KeyBit, and its
// LocalIP and RemoteIP are the numbers of its addresses in the table's list
// of IPv6 addresses (TTrafficClass::Ip6Addresses).
struct TTrafficInfo {
  uint32_t LocalIP = 0;  // network byte order
  uint32_t RemoteIP = 0; // network byte order
  uint16_t Port = 0;
  uint16_t Protocol = 0; // 1, 6 or 17; IPv6: 6, 17 or 58, with kIpv6KeyBit
  int16_t Lookups = 0;   // reverse lookups started for either address, at most 6
  bool Recent = false;   // a packet came since the table's eviction hand last passed
  THostName LocalHost;   // lower case; empty until a reverse lookup names it
  THostName RemoteHost;  // lower case; empty until a reverse lookup names it
  int64_t BytesSent = 0;
  int64_t BytesRecv = 0;
  int32_t PacketsSent = 0;
  int32_t PacketsRecv = 0;
  TDateTime FirstSeen = 0;
  TDateTime LastSeen = 0;
};

// A conversation's key and counters alone: what one packet adds to its
// conversation, and what a row of the conversation list shows. The key is
// laid out as in TTrafficInfo, so the two compare alike.
struct TTrafficCounts {
  uint32_t LocalIP = 0;
  uint32_t RemoteIP = 0;
  uint16_t Port = 0;
  uint16_t Protocol = 0;
  int32_t PacketsSent = 0;
  int32_t PacketsRecv = 0;
  int64_t BytesSent = 0;
  int64_t BytesRecv = 0;
  bool operator==(const TTrafficCounts &) const = default;
};

// The mark of an IPv6 conversation's key, above the protocol's byte.
inline constexpr uint16_t kIpv6KeyBit = 0x100;
constexpr bool IsIpv6Key(uint16_t protocol) {
  return (protocol & kIpv6KeyBit) != 0;
}
// The mark of a service's "(others)" row: the conversations the table's bound
// pushed out, summed, with both addresses 0 and no IPv6 mark.
inline constexpr uint16_t kOthersKeyBit = 0x200;
constexpr bool IsOthersKey(uint16_t protocol) {
  return (protocol & kOthersKeyBit) != 0;
}
inline constexpr const char *kOthersText = "(others)";
// The IP protocol number of a key's Protocol field.
constexpr uint8_t KeyProtocol(uint16_t protocol) {
  return uint8_t(protocol & 0xFF);
}

// One service (port and protocol), or the totals row: one row per port and
// protocol number whatever the IP version, so Protocol never has kIpv6KeyBit.
struct TServiceInfo {
  uint16_t Port = 0;
  uint16_t Protocol = 0;
  std::string ServiceName;
  int32_t Hosts = 0; // conversations counted into the row
  int64_t BytesSent = 0;
  int64_t BytesRecv = 0;
  int32_t PacketsSent = 0;
  int32_t PacketsRecv = 0;
};

// The keys are compared as raw bytes: the addresses in network order sort as
// big-endian numbers, and Port and Protocol low byte first, which is their
// memory order only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);
inline constexpr int32_t kTrafficKeyLen = 12;
inline constexpr int32_t kServiceKeyLen = 4;
static_assert(offsetof(TTrafficInfo, LocalIP) == 0 && offsetof(TTrafficInfo, RemoteIP) == 4 &&
              offsetof(TTrafficInfo, Port) == 8 && offsetof(TTrafficInfo, Protocol) == 10 &&
              offsetof(TTrafficInfo, LocalHost) >= size_t(kTrafficKeyLen));
static_assert(offsetof(TServiceInfo, Port) == 0 && offsetof(TServiceInfo, Protocol) == 2 &&
              offsetof(TServiceInfo, ServiceName) >= size_t(kServiceKeyLen));

// Compare functions for TFindList over the two key layouts above.
inline int CompareTrafficKeys(const void *a, const void *b) {
  return CompareBytes(a, b, kTrafficKeyLen);
}
inline int CompareServiceKeys(const void *a, const void *b) {
  return CompareBytes(a, b, kServiceKeyLen);
}
