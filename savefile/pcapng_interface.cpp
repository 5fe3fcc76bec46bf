/*
 * Finds the hardware address of the first Ethernet interface a pcapng file describes, looking only
 * at a prefix of the file. PcapngFileMac reads up to kPcapngHeadBytes of a regular file and passes
 * them to PcapngInterfaceMac. PcapngInterfaceMac walks the blocks from offset 0 and checks each
 * block's framing. For each Ethernet Interface Description Block it scans the options with
 * macOption. TSectionReader reads every field in the byte order that the section header's
 * byte-order magic sets.
 */
#include "savefile/pcapng_interface.h"

#include "base/byte_reader.h"
#include "savefile/pcap_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr uint16_t kLinkEthernet = 1;

// Reads the section's byte order: both orders are written.
class TSectionReader {
public:
  TSectionReader(std::span<const uint8_t> bytes, bool bigEndian)
      : reader_(bytes), bigEndian_(bigEndian) {}
  uint16_t u16(size_t at) const {
    const uint16_t be = reader_.be16(at);
    // Little-endian values come from the big-endian read with the two bytes swapped: bytes 01 00
    // read as 0x0100 and become 0x0001.
    return bigEndian_ ? be : uint16_t(be >> 8 | be << 8);
  }
  uint32_t u32(size_t at) const { return bigEndian_ ? reader_.be32(at) : reader_.le32(at); }
  const ByteReader &bytes() const { return reader_; }

private:
  ByteReader reader_;
  bool bigEndian_;
};

// The if_MACaddr option among an interface description's options.
std::optional<std::array<uint8_t, 6>> macOption(const TSectionReader &block, size_t at,
                                                size_t end) {
  // Each option needs a 4-byte code and length. Since at + 4 <= end, the test end - at - 4 cannot
  // underflow, and it stops at a value that runs past the block.
  while (at + 4 <= end) {
    const uint16_t code = block.u16(at);
    const size_t length = block.u16(at + 2);
    if (code == kPcapngOptionEnd || length > end - at - 4)
      break;
    if (code == kPcapngIfMacAddress && length == 6) {
      std::array<uint8_t, 6> mac{};
      block.bytes().copy(at + 4, mac.data(), mac.size());
      // An all-zero address is passed over, and the search goes on with the later options.
      if (mac != std::array<uint8_t, 6>{})
        return mac;
    }
    // Values are padded to 4 bytes, so a 6-byte address advances 4 + 8 = 12.
    at += 4 + ((length + 3) & ~size_t(3));
  }
  return std::nullopt;
}

} // namespace

std::optional<std::array<uint8_t, 6>> PcapngInterfaceMac(std::span<const uint8_t> head) {
  const ByteReader file(head);
  // The section header type reads the same in both byte orders, so a little-endian read is enough
  // to check it.
  if (file.le32(0) != kPcapngSectionHeaderBlock)
    return std::nullopt;
  const bool bigEndian = file.be32(8) == kPcapngByteOrderMagic;
  if (!bigEndian && file.le32(8) != kPcapngByteOrderMagic)
    return std::nullopt;
  const TSectionReader section(head, bigEndian);
  for (size_t at = 0; file.has(at, kPcapngBlockFraming);) {
    const uint32_t type = section.u32(at);
    const size_t length = section.u32(at + 4);
    // A block must be at least its framing, a multiple of 4, lie wholly within `head`, and repeat
    // its length at its end. Any other block ends the search with nothing.
    if (length < kPcapngBlockFraming || length % 4 != 0 || !file.has(at, length) ||
        section.u32(at + length - 4) != length)
      return std::nullopt;
    // A later section may be of another byte order and other interfaces.
    if (type == kPcapngSectionHeaderBlock && at != 0)
      return std::nullopt;
    const size_t body = at + 8;
    const size_t end = at + length - 4;
    // An interface's link type is the first 16 bits of its body. A non-Ethernet interface, or one
    // without an address, lets the walk go on.
    if (type == kPcapngInterfaceDescriptionBlock && end - body >= kPcapngInterfaceFixedBody &&
        section.u16(body) == kLinkEthernet) {
      if (const auto mac = macOption(section, body + kPcapngInterfaceFixedBody, end))
        return mac;
    } else if (type == kPcapngSectionHeaderBlock && end - body < kPcapngSectionFixedBody) {
      return std::nullopt;
    }
    at += length;
  }
  return std::nullopt;
}

std::optional<std::array<uint8_t, 6>> PcapngFileMac(const std::string &path) {
  // Only a regular file is read twice: what a pipe gives is libpcap's alone.
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return std::nullopt;
  // O_NONBLOCK keeps the open from waiting on a FIFO that replaced the file after the stat. The
  // fstat then checks the file that was actually opened.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return std::nullopt;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  std::vector<uint8_t> head(kPcapngHeadBytes);
  size_t filled = 0;
  // Reads go on through short reads and stop at the end of the file or at an error, keeping the
  // bytes already read.
  while (filled < head.size()) {
    const ssize_t n = read(fd, head.data() + filled, head.size() - filled);
    if (n <= 0)
      break;
    filled += size_t(n);
  }
  close(fd);
  head.resize(filled);
  return PcapngInterfaceMac(head);
}
