#include "savefile/pcap_file_reader.h"

#include "base/errno_text.h"
#include "savefile/pcap_format.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr uint32_t kLinkTypeEthernet = 1;
// libpcap's largest sane record for Ethernet (MAXIMUM_SNAPLEN).
constexpr uint32_t kMaximumSnapLen = 262144;
// Reads of this size keep the system calls few; the blocks queued ahead of
// the records handed on still fit the processor's cache, where they are read
// back. Blocks four times as large did no better; half as large, or twice as
// many of them, were slower.
constexpr size_t kBlockSize = size_t(1) << 20;
// Blocks queued to be read ahead of the one whose records are handed on:
// a thread with time to spare reads them in its spare time, however short.
constexpr size_t kBlocksAhead = 4;
// Room for the unread end of a block: less than one record, which is never
// longer than this.
constexpr size_t kHeadRoom = kMaximumSnapLen + kPcapRecordHeaderLen;
static_assert(kBlockSize >= kHeadRoom);

constexpr uint32_t swapBytes(uint32_t value) {
  return __builtin_bswap32(value);
}

uint32_t loadLittle(const uint8_t *at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return std::endian::native == std::endian::little ? value : swapBytes(value);
}

} // namespace

std::unique_ptr<TPcapFileReader> TPcapFileReader::Open(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  std::unique_ptr<TPcapFileReader> reader(new TPcapFileReader(fd));
  if (!reader->fill(kPcapFileHeaderLen))
    return nullptr;
  const uint8_t *header = reader->buffer_.data() + reader->begin_;
  uint32_t magic = loadLittle(header);
  reader->swapped_ =
      magic == swapBytes(kPcapMicrosecondMagic) || magic == swapBytes(kPcapNanosecondMagic);
  if (reader->swapped_)
    magic = swapBytes(magic);
  if (magic != kPcapMicrosecondMagic && magic != kPcapNanosecondMagic)
    return nullptr;
  reader->nanoseconds_ = magic == kPcapNanosecondMagic;
  const uint32_t versions = reader->field(4);
  const uint32_t major = reader->swapped_ ? versions >> 16 : versions & 0xFFFF;
  const uint32_t minor = reader->swapped_ ? versions & 0xFFFF : versions >> 16;
  // Version 2.3 and older may hold the two lengths the other way round, and
  // a link type with more than the type in it (FCS length) is libpcap's to
  // read.
  if (major != kPcapVersionMajor || minor != kPcapVersionMinor ||
      reader->field(20) != kLinkTypeEthernet)
    return nullptr;
  // libpcap reads the field as a signed number and puts the largest sane
  // length in place of one that is not positive; a larger one stands.
  const auto snapLen = int32_t(reader->field(16));
  reader->snapshot_ = snapLen <= 0 ? kMaximumSnapLen : uint32_t(snapLen);
  reader->begin_ += kPcapFileHeaderLen;
  reader->offset_ = int64_t(kPcapFileHeaderLen);
  return reader;
}

TPcapFileReader::~TPcapFileReader() {
  // The read under way uses the descriptor and the spare buffer.
  reads_.Stop();
  close(fd_);
}

uint32_t TPcapFileReader::field(size_t at) const {
  const uint32_t value = loadLittle(buffer_.data() + begin_ + at);
  return swapped_ ? swapBytes(value) : value;
}

void TPcapFileReader::readAhead(TBlockBuffer buffer) {
  buffer.SetSize(kHeadRoom + kBlockSize);
  ahead_.push_back(std::move(buffer));
  reads_.Start(ahead_.back().data() + kHeadRoom, kBlockSize);
}

bool TPcapFileReader::fill(size_t need) {
  if (available() >= need)
    return true;
  if (buffer_.empty()) {
    buffer_.SetSize(kHeadRoom);
    begin_ = end_ = kHeadRoom;
    for (size_t i = 0; i < kBlocksAhead; ++i)
      readAhead({});
  }
  while (!ended_ && available() < need) {
    const TBlockReads::TResult got = reads_.Wait();
    TBlockBuffer block = std::move(ahead_.front());
    ahead_.pop_front();
    // The unread end of this block (part of a record, shorter than `need`,
    // so shorter than the head room) goes right before the next one.
    const size_t rest = available();
    std::memcpy(block.data() + kHeadRoom - rest, buffer_.data() + begin_, rest);
    buffer_.swap(block); // `block` is now the one whose records were all handed on
    begin_ = kHeadRoom - rest;
    end_ = kHeadRoom + got.bytes;
    if (got.error != 0) {
      error_ = "error reading dump file: " + ErrnoText(got.error);
      ended_ = true;
    } else if (got.bytes < kBlockSize) {
      ended_ = true;
    } else {
      if (OnBlockSpent)
        OnBlockSpent(block);
      readAhead(std::move(block)); // the farthest block ahead
    }
    if (ended_) {
      reads_.Stop(); // the blocks queued behind the end bring nothing
      // Frames handed on from it may still be in use.
      lastSpent_ = std::move(block);
    }
  }
  return available() >= need;
}

int TPcapFileReader::Read(int32_t mostRecords, TCallback callback, void *user) {
  int delivered = 0;
  while (mostRecords <= 0 || delivered < mostRecords) {
    // Read first: an exchange for every record would lock the bus each time.
    if (breakAsked_.load(std::memory_order_relaxed) &&
        breakAsked_.exchange(false, std::memory_order_acq_rel))
      return delivered;
    if (!fill(kPcapRecordHeaderLen)) {
      if (!error_.empty())
        return -1;
      if (available() == 0)
        return delivered;
      error_ = "truncated dump file; tried to read " + std::to_string(kPcapRecordHeaderLen) +
               " header bytes, only got " + std::to_string(available());
      return -1;
    }
    pcap_pkthdr header{};
    // The time stamp's fields are signed 32-bit numbers, which libpcap
    // widens as such in a file of this machine's byte order and as unsigned
    // ones in a file of the other.
    const uint32_t seconds = field(0), fraction = field(4);
    header.ts.tv_sec = swapped_ ? time_t(seconds) : time_t(int32_t(seconds));
    header.ts.tv_usec = swapped_ ? suseconds_t(fraction) : suseconds_t(int32_t(fraction));
    if (nanoseconds_)
      header.ts.tv_usec /= 1000;
    const uint32_t caplen = field(8);
    header.len = field(12);
    if (caplen > kMaximumSnapLen) {
      error_ = caplen > snapshot_
                   ? "invalid packet capture length " + std::to_string(caplen) +
                         ", bigger than snaplen of " + std::to_string(snapshot_)
                   : "invalid packet capture length " + std::to_string(caplen) +
                         ", bigger than maximum of " + std::to_string(kMaximumSnapLen);
      return -1;
    }
    if (!fill(kPcapRecordHeaderLen + caplen)) {
      if (!error_.empty())
        return -1;
      const size_t got = available() - kPcapRecordHeaderLen;
      // A record past the snap length is read up to it first, then the rest.
      const bool inFirstPart = caplen > snapshot_ && got < snapshot_;
      error_ = "truncated dump file; tried to read " +
               std::to_string(inFirstPart ? snapshot_ : caplen) + " captured bytes, only got " +
               std::to_string(got);
      return -1;
    }
    header.caplen = std::min(caplen, snapshot_);
    const uint8_t *frame = buffer_.data() + begin_ + kPcapRecordHeaderLen;
    begin_ += kPcapRecordHeaderLen + caplen;
    offset_ += int64_t(kPcapRecordHeaderLen + caplen);
    ++delivered;
    callback(user, &header, frame);
  }
  return delivered;
}
