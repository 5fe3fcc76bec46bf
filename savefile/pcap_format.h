#pragma once

#include <cstddef>
#include <cstdint>

// The classic pcap file format (pcap-savefile(5)), as the capture helper and
// the recorder write it and TPcapFileReader reads it.
inline constexpr uint32_t kPcapMicrosecondMagic = 0xA1B2C3D4;
inline constexpr uint32_t kPcapNanosecondMagic = 0xA1B23C4D;
inline constexpr uint16_t kPcapVersionMajor = 2;
inline constexpr uint16_t kPcapVersionMinor = 4;
inline constexpr size_t kPcapFileHeaderLen = 24;
inline constexpr size_t kPcapRecordHeaderLen = 16;

// The file header and a record's header as they lie in a file written in
// this machine's byte order with microsecond time stamps.
struct TPcapFileHeader {
  uint32_t Magic = kPcapMicrosecondMagic;
  uint16_t VersionMajor = kPcapVersionMajor;
  uint16_t VersionMinor = kPcapVersionMinor;
  int32_t ThisZone = 0; // UTC
  uint32_t SigFigs = 0;
  uint32_t SnapLen = 0;
  uint32_t LinkType = 0;
};

struct TPcapRecordHeader {
  uint32_t Seconds = 0;
  uint32_t Microseconds = 0;
  uint32_t CapturedLength = 0;
  uint32_t OriginalLength = 0;
};
static_assert(sizeof(TPcapFileHeader) == kPcapFileHeaderLen &&
              sizeof(TPcapRecordHeader) == kPcapRecordHeaderLen);

// The pcapng file format (draft-ietf-opsawg-pcapng), as the recorder writes
// it and the search for an interface's address reads it: blocks of type,
// total length, body and total length again; options of code, length and a
// value padded to 4 bytes, ended by code 0.
inline constexpr uint32_t kPcapngSectionHeaderBlock = 0x0A0D0D0A;
inline constexpr uint32_t kPcapngByteOrderMagic = 0x1A2B3C4D;
inline constexpr uint32_t kPcapngInterfaceDescriptionBlock = 1;
inline constexpr uint32_t kPcapngEnhancedPacketBlock = 6;
// Type and total length before the body, total length after it.
inline constexpr size_t kPcapngBlockFraming = 12;
// The section header's magic, version and section length.
inline constexpr size_t kPcapngSectionFixedBody = 16;
// The interface description's link type, reserved half and snap length.
inline constexpr size_t kPcapngInterfaceFixedBody = 8;

// Option codes.
inline constexpr uint16_t kPcapngOptionEnd = 0;
inline constexpr uint16_t kPcapngIfName = 2;
inline constexpr uint16_t kPcapngShbUserApplication = 4;
inline constexpr uint16_t kPcapngIfMacAddress = 6;
inline constexpr uint16_t kPcapngIfTsresol = 9;
