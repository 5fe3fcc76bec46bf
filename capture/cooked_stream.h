#pragma once

#include "capture/packet_ring.h"
#include "capture/snap_lengths.h"

#include <linux/if_packet.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The raw engine's packets as the capture helper hands them over: a classic
// pcap stream of Linux cooked records (link type 113, nanosecond stamps), in
// a pipe the caller can only read. The cooked header carries what the packet
// socket said beside each datagram (direction, hardware type, protocol), so
// the caller sees what it saw when it read the socket itself, and tcpdump
// can read the same bytes.
inline constexpr uint32_t kLinkTypeLinuxCooked = 113;
inline constexpr size_t kCookedHeaderLen = 16;
// The longest datagram a stream carries: a recording's.
inline constexpr uint32_t kMostSnapLength = kWholeFrameSnapLength;

// The stream's file header, for datagrams of at most `snapLength` bytes.
std::string CookedStreamHeader(uint32_t snapLength);
// Appends one datagram as a record.
void AppendCookedRecord(std::string &out, std::span<const uint8_t> bytes, uint32_t wireLength,
                        const sockaddr_ll &from, const timespec &stamp);

// Reads such a stream from a non-blocking descriptor, never past what came:
// a record is handed on only once it lies whole in the buffer, and a header
// or record that does not fit the stream's own header ends it as damaged.
class TCookedStreamReader {
public:
  // Takes `fd` and closes it.
  explicit TCookedStreamReader(int fd);
  ~TCookedStreamReader();
  TCookedStreamReader(const TCookedStreamReader &) = delete;
  TCookedStreamReader &operator=(const TCookedStreamReader &) = delete;

  int Fd() const { return fd_; }
  // Reads what the pipe holds now, about `mostBytes` at most, and hands each
  // whole record to `visit`. Returns the records handed on.
  int Read(size_t mostBytes, const TPacketRing::TVisitor &visit);
  // Hands on the records of `bytes` as if they had been read: the parsing
  // alone, for tests and the fuzzer.
  int Take(std::span<const uint8_t> bytes, const TPacketRing::TVisitor &visit);
  // Ends the reading: the record being handed on is the last. A visitor may
  // call it.
  void Break() { ended_ = true; }
  // The writer closed its end, the stream was damaged (Error says so), or
  // Break was called.
  bool Ended() const { return ended_; }
  const std::string &Error() const { return error_; }

private:
  int parse(const TPacketRing::TVisitor &visit);
  void end(const std::string &why);

  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool headerRead_ = false;
  uint32_t snapLength_ = 0;
  bool ended_ = false;
  std::string error_;
};
