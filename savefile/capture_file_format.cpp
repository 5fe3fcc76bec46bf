/*
 * Writes capture files byte by byte: a classic pcap header or a pcapng section and interface
 * block, then one record per frame. Every field is written in this machine's byte order.
 * CaptureRecordSize and AppendCaptureRecord must agree, since the pcapng record repeats its
 * computed length.
 */
#include "savefile/capture_file_format.h"

#include "savefile/pcap_format.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Type, length, interface, two halves of the time stamp, two lengths.
constexpr size_t kEnhancedPacketHeaderLen = 28;

// Copies the value's raw bytes, in this machine's byte order; pcapng readers learn that order from
// the byte-order magic.
template <typename T> void put(std::string &out, T value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof value);
}

void padTo4(std::string &out) {
  // Pads the whole string to a multiple of four: a size of 10 gets 2 zero bytes, a size of 12 gets
  // none.
  out.append((4 - out.size() % 4) % 4, '\0');
}

// The length field holds the unpadded size. Padding the whole body pads the value correctly only
// because every field before it is a multiple of four bytes long; a 6-byte name takes 4 + 6 + 2 =
// 12 bytes.
void putOption(std::string &out, uint16_t code, std::string_view value) {
  put(out, code);
  put(out, uint16_t(value.size()));
  out.append(value);
  padTo4(out);
}

// A pcapng block: type, total length, body, total length again.
std::string block(uint32_t type, const std::string &body) {
  std::string out;
  // 12 is the type and the length written twice. The body is already padded to a multiple of four.
  const uint32_t length = uint32_t(12 + body.size());
  put(out, type);
  put(out, length);
  out += body;
  put(out, length);
  return out;
}

} // namespace

ECaptureFileFormat CaptureFileFormatFor(std::string_view path) {
  constexpr std::string_view kPcapEnding = ".pcap";
  // A path shorter than the ending cannot end in it. Only the path's characters are lowered, since
  // the ending is already lowercase.
  if (path.size() < kPcapEnding.size())
    return ECaptureFileFormat::PcapNg;
  const std::string_view ending = path.substr(path.size() - kPcapEnding.size());
  const bool pcap =
      std::equal(ending.begin(), ending.end(), kPcapEnding.begin(),
                 [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  return pcap ? ECaptureFileFormat::Pcap : ECaptureFileFormat::PcapNg;
}

std::string CaptureFileHeader(ECaptureFileFormat format, uint32_t linkType, uint32_t snapLength,
                              std::string_view interfaceName) {
  std::string out;
  if (format == ECaptureFileFormat::Pcap) {
    TPcapFileHeader header;
    header.SnapLen = snapLength;
    header.LinkType = linkType;
    put(out, header);
    return out;
  }
  std::string section;
  put(section, kPcapngByteOrderMagic);
  put(section, uint16_t(1)); // version 1.0
  put(section, uint16_t(0));
  put(section, int64_t(-1)); // section length not given
  putOption(section, kPcapngShbUserApplication, "Vantor");
  // The end-of-options marker is its code followed by a zero length.
  put(section, kPcapngOptionEnd);
  put(section, uint16_t(0));
  out += block(kPcapngSectionHeaderBlock, section);

  std::string interface;
  // The link type takes 16 bits here, followed by 16 reserved bits.
  put(interface, uint16_t(linkType));
  put(interface, uint16_t(0));
  put(interface, snapLength);
  if (!interfaceName.empty())
    putOption(interface, kPcapngIfName, interfaceName);
  // Nanosecond time stamps, as the raw engine's kernel gives them.
  putOption(interface, kPcapngIfTsresol, std::string_view("\x09", 1));
  put(interface, kPcapngOptionEnd);
  put(interface, uint16_t(0));
  out += block(kPcapngInterfaceDescriptionBlock, interface);
  return out;
}

size_t CaptureRecordSize(ECaptureFileFormat format, size_t captured) {
  if (format == ECaptureFileFormat::Pcap)
    return kPcapRecordHeaderLen + captured;
  // For example, 61 captured bytes take 28 + 64 + 4 = 96.
  return kEnhancedPacketHeaderLen + ((captured + 3) & ~size_t(3)) + sizeof(uint32_t);
}

void AppendCaptureRecord(std::string &out, ECaptureFileFormat format, const TCapturedFrame &frame) {
  const uint32_t captured = uint32_t(frame.Bytes.size());
  // The wire length is never written as less than the bytes captured.
  const uint32_t wire = std::max(frame.WireLength, captured);
  if (format == ECaptureFileFormat::Pcap) {
    // Classic pcap holds microseconds: 1,234,567 ns becomes 1234.
    put(out, TPcapRecordHeader{uint32_t(frame.Seconds), uint32_t(frame.Nanoseconds / 1000),
                               captured, wire});
    out.append(reinterpret_cast<const char *>(frame.Bytes.data()), captured);
    return;
  }
  // For example, 5 s and 7 ns give 5000000007, written as high then low 32 bits.
  const uint64_t stamp = uint64_t(frame.Seconds) * 1000000000u + uint64_t(frame.Nanoseconds);
  const uint32_t length = uint32_t(CaptureRecordSize(format, captured));
  const uint32_t padded = length - kEnhancedPacketHeaderLen - sizeof(uint32_t);
  put(out, kPcapngEnhancedPacketBlock);
  put(out, length);
  put(out, uint32_t(0)); // interface 0
  put(out, uint32_t(stamp >> 32));
  put(out, uint32_t(stamp));
  put(out, captured);
  put(out, wire);
  out.append(reinterpret_cast<const char *>(frame.Bytes.data()), captured);
  // Zero bytes pad the data to a multiple of four; 61 captured bytes get 3.
  out.append(padded - captured, '\0');
  put(out, length);
}
