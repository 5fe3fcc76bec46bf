#pragma once

#include <cstddef>
#include <cstdint>

// The classic pcap file format (pcap-savefile(5)), as the capture helper
// writes it and TPcapFileReader reads it.
inline constexpr uint32_t kPcapMicrosecondMagic = 0xA1B2C3D4;
inline constexpr uint32_t kPcapNanosecondMagic = 0xA1B23C4D;
inline constexpr uint16_t kPcapVersionMajor = 2;
inline constexpr uint16_t kPcapVersionMinor = 4;
inline constexpr size_t kPcapFileHeaderLen = 24;
inline constexpr size_t kPcapRecordHeaderLen = 16;
