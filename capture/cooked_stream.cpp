/*
 * Writes and reads a pcap stream whose records each carry a 16-byte Linux cooked header ahead of
 * the datagram. On the writing side, CookedStreamHeader produces the one file header.
 * AppendCookedRecord then adds, for each datagram, a record header, the cooked header filled from
 * the sockaddr_ll, and the bytes. TCookedStreamReader does the reverse: Read or Take append bytes
 * to buffer_, and parse checks the file header once, then hands each whole record to the visitor
 * with its sockaddr_ll rebuilt. begin_ and end_ mark the unconsumed bytes of buffer_, and once
 * ended_ is set no further records are handed on.
 */
#include "capture/cooked_stream.h"

#include "savefile/pcap_format.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// A read takes this much at most: a few blocks of the helper's ring.
constexpr size_t kReadBytes = size_t(256) << 10;

// The cooked header as laid out on the wire, copied with memcpy in both directions; the
// static_assert holds it at kCookedHeaderLen bytes, so no padding can creep in.
struct TCookedHeader {
  uint16_t PacketType; // network order, as every field here
  uint16_t HardwareType;
  uint16_t AddressLength;
  uint8_t Address[8];
  uint16_t Protocol;
};
static_assert(sizeof(TCookedHeader) == kCookedHeaderLen);

} // namespace

std::string CookedStreamHeader(uint32_t snapLength) {
  TPcapFileHeader header;
  header.Magic = kPcapNanosecondMagic;
  // SnapLen counts the cooked header too, because every record's captured bytes include it: a snap
  // length of 65535 gives 65551.
  header.SnapLen = snapLength + uint32_t(kCookedHeaderLen);
  header.LinkType = kLinkTypeLinuxCooked;
  return std::string(reinterpret_cast<const char *>(&header), sizeof header);
}

void AppendCookedRecord(std::string &out, std::span<const uint8_t> bytes, uint32_t wireLength,
                        const sockaddr_ll &from, const timespec &stamp) {
  const uint32_t captured = uint32_t(bytes.size() + kCookedHeaderLen);
  // Done in 64 bits so that a wireLength near UINT32_MAX cannot wrap. Taking the larger of the two
  // keeps OriginalLength at or above CapturedLength, which parse requires: 100 bytes with a
  // wireLength of 60 give 116 for both.
  const uint64_t wireAndHeader =
      std::max<uint64_t>(uint64_t(wireLength) + kCookedHeaderLen, captured);
  const uint32_t wire = uint32_t(std::min<uint64_t>(wireAndHeader, UINT32_MAX));
  const TPcapRecordHeader record{uint32_t(stamp.tv_sec), uint32_t(stamp.tv_nsec), captured, wire};
  TCookedHeader cooked{};
  cooked.PacketType = htons(from.sll_pkttype);
  cooked.HardwareType = htons(from.sll_hatype);
  // Address holds 8 bytes, so a longer sll_halen is cut, and AddressLength gives the cut length.
  const size_t addressLength = std::min<size_t>(from.sll_halen, sizeof cooked.Address);
  cooked.AddressLength = htons(uint16_t(addressLength));
  std::memcpy(cooked.Address, from.sll_addr, addressLength);
  cooked.Protocol = from.sll_protocol; // already in network order
  // One growth for the three parts: this runs for every packet of a flood.
  const size_t at = out.size();
  out.resize(at + sizeof record + sizeof cooked + bytes.size());
  char *to = out.data() + at;
  std::memcpy(to, &record, sizeof record);
  std::memcpy(to + sizeof record, &cooked, sizeof cooked);
  if (!bytes.empty())
    std::memcpy(to + sizeof record + sizeof cooked, bytes.data(), bytes.size());
}

