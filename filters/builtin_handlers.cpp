/*
 * Provides the three built-in packet handlers, exported with the plug-in signature and C linkage,
 * and registers them in the handler table. Each handler first copies the call's data into an
 * extended record through readPacket, which rejects notifications and records of any other size.
 * It then builds its text and hands it to the output callback. Notifications and unknown records
 * make each handler return 0 without writing anything. Because the rows are registered as
 * VANTOR_RECORD_VERSION_2, CallHandlers gives them the extended record, so IPv6 addresses reach
 * them.
 */
#include "filters/builtin_handlers.h"

#include "filters/handler_table.h"

#include "packet/ip6_text.h"
#include "packet/names.h"
#include "packet/packet_info.h"
#include "packet/text_format.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr char kHeaderColour[] = "<C>8388608"; // dark blue

// The record of a packet call, in either version (a 64-byte one reads as
// IPv4 or no IP), or false when the call carries no whole record. Copied out
// because the caller's pointer need not be aligned for the record.
bool readPacket(const void *data, int32_t size, TFilterPacketV2 &packet) {
  // IsNotification checks both size and content, so CAPSTAT and CAPSTOP calls produce no output
  // from these handlers.
  if (data == nullptr || IsNotification(data, size))
    return false;
  packet = TFilterPacketV2{};
  // The extended size is tried first; any size other than the two record sizes is refused.
  if (size == int32_t(sizeof(TFilterPacketV2))) {
    std::memcpy(&packet, data, sizeof packet);
    return true;
  }
  if (size != int32_t(sizeof(TFilterPacket)))
    return false;
  std::memcpy(&packet.Packet, data, sizeof packet.Packet);
  // An old record has no version field, so only an IPv4 EtherType gets version 4; an IPv6 frame in
  // an old record is then shown with the four-byte address fields.
  packet.IpVersion = packet.Packet.EtherType == kEtherTypeIPv4 ? 4 : 0;
  return true;
}

void toLowerAscii(std::string &text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
}

// printf's "%-Ns": at least `width` characters, blanks on the right, never cut.
void appendPadded(std::string &out, std::string_view text, size_t width) {
  out += text;
  // Longer text is appended whole: "TCP" at width 4 becomes "TCP ", while "ICMPv6" stays as it is.
  if (text.size() < width)
    out.append(width - text.size(), ' ');
}

// "10.0.0.1", or an IPv6 address in brackets: "[2001:db8::1]".
std::string addressText(const TFilterPacketV2 &p, bool source) {
  // Every version but 6, 0 included, reads the four-byte address fields.
  if (p.IpVersion != 6)
    return AddrToText(source ? p.Packet.SrcAddr : p.Packet.DstAddr);
  TIp6Address address;
  std::memcpy(address.data(), source ? p.SrcAddr6 : p.DstAddr6, address.size());
  return "[" + Ip6ToText(address) + "]";
}

std::string endpointText(const TFilterPacketV2 &p, bool source) {
  std::string text = addressText(p, source);
  text += ':';
  text += std::to_string(source ? p.Packet.SrcPort : p.Packet.DstPort);
  return text;
}

std::string macText(const uint8_t (&mac)[6]) {
  std::array<uint8_t, 6> bytes;
  std::memcpy(bytes.data(), mac, bytes.size());
  return EtherAddrText(bytes);
}

