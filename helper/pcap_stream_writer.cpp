#include "helper/pcap_stream_writer.h"

#include "base/write_all.h"
#include "savefile/capture_file_format.h"

#include <algorithm>

namespace {

constexpr size_t kFlushAt = 256 * 1024;

} // namespace

TPcapStreamWriter::TPcapStreamWriter(int fd, int32_t snapLen, int linkType)
    : fd_(fd), snapLen_(snapLen), linkType_(linkType) {
  buffer_.reserve(kFlushAt + 70000);
}

bool TPcapStreamWriter::WriteHeader() {
  const std::string header =
      CaptureFileHeader(ECaptureFileFormat::Pcap, uint32_t(linkType_), uint32_t(snapLen_), {});
  return writeAll(header.data(), header.size());
}

void TPcapStreamWriter::Append(const pcap_pkthdr &header, const uint8_t *bytes) {
  if (failed_)
    return;
  // libpcap never hands over more than the snap length; the reader refuses a
  // record longer than the header's snap length, so it is cut here too.
  const uint32_t captured = !bytes                               ? 0
                            : header.caplen > uint32_t(snapLen_) ? uint32_t(snapLen_)
                                                                 : header.caplen;
  // Kept within the second, so the nanoseconds never overflow.
  const auto micros = int32_t(std::clamp<long>(header.ts.tv_usec, 0, 999999));
  const TCapturedFrame frame{
      int64_t(header.ts.tv_sec), micros * 1000, header.len, {bytes, captured}};
  AppendCaptureRecord(buffer_, ECaptureFileFormat::Pcap, frame);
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
