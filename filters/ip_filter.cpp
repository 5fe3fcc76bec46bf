/*
 * Holds the run-wide filter table and decides whether a packet passes a filter. RunFilter checks
 * protocol, addresses, ports and program name unless the packet returns to a remembered pair. It
 * then drops packets with an empty payload when the filter asks for that. It remembers the
 * destination of each outgoing packet that passes, writes a timestamped announcement and calls the
 * filter's handler chain. TAddrCondition caches the parsed address text between packets, and the
 * two validators check condition texts.
 */
#include "filters/ip_filter.h"

#include "base/date_time.h"
#include "base/number_parse.h"
#include "filters/return_pairs.h"
#include "packet/ip6_text.h"
#include "packet/names.h"
#include "packet/text_format.h"
#include "packet/text_separators.h"

#include <algorithm>
#include <cctype>
#include <cstring>

std::array<TIPFilter, kMaxIPFilters> IPFilters;
int32_t IPFilterCount = 0;

namespace {

// Program names compare in any case: "Firefox" names firefox.
bool sameProgramName(std::string_view wanted, std::string_view name) {
  return wanted.size() == name.size() &&
         std::equal(wanted.begin(), wanted.end(), name.begin(), [](char a, char b) {
           // Bytes are cast to unsigned char before tolower, which keeps bytes above 127 in range;
           // the comparison follows the current C locale.
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

constexpr uint8_t kIpProtoIcmp = 1;
constexpr uint8_t kEveryIcmpType = 254;
constexpr char kAnnounceColour[] = "<C>12632256"; // light grey

// Reads "d", "dd" or "ddd" up to 255 at `pos`; false for anything else.
bool readOctet(const std::string &text, size_t &pos, uint32_t &octet) {
  const size_t start = pos;
  octet = 0;
  // At most three digits: "256" is read and then fails the 255 check, while "1234" reads "123" and
  // leaves "4", which then fails the dot or end check.
  while (pos < text.size() && pos - start < 3 && text[pos] >= '0' && text[pos] <= '9')
    octet = octet * 10 + uint32_t(text[pos++] - '0');
  return pos > start && octet <= 255;
}

bool protocolPasses(const TIPFilter &filter, uint8_t ipProto, uint8_t icmpType) {
  const auto &protos = filter.Protos;
  // The protocol must be in the list; for ICMP the type must also be listed, unless the first type
  // slot holds kEveryIcmpType.
  if (std::find(protos.begin(), protos.end(), ipProto) == protos.end())
    return false;
  if (ipProto != kIpProtoIcmp || filter.IcmpTypes[0] == kEveryIcmpType)
    return true;
  const auto &types = filter.IcmpTypes;
  return std::find(types.begin(), types.end(), icmpType) != types.end();
}

// "yyyymmdd-hh:nn:ss.zzz - PROTO Package Got", the clock read now.
std::string announcement(uint8_t ipProto, bool isReturn) {
  // The time is taken when the packet passes, not from the capture time stamp; hours, minutes and
  // seconds are joined with the current time separator.
  const DateTimeFields t = DecodeDateTime(LocalNow());
  const std::string &separator = CurrentTextSeparators().time;
  std::string text;
  text.reserve(48);
  AppendZeroPadded(text, t.year, 4);
  AppendZeroPadded(text, t.month, 2);
  AppendZeroPadded(text, t.day, 2);
  text += '-';
  AppendZeroPadded(text, t.hour, 2);
  text += separator;
  AppendZeroPadded(text, t.minute, 2);
  text += separator;
  AppendZeroPadded(text, t.second, 2);
  text += '.';
  AppendZeroPadded(text, t.millisecond, 3);
  text += " - ";
  text += IPProtoName(ipProto);
  text += isReturn ? " Return Package Got" : " Package Got";
  return text;
}

} // namespace

void TAddrCondition::parse(const std::string &text) {
  text_ = text;
  parsed_ = true;
  // The cache is reset before parsing, so an early return leaves the text cached as non-canonical,
  // with a zero IPv4 address.
  canonical_ = false;
  addr_ = 0;
  TIp6Address addr6;
  // The IPv6 reading is kept apart from the dotted one, so the same text is tried as either kind.
  isIp6_ = TryTextToIp6(text, addr6);
  addr6_ = addr6;
  uint8_t bytes[4];
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && (pos >= text.size() || text[pos++] != '.'))
      return;
    uint32_t octet = 0;
    if (!readOctet(text, pos, octet))
      return;
    bytes[i] = uint8_t(octet);
  }
  if (pos != text.size())
    return;
  uint32_t addr = 0;
  std::memcpy(&addr, bytes, sizeof addr);
  // Leading zeros ("010") read as a number but are not that number's dotted text.
  if (AddrToText(addr) != text)
    return;
  addr_ = addr;
  canonical_ = true;
}

bool TAddrCondition::Matches(const std::string &text, uint8_t ipVersion, uint32_t addr,
                             const uint8_t *addr6) {
  if (ipVersion != 6)
    return Matches(text, addr);
  // The text is parsed again only when it changed, so packets checked against an unchanged filter
  // reuse the cached result.
  if (!parsed_ || text != text_)
    parse(text);
  // Text that is not an IPv6 address never matches an IPv6 packet.
  return isIp6_ && std::memcmp(addr6, addr6_.data(), addr6_.size()) == 0;
}

TFilterPacketV2 ExtendedRecordOf(const TFilterPacket &packet) {
  TFilterPacketV2 extended{};
  extended.Packet = packet;
  extended.RecordSize = sizeof extended;
  extended.IpVersion = packet.EtherType == kEtherTypeIPv4 ? 4 : 0;
  return extended;
}

bool FilterRefusesProtocol(const TIPFilter &filter, uint8_t ipProto, uint8_t icmpType) {
  // Remembered return traffic passes whatever its protocol.
  return filter.ReturnPkg != 1 && filter.AllProto != -1 &&
         !protocolPasses(filter, ipProto, icmpType);
}

bool RunFilter(TIPFilter &filter, const TFilterPacket &packet) {
  return RunFilter(filter, ExtendedRecordOf(packet));
}

bool RunFilter(TIPFilter &filter, const TFilterPacketV2 &extended,
               const TBeforeHandlers &beforeHandlers, std::string_view program) {
  const TFilterPacket &packet = extended.Packet;
  const bool v6 = extended.IpVersion == 6;
  bool isReturn = false;
  if (filter.ReturnPkg == 1) {
    // The pair list is created on first use and shared through the shared_ptr.
    if (!filter.Returns)
      filter.Returns = std::make_shared<TReturnPairs>();
    // An incoming packet's source is looked up among the remembered destinations of earlier
    // outgoing packets.
    isReturn = v6 ? filter.Returns->Contains(extended.SrcAddr6, packet.SrcPort)
                  : filter.Returns->Contains(packet.SrcAddr, packet.SrcPort);
  }

  // Return traffic of a remembered pair passes whatever the conditions say.
  if (!isReturn) {
    if (filter.AllProto != -1 && !protocolPasses(filter, packet.IpProto, packet.IcmpMsgType))
      return false;
    if (!filter.SIP.empty() &&
        !filter.SipTest_.Matches(filter.SIP, extended.IpVersion, packet.SrcAddr, extended.SrcAddr6))
      return false;
    if (!filter.DIP.empty() &&
        !filter.DipTest_.Matches(filter.DIP, extended.IpVersion, packet.DstAddr, extended.DstAddr6))
      return false;
    if (filter.SPort != 0 && packet.SrcPort != filter.SPort)
      return false;
    if (filter.DPort != 0 && packet.DstPort != filter.DPort)
      return false;
    if (!filter.Program.empty() && !sameProgramName(filter.Program, program))
      return false;
  }
  // The empty-payload rule applies to return traffic as well.
  if (filter.IgZero == 1 && packet.PayloadLen == 0)
    return false;

  // Remembering comes after every check, so an outgoing packet dropped for an empty payload leaves
  // no pair.
  if (!isReturn && filter.ReturnPkg == 1) {
    if (v6)
      filter.Returns->Remember(extended.DstAddr6, packet.DstPort);
    else
      filter.Returns->Remember(packet.DstAddr, packet.DstPort);
  }

  TFilterPacketV2 passed;
  const TFilterPacketV2 *record = &extended;
  // The hook edits a copy; when it returns false, neither the announcement nor the handlers run,
  // yet the packet still counts as passed.
  if (beforeHandlers) {
    passed = extended;
    if (!beforeHandlers(passed))
      return true;
    record = &passed;
  }
  if (filter.OutProc != nullptr) {
    const std::string text = announcement(packet.IpProto, isReturn);
    filter.OutProc(" ");
    filter.OutProc(kAnnounceColour);
    filter.OutProc(text.c_str());
  }
  CallHandlers(filter, *record);
  return true;
}

void FreeFilterLists() {
  // Every slot is freed, including slots beyond IPFilterCount.
  for (TIPFilter &filter : IPFilters)
    filter.Returns.reset();
}

bool ValidAddressCondition(std::string_view text) {
  if (text.empty())
    return true;
  uint32_t addr = 0;
  TIp6Address addr6;
  // An IPv4 condition must be in its canonical dotted form, while an IPv6 condition passes
  // whenever TryTextToIp6 accepts it.
  return (TryTextToAddr(text, addr) && AddrToText(addr) == text) || TryTextToIp6(text, addr6);
}

bool ValidPortCondition(std::string_view text) {
  if (text.empty())
    return true;
  const std::optional<int32_t> port = StrictInteger(text);
  // 0 is accepted, and RunFilter treats a port of 0 as no port condition.
  return port && *port >= 0 && *port <= 65535;
}
