#pragma once

#include <linux/if_packet.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

// A TPACKET_V3 receive ring on an open packet socket: the kernel writes
// whole blocks of packets into memory shared with the process, and a read
// takes every packet of the blocks handed over, without a system call per
// packet. Needs no right beyond the socket itself, so it is set up on a
// socket the capture helper opened.
class TPacketRing {
public:
  // As the driver engine's kernel buffer: at 200,000 small packets a second
  // it holds about a third of a second, which the main thread's event loop
  // needs to stay free for painting and input. A block holds a whole
  // datagram of a recording's snap length.
  static constexpr unsigned kBlockSize = 1u << 18;
  static constexpr unsigned kBlockCount = 32;
  static constexpr unsigned kFrameSize = 2048; // a compatibility value; V3 packs packets
  // A block with packets is handed over at the latest after this long: a
  // few milliseconds, so the program behind a new connection is asked for
  // while the connection still exists. Under load blocks fill sooner; idle,
  // an empty block is never handed over, so this costs no wake-ups.
  static constexpr unsigned kRetireMs = 4;

  TPacketRing() = default;
  ~TPacketRing();
  TPacketRing(const TPacketRing &) = delete;
  TPacketRing &operator=(const TPacketRing &) = delete;

  // Switches `fd` to TPACKET_V3 and maps the ring; false with errno set.
  bool Attach(int fd);
  void Detach();
  bool Attached() const { return map_ != nullptr; }

  // One packet of a block: the bytes captured, its length on the wire, the
  // link-layer address record the kernel wrote beside it, and its time stamp.
  using TVisitor = std::function<void(std::span<const uint8_t> bytes, uint32_t wireLength,
                                      const sockaddr_ll &from, const timespec &stamp)>;
  // Hands every packet of at most `mostBlocks` blocks that are ready to
  // `visit`, in order, and gives the blocks back to the kernel; returns the
  // blocks read. `visit` may Detach the ring: reading ends there.
  int ReadBlocks(int mostBlocks, const TVisitor &visit);
  // Whether the block the kernel hands over next is ready.
  bool BlockReady() const;
  // Waits until the block being filled is handed over (its timer runs out),
  // a few retire times at most: true when a block is ready.
  bool WaitForBlock() const;

private:
  uint8_t *map_ = nullptr;
  size_t mapSize_ = 0;
  unsigned next_ = 0; // the block to read next
};
