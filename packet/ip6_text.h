#pragma once

#include "packet/packet_info.h"

#include <string>
#include <string_view>

// IPv6 address text. Written as RFC 5952 recommends: lower-case hex without
// leading zeros, the longest run of two or more zero groups (the first of
// equals) as "::", and an IPv4-mapped address with its IPv4 part dotted.
std::string Ip6ToText(const TIp6Address &address);
// Any spelling RFC 4291 allows; false (and a zero address) otherwise.
bool TryTextToIp6(std::string_view text, TIp6Address &address);
