#pragma once

#include "savefile/captured_frame.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The two capture file formats every peer reads: classic pcap (microsecond
// time stamps, this machine's byte order) and pcapng (a section header, one
// interface description with nanosecond time stamps, then one enhanced
// packet block per record).
enum class ECaptureFileFormat { Pcap, PcapNg };

// Classic pcap for a name ending in ".pcap" (any case), pcapng otherwise.
ECaptureFileFormat CaptureFileFormatFor(std::string_view path);

// The bytes that start a file: the pcap file header, or the pcapng section
// header and interface description (naming `interfaceName` when not empty).
std::string CaptureFileHeader(ECaptureFileFormat format, uint32_t linkType, uint32_t snapLength,
                              std::string_view interfaceName);

// The bytes one record of `captured` bytes takes in `format`.
size_t CaptureRecordSize(ECaptureFileFormat format, size_t captured);

// Appends one record of `frame` in `format` to `out`.
void AppendCaptureRecord(std::string &out, ECaptureFileFormat format, const TCapturedFrame &frame);
