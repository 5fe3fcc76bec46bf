#pragma once

#include <cstdint>
#include <functional>
#include <span>

// One record as the kernel captured it, before any decoding: what a capture
// file keeps. The bytes are valid only during the call that hands it over.
struct TCapturedFrame {
  int64_t Seconds = 0;     // the kernel's time stamp, since 1970
  int32_t Nanoseconds = 0; // within the second
  uint32_t WireLength = 0; // its length on the link; the bytes may be fewer
  std::span<const uint8_t> Bytes;
};

// Called on the engine's capture path for every record it keeps, before the
// statistics and the filter see it.
using TFrameEvent = std::function<void(const TCapturedFrame &frame)>;

// Link types of the files the engines' records go to (libpcap's LINKTYPE_).
inline constexpr uint32_t kLinkTypeEthernet = 1;
inline constexpr uint32_t kLinkTypeRaw = 101; // an IPv4 or IPv6 datagram, no link header
