/*
 * Parses IPv6 prefixes and decides which of a packet's addresses count as local. TLocalAddresses
 * holds one IPv4 address and mask plus a list of IPv6 prefixes, all replaced together by Set.
 * SentFromHere and WithinLan choose the IPv4 or IPv6 test by the packet's EtherType.
 */
#include "capture/local_addresses.h"

#include "base/number_parse.h"
#include "base/text_trim.h"
#include "packet/ip6_text.h"
#include "packet/text_format.h"

std::optional<TIp6Prefix> ParseIp6Prefix(std::string_view text) {
  TIp6Prefix prefix;
  const size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    // Without a "/length", prefix.Length keeps its default. A length outside 0..128, or text
    // StrictInteger refuses, invalidates the whole prefix.
    const std::optional<int32_t> length = StrictInteger(text.substr(slash + 1));
    if (!length || *length < 0 || *length > 128)
      return std::nullopt;
    prefix.Length = *length;
    text = text.substr(0, slash);
  }
  if (!TryTextToIp6(text, prefix.Address))
    return std::nullopt;
  return prefix;
}

std::string Ip6PrefixText(const TIp6Address &address, int length) {
  return Ip6ToText(address) + "/" + std::to_string(length);
}

// Compares whole bytes, then the top bits of the next byte: length 20 checks bytes 0 and 1 and
// byte 2 under mask 0xF0. Length 128 has no remainder, so index 16 is never read.
bool InPrefix(const TIp6Address &address, const TIp6Prefix &prefix) {
  const int whole = prefix.Length / 8;
  for (int i = 0; i < whole; ++i)
    if (address[size_t(i)] != prefix.Address[size_t(i)])
      return false;
  const int bits = prefix.Length % 8;
  if (bits == 0)
    return true;
  const auto mask = uint8_t(0xFF << (8 - bits));
  return (address[size_t(whole)] & mask) == (prefix.Address[size_t(whole)] & mask);
}

void TLocalAddresses::Set(std::string_view address, std::string_view mask,
                          const std::vector<std::string> &ip6) {
  // An empty address or mask is stored as 0, which the tests below take as not set.
  address_ = address.empty() ? 0 : TextToAddr(address);
  mask = TrimControl(mask);
  mask_ = mask.empty() ? 0 : TextToAddr(mask);
  prefixes_.clear();
  for (const std::string &text : ip6)
    if (const auto prefix = ParseIp6Prefix(text))
      prefixes_.push_back(*prefix);
}

bool TLocalAddresses::SentFromHere(const TPacketInfo &info) const {
  if (info.EtherType != kEtherTypeIPv6)
    return address_ != 0 && info.SrcAddr == address_;
  // The source must equal a prefix's address exactly; the prefix length plays no part here.
  for (const TIp6Prefix &prefix : prefixes_)
    if (prefix.Address == info.SrcAddr6)
      return true;
  return false;
}

bool TLocalAddresses::WithinLan(const TPacketInfo &info) const {
  // An IPv4 packet is within the LAN when both addresses share the masked network or its
  // destination is 0.
  if (info.EtherType != kEtherTypeIPv6)
    return mask_ != 0 && ((mask_ & info.SrcAddr) == (mask_ & info.DstAddr) || info.DstAddr == 0);
  for (const TIp6Prefix &prefix : prefixes_)
    if (InPrefix(info.SrcAddr6, prefix) && InPrefix(info.DstAddr6, prefix))
      return true;
  return false;
}
