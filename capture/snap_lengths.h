#pragma once

#include <cstdint>

// How much of each frame the engines capture. Counting takes a frame's true
// length from its record, so what is left out costs nothing but the bytes
// the filter's handlers would have shown.

// Every header the decoders read (link, VLAN tags, IPv4 or IPv6 with a few
// extension headers, TCP with options): what a capture keeps when nobody
// reads payload and nothing records.
inline constexpr uint32_t kHeadersSnapLength = 160;
// A recording keeps whole frames, as tcpdump's default snap length does.
inline constexpr uint32_t kWholeFrameSnapLength = 262144;
// What the filter's handlers see of a frame: its first bytes, as they
// always did.
inline constexpr uint32_t kShownSnapLength = 2000;
