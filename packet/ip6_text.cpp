/*
 * Converts IPv6 addresses between bytes and text: Ip6ToText builds the compressed text by hand,
 * while TryTextToIp6 hands a terminated copy of the text to inet_pton and leaves a zero address on
 * failure.
 */
#include "packet/ip6_text.h"

#include <arpa/inet.h>

#include <cstdio>

std::string Ip6ToText(const TIp6Address &address) {
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i)
    groups[i] = uint16_t(address[size_t(2 * i)] << 8 | address[size_t(2 * i + 1)]);
  // ::ffff:a.b.c.d (RFC 4291 section 2.5.5.2).
  const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                      groups[4] == 0 && groups[5] == 0xFFFF;
  // An IPv4-mapped address writes only its first six groups in hex; the last four bytes go dotted.
  const int hexGroups = mapped ? 6 : 8;
  int bestStart = -1, bestLength = 0;
  for (int i = 0; i < hexGroups;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < hexGroups && groups[j] == 0)
      ++j;
    // Strict comparison keeps the first of equal runs: 2001:db8:0:0:1:0:0:1 gives bestStart 2,
    // bestLength 2.
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j;
  }
  // A lone zero group stays "0", never "::".
  if (bestLength < 2)
    bestStart = -1;
  std::string text;
  text.reserve(46);
  char buffer[8];
  for (int i = 0; i < hexGroups;) {
    if (i == bestStart) {
      text += "::";
      i += bestLength;
      continue;
    }
    if (!text.empty() && text.back() != ':')
      text += ':';
    std::snprintf(buffer, sizeof buffer, "%x", groups[i]);
    text += buffer;
    ++i;
  }
  if (mapped) {
    if (text.back() != ':')
      text += ':';
    for (int i = 12; i < 16; ++i) {
      if (i > 12)
        text += '.';
      text += std::to_string(address[size_t(i)]);
    }
  }
  return text;
}

bool TryTextToIp6(std::string_view text, TIp6Address &address) {
  address = {};
  // inet_pton reads a terminated string; no address text is this long.
  char copy[64];
  if (text.empty() || text.size() >= sizeof copy)
    return false;
  text.copy(copy, text.size());
  copy[text.size()] = '\0';
  if (inet_pton(AF_INET6, copy, address.data()) == 1)
    return true;
  address = {};
  return false;
}
