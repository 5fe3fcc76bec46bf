/*
 * Maps a TPACKET_V3 receive ring onto a packet socket and walks the blocks the kernel hands over.
 * Attach sets the version, asks for kBlockCount blocks of kBlockSize and maps them. Where a locked
 * mapping fails, it maps them unlocked. ReadBlocks starts at next_ and visits each packet of each
 * ready block. It then gives the block back through its status word and moves next_ on cyclically.
 * WaitForBlock polls until a block is ready or a deadline passes.
 */
#include "capture/packet_ring.h"

#include <sys/mman.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

tpacket_block_desc *blockAt(uint8_t *map, unsigned index) {
  return reinterpret_cast<tpacket_block_desc *>(map + size_t(index) * TPacketRing::kBlockSize);
}

uint32_t statusOf(const tpacket_block_desc *block) {
  // The kernel publishes a block by its status word: read it before the
  // packets, with the ordering that makes them visible.
  return __atomic_load_n(&block->hdr.bh1.block_status, __ATOMIC_ACQUIRE);
}

} // namespace

TPacketRing::~TPacketRing() {
  Detach();
}

bool TPacketRing::Attach(int fd) {
  Detach();
  int version = TPACKET_V3;
  if (setsockopt(fd, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0)
    return false;
  tpacket_req3 request{};
  request.tp_block_size = kBlockSize;
  request.tp_block_nr = kBlockCount;
  request.tp_frame_size = kFrameSize;
  // V3 packs packets itself, but the kernel still wants a frame count consistent with the blocks:
  // 262144 / 2048 * 32 = 4096.
  request.tp_frame_nr = kBlockSize / kFrameSize * kBlockCount;
  request.tp_retire_blk_tov = kRetireMs;
  if (setsockopt(fd, SOL_PACKET, PACKET_RX_RING, &request, sizeof request) != 0)
    return false;
  const size_t size = size_t(kBlockSize) * kBlockCount;
  void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, fd, 0);
  if (map == MAP_FAILED) // locked memory is limited for ordinary users
    map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED)
    return false;
  map_ = static_cast<uint8_t *>(map);
  mapSize_ = size;
  next_ = 0;
  return true;
}

void TPacketRing::Detach() {
  if (map_)
    munmap(map_, mapSize_);
  map_ = nullptr;
  mapSize_ = 0;
}

bool TPacketRing::BlockReady() const {
  return map_ && (statusOf(blockAt(map_, next_)) & TP_STATUS_USER);
}

bool TPacketRing::WaitForBlock() const {
  // Three retire times, 12 ms with kRetireMs at 4, checked every 2 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRetireMs * 3);
  while (map_ && !BlockReady() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return BlockReady();
}

int TPacketRing::ReadBlocks(int mostBlocks, const TVisitor &visit) {
  int read = 0;
  while (read < mostBlocks && BlockReady()) {
    tpacket_block_desc *block = blockAt(map_, next_);
    const uint32_t packets = block->hdr.bh1.num_pkts;
    const uint8_t *blockStart = reinterpret_cast<const uint8_t *>(block);
    uint32_t offset = block->hdr.bh1.offset_to_first_pkt;
    // A zero or out-of-block offset ends the walk, so a block whose headers disagree with num_pkts
    // cannot lead reads outside it.
    for (uint32_t i = 0; i < packets && offset != 0 && offset < kBlockSize; ++i) {
      const auto *header = reinterpret_cast<const tpacket3_hdr *>(blockStart + offset);
      const auto *from = reinterpret_cast<const sockaddr_ll *>(blockStart + offset +
                                                               TPACKET_ALIGN(sizeof(tpacket3_hdr)));
      const size_t start = size_t(offset) + header->tp_mac;
      const size_t captured = header->tp_snaplen;
      // A packet whose bytes would pass the block's end is skipped, yet its next offset is still
      // followed.
      if (start + captured <= kBlockSize) {
        sockaddr_ll address;
        std::memcpy(&address, from, sizeof address);
        const timespec stamp{time_t(header->tp_sec), long(header->tp_nsec)};
        visit({blockStart + start, captured}, header->tp_len, address, stamp);
        // The block stays unreturned and next_ unmoved, since the mapping is gone.
        if (!map_)
          return read + 1; // the visitor ended the capture
      }
      offset += header->tp_next_offset;
      if (header->tp_next_offset == 0)
        break;
    }
    // Done reading: the release store makes the block the kernel's again only after every packet
    // in it was visited.
    __atomic_store_n(&block->hdr.bh1.block_status, uint32_t(TP_STATUS_KERNEL), __ATOMIC_RELEASE);
    next_ = (next_ + 1) % kBlockCount;
    ++read;
  }
  return read;
}
