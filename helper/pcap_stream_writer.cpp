#include "helper/pcap_stream_writer.h"

#include "base/write_all.h"
#include "savefile/pcap_format.h"

namespace {

constexpr size_t kFlushAt = 256 * 1024;

} // namespace

TPcapStreamWriter::TPcapStreamWriter(int fd, int32_t snapLen, int linkType)
    : fd_(fd), snapLen_(snapLen), linkType_(linkType) {
  buffer_.reserve(kFlushAt + 70000);
}

bool TPcapStreamWriter::WriteHeader() {
  TPcapFileHeader header;
  header.SnapLen = uint32_t(snapLen_);
  header.LinkType = uint32_t(linkType_);
  return writeAll(&header, sizeof header);
}

void TPcapStreamWriter::Append(const pcap_pkthdr &header, const uint8_t *bytes) {
  if (failed_)
    return;
  // libpcap never hands over more than the snap length; the reader refuses a
  // record longer than the header's snap length, so it is cut here too.
  const uint32_t captured = header.caplen > uint32_t(snapLen_) ? uint32_t(snapLen_) : header.caplen;
  const TPcapRecordHeader record{uint32_t(header.ts.tv_sec), uint32_t(header.ts.tv_usec), captured,
                                 header.len};
  const auto *recordBytes = reinterpret_cast<const uint8_t *>(&record);
  buffer_.insert(buffer_.end(), recordBytes, recordBytes + sizeof record);
  if (captured > 0 && bytes)
    buffer_.insert(buffer_.end(), bytes, bytes + captured);
  else if (captured > 0)
    buffer_.resize(buffer_.size() + captured);
  if (buffer_.size() >= kFlushAt)
    Flush();
}

bool TPcapStreamWriter::Flush() {
  if (!failed_ && !buffer_.empty())
    writeAll(buffer_.data(), buffer_.size());
  buffer_.clear();
  return !failed_;
}

bool TPcapStreamWriter::writeAll(const void *data, size_t size) {
  if (!failed_ && !WriteAll(fd_, data, size))
    failed_ = true;
  return !failed_;
}