TCookedStreamReader::TCookedStreamReader(int fd) : fd_(fd) {
  // Reads take what is there and never wait: the caller waits on the
  // descriptor as it likes.
  if (fd_ >= 0)
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

TCookedStreamReader::~TCookedStreamReader() {
  if (fd_ >= 0)
    close(fd_);
}

// Only the first reason is kept; later calls just set ended_.
void TCookedStreamReader::end(const std::string &why) {
  ended_ = true;
  if (error_.empty())
    error_ = why;
}

// Each pass moves the leftover bytes to the front, makes room for kReadBytes, reads, and parses
// what is now whole. It stops when the pipe is drained, a read fails, the writer closes, a visitor
// calls Break, or mostBytes is reached. mostBytes is only checked before each read, so a call can
// take up to kReadBytes beyond it.
int TCookedStreamReader::Read(size_t mostBytes, const TPacketRing::TVisitor &visit) {
  int records = 0;
  size_t taken = 0;
  while (!ended_ && taken < mostBytes) {
    // Room for a whole read behind what is left of the last one.
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (buffer_.size() < end_ + kReadBytes)
      buffer_.resize(end_ + kReadBytes);
    const ssize_t n = read(fd_, buffer_.data() + end_, kReadBytes);
    // An interrupted read is retried; EAGAIN only means the pipe is empty for now.
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      break;
    if (n < 0) {
      end(std::string("read: ") + std::strerror(errno));
      break;
    }
    // The writer closed. Bytes still left between begin_ and end_ are a header or record cut
    // short, reported as damage unless an earlier error stands.
    if (n == 0) {
      if (end_ > begin_ && error_.empty())
        end("the capture helper's stream ends inside a record");
      ended_ = true;
      break;
    }
    end_ += size_t(n);
    taken += size_t(n);
    records += parse(visit);
  }
  return records;
}

// Shares Read's buffer handling, but buffer_ grows only by the bytes given, not by kReadBytes.
int TCookedStreamReader::Take(std::span<const uint8_t> bytes, const TPacketRing::TVisitor &visit) {
  if (ended_)
    return 0;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (!bytes.empty()) { // an empty span may hold no pointer at all
    buffer_.resize(end_ + bytes.size());
    std::memcpy(buffer_.data() + end_, bytes.data(), bytes.size());
    end_ += bytes.size();
  }
  return parse(visit);
}

int TCookedStreamReader::parse(const TPacketRing::TVisitor &visit) {
  if (!headerRead_) {
    // A file header split across reads waits here until all of it has come.
    if (end_ - begin_ < sizeof(TPcapFileHeader))
      return 0;
    TPcapFileHeader header;
    std::memcpy(&header, buffer_.data() + begin_, sizeof header);
    // The snap length must lie between 16 and kMostSnapLength + 16; snapLength_ then bounds every
    // record's captured length.
    if (header.Magic != kPcapNanosecondMagic || header.LinkType != kLinkTypeLinuxCooked ||
        header.SnapLen < kCookedHeaderLen || header.SnapLen > kMostSnapLength + kCookedHeaderLen) {
      end("the capture helper's stream is damaged (its header)");
      return 0;
    }
    snapLength_ = header.SnapLen;
    headerRead_ = true;
    begin_ += sizeof header;
  }
  int records = 0;
  while (!ended_ && end_ - begin_ >= sizeof(TPcapRecordHeader)) {
    TPcapRecordHeader record;
    std::memcpy(&record, buffer_.data() + begin_, sizeof record);
    // The record header is checked before waiting for the body, so damage shows even if the body
    // never arrives. Microseconds is bounded as a nanosecond count, below 1000000000.
    if (record.CapturedLength < kCookedHeaderLen || record.CapturedLength > snapLength_ ||
        record.OriginalLength < record.CapturedLength || record.Microseconds >= 1000000000u) {
      end("the capture helper's stream is damaged (a record's header)");
      break;
    }
    // A record whose body has not all come yet stays in the buffer for the next call.
    if (end_ - begin_ < sizeof record + record.CapturedLength)
      break;
    const uint8_t *at = buffer_.data() + begin_ + sizeof record;
    TCookedHeader cooked;
    std::memcpy(&cooked, at, sizeof cooked);
    sockaddr_ll from{};
    from.sll_family = AF_PACKET;
    from.sll_pkttype = uint8_t(ntohs(cooked.PacketType));
    from.sll_hatype = ntohs(cooked.HardwareType);
    from.sll_halen = uint8_t(std::min<size_t>(ntohs(cooked.AddressLength), sizeof cooked.Address));
    std::memcpy(from.sll_addr, cooked.Address, from.sll_halen);
    from.sll_protocol = cooked.Protocol;
    const timespec stamp{time_t(record.Seconds), long(record.Microseconds)};
    // begin_ moves past the record before the visitor runs, so a visitor calling Break stops right
    // after it. The span points into buffer_ and holds only until the next call moves or grows it.
    begin_ += sizeof record + record.CapturedLength;
    // Both lengths drop the 16 cooked-header bytes: a record of 116 captured and 116 original
    // bytes gives the visitor 100 and 100.
    visit({at + kCookedHeaderLen, record.CapturedLength - kCookedHeaderLen},
          record.OriginalLength - uint32_t(kCookedHeaderLen), from, stamp);
    ++records;
  }
  return records;
}
