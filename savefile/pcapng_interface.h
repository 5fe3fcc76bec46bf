#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// How much of a file's start is searched for its interface descriptions:
// they come before the packets that name them, normally first of all.
inline constexpr size_t kPcapngHeadBytes = 64 * 1024;

// The hardware address a pcapng file's Interface Description Block gives in
// its if_MACaddr option (code 6), from the bytes of the file's start: the
// first Ethernet interface's that gives one. Nothing for another format, a
// damaged block, or an address all zero. Every field is bounds-checked;
// blocks past `head` are not looked at.
std::optional<std::array<uint8_t, 6>> PcapngInterfaceMac(std::span<const uint8_t> head);
// The same from the first kPcapngHeadBytes of the file at `path`; nothing
// when it cannot be read or is no regular file (a pipe is never read here).
std::optional<std::array<uint8_t, 6>> PcapngFileMac(const std::string &path);
