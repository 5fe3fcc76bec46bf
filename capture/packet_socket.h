#pragma once

#include <cstdint>
#include <string>

// Bytes of a datagram the raw engine keeps; the kernel cuts longer ones there
// (their true length is still reported), so segmentation offload's 64 KiB
// datagrams never fill the receive ring.
inline constexpr unsigned kRawSnapLength = 2001;

// Opens the raw engine's socket: AF_PACKET datagrams, IPv4 and IPv6 only
// (filtered in the kernel, cut to `snapLength`), non-blocking, bound to the
// interface `ifIndex`. Needs CAP_NET_RAW. Returns the descriptor, or -1 with `err` (errno) and
// `call` (the failing system call) set. Shared by the raw engine, when it holds the right itself,
// and the capture helper.
int OpenPacketSocket(unsigned ifIndex, uint32_t snapLength, int &err, std::string &call);
