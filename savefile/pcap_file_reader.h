#pragma once

#include "savefile/block_buffer.h"
#include "savefile/block_reads.h"

#include <pcap/pcap.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Reads the most common capture files, classic pcap of Ethernet frames, in
// large blocks, delivering each record straight from its block. libpcap reads
// them one small read per record and copies every frame once more; for a
// monitor that only counts, that is most of the time a file takes. It
// delivers what libpcap delivers, record for record (time stamps in
// microseconds, a record longer than the file's snap length cut to it) and
// ends a damaged file with libpcap's own words. Every other format and
// variant is left to libpcap. The next few blocks are queued to be read
// while the records of the current one are handed on, by a thread that
// would otherwise wait (ReadAheadOnce): the copy from the page cache then
// costs the thread that reads the records nothing.
// Its own cache lines: a file's decoding thread updates it for every record
// while the delivering thread writes objects that could share them.
class alignas(64) TPcapFileReader {
public:
  using TCallback = void (*)(void *user, const pcap_pkthdr *header, const uint8_t *frame);

  // The reader of the file at `path` when it is one this reader takes: pcap
  // version 2.4, link type Ethernet, either byte order, micro- or nanosecond
  // time stamps. Null for any other file and any file it cannot open or
  // read: libpcap then opens it and words the failure.
  static std::unique_ptr<TPcapFileReader> Open(const std::string &path);
  ~TPcapFileReader();
  TPcapFileReader(const TPcapFileReader &) = delete;
  TPcapFileReader &operator=(const TPcapFileReader &) = delete;

  // The snap length libpcap would report for the file.
  int32_t SnapLen() const { return int32_t(snapshot_); }
  // Delivers up to `mostRecords` records (all when 0 or less): the number
  // delivered (0 only at the end of the file, or after Break), -1 when the
  // file is damaged or cannot be read (Error() says why; the records before
  // were delivered), as pcap_dispatch counts.
  int Read(int32_t mostRecords, TCallback callback, void *user);
  // Reads one of the blocks queued ahead on the calling thread, for a thread
  // that has nothing else to do; false when no block waits to be read. Any
  // thread may call it.
  bool ReadAheadOnce() { return reads_.ReadOne(); }
  // Ends the Read under way before its next record; any thread may call it.
  void Break() { breakAsked_.store(true, std::memory_order_release); }
  const std::string &Error() const { return error_; }
  // How far into the file the records delivered reach.
  int64_t Offset() const { return offset_; }
  // Called, when set, on the thread that reads, with each buffer whose
  // records were all delivered, before the reader reads into it again. The
  // receiver may keep it, and with it the frames it was handed (they lie in
  // it), putting another buffer of any size in its place.
  std::function<void(TBlockBuffer &spent)> OnBlockSpent;

private:
  explicit TPcapFileReader(int fd) : fd_(fd), reads_(fd) {}
  // Makes `need` bytes from the current record on available; false when the
  // file ends first (or a read fails: error_ is then set).
  bool fill(size_t need);
  // Queues the reading of the next block into `buffer`, behind its head
  // room, after the blocks queued before.
  void readAhead(TBlockBuffer buffer);
  size_t available() const { return end_ - begin_; }
  uint32_t field(size_t at) const;

  int fd_;
  bool swapped_ = false;
  bool nanoseconds_ = false;
  uint32_t snapshot_ = 0;
  // Each buffer holds a block behind a head room where the unread end of
  // the block before is put, so a record that spans two blocks lies whole.
  TBlockBuffer buffer_;
  std::deque<TBlockBuffer> ahead_; // the next blocks, read or being read
  TBlockBuffer lastSpent_;         // the block before the last one, at the end
  TBlockReads reads_;              // reads into ahead_, in order
  size_t begin_ = 0;               // the current record's first byte in buffer_
  size_t end_ = 0;
  bool ended_ = false; // the file has no bytes past end_
  int64_t offset_ = 0;
  std::string error_;
  std::atomic<bool> breakAsked_{false};
};