std::string headerLine(const TFilterPacketV2 &extended) {
  const TFilterPacket &p = extended.Packet;
  const bool ip = IsIpEtherType(p.EtherType);
  // On an IPv6 link the ICMP protocol number is the ICMPv6 one, so the ICMP branch below picks the
  // right type names.
  const uint8_t icmp = p.EtherType == kEtherTypeIPv6 ? kProtoIcmpV6 : kProtoIcmp;
  std::string kind, source, destination, detail, flags;
  // A cut IP header is checked first, because then neither addresses nor ports can be read and
  // both ends show as "?".
  if (ip && (p.Headers & VANTOR_HEADERS_IP_CUT)) {
    // Shown as what it is: a datagram whose header was cut short, or whose
    // header is not of the version its link named.
    kind = EtherProtoName(p.EtherType);
    source = "?";
    destination = "?";
    if (p.Headers & VANTOR_HEADERS_WRONG_VERSION)
      detail = p.EtherType == kEtherTypeIPv6 ? "(not an IPv6 header)" : "(not an IPv4 header)";
    else
      detail = "(IP header cut short)";
  } else if (ip && (p.Headers & VANTOR_HEADERS_TRANSPORT_CUT)) {
    // With only the transport header cut, the addresses are known but not the ports, so no ":port"
    // is added.
    source = addressText(extended, true);
    destination = addressText(extended, false);
    kind = IPProtoName(p.IpProto);
    detail = "(" + kind + " header cut short)";
  } else if (ip) {
    source = endpointText(extended, true);
    destination = endpointText(extended, false);
    kind = IPProtoName(p.IpProto);
    if (p.Headers & VANTOR_HEADERS_LATER_FRAGMENT) {
      detail = "(fragment)";
    } else if (p.IpProto == icmp) {
      // The ICMP type name stands where other protocols show their port pair name.
      detail = icmp == kProtoIcmp ? IcmpTypeName(p.IcmpMsgType) : IcmpV6TypeName(p.IcmpMsgType);
    } else {
      // Flags only tell something when there is no data to show.
      if (p.PayloadLen == 0)
        flags = TcpFlagsText(uint8_t(p.TcpFlagWord & 0xFF));
      detail = PortPairName(p.SrcPort, p.DstPort);
    }
    // Only the detail is lower-cased; the kind keeps the case its name table gives it.
    toLowerAscii(detail);
  } else {
    kind = EtherProtoName(p.EtherType);
    source = macText(p.SrcMac);
    destination = macText(p.DstMac);
  }

  std::string line;
  line.reserve(96);
  // Field order: time padded to 12, kind padded to 4, " PackLen=", source " -> " destination,
  // detail, " Len=", and the flags, which are empty unless the payload is empty; the line then
  // ends with a blank.
  appendPadded(line, TimeOfDayText(p.CaptureTime), 12);
  line += ' ';
  appendPadded(line, kind, 4);
  line += " PackLen=";
  line += std::to_string(p.FrameLen);
  line += ' ';
  line += source;
  line += " -> ";
  line += destination;
  line += ' ';
  line += detail;
  line += " Len=";
  line += std::to_string(p.PayloadLen);
  line += ' ';
  line += flags;
  return line;
}

} // namespace

bool IsNotification(const void *data, int32_t size) {
  // The size is checked before memcmp, so memcmp never reads more bytes than the call carries.
  if (data == nullptr || size != VANTOR_NOTIFY_SIZE)
    return false;
  // Eight bytes including the terminating zero: equal bytes mean equal texts.
  return std::memcmp(data, VANTOR_NOTIFY_CAPSTAT, VANTOR_NOTIFY_SIZE) == 0 ||
         std::memcmp(data, VANTOR_NOTIFY_CAPSTOP, VANTOR_NOTIFY_SIZE) == 0;
}

extern "C" {

int32_t FL_PrintStdHead(const void *data, int32_t size, TOutputProc output) {
  TFilterPacketV2 packet;
  if (output == nullptr || !readPacket(data, size, packet))
    return 0;
  const std::string line = headerLine(packet);
  // The header goes out as three separate output calls in this order: "<B>", the colour tag, then
  // the line.
  output("<B>");
  output(kHeaderColour);
  output(line.c_str());
  return 0;
}

int32_t FL_DumpMessage(const void *data, int32_t size, TOutputProc output) {
  TFilterPacketV2 extended;
  if (output == nullptr || !readPacket(data, size, extended))
    return 0;
  const TFilterPacket &packet = extended.Packet;
  // A null payload still produces one output call, with an empty text.
  const std::string dump =
      packet.Payload == nullptr ? std::string() : HexDumpText(packet.Payload, packet.PayloadLen);
  output(dump.c_str());
  return 0;
}

int32_t FL_PrintTextMessage(const void *data, int32_t size, TOutputProc output) {
  TFilterPacketV2 extended;
  if (output == nullptr || !readPacket(data, size, extended))
    return 0;
  const TFilterPacket &packet = extended.Packet;
  std::string text = "[";
  if (packet.Payload != nullptr && packet.PayloadLen > 0) {
    const char *bytes = reinterpret_cast<const char *>(packet.Payload);
    // strnlen stops at the first zero byte or at PayloadLen: the bytes "ab\0cd" with length 5
    // become "[ab]".
    std::string body(bytes, strnlen(bytes, size_t(packet.PayloadLen)));
    MakePrintable(body);
    text += body;
  }
  text += ']';
  output(text.c_str());
  return 0;
}

} // extern "C"

// When this runs first after ClearFilterProcs, these rows take indexes 0 to 2.
void RegisterBuiltinHandlers() {
  AddFilterProc(
      {FL_PrintStdHead, "Internal", "FL_PrintStdHead", "Print IP Header", VANTOR_RECORD_VERSION_2});
  AddFilterProc(
      {FL_DumpMessage, "Internal", "FL_DumpMessage", "Dump IP Package", VANTOR_RECORD_VERSION_2});
  AddFilterProc({FL_PrintTextMessage, "Internal", "FL_PrintTextMessage", "Print Text Package",
                 VANTOR_RECORD_VERSION_2});
}
