#pragma once

#include "capture/pcap_binding.h"

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

// Everything a read of a capture file delivers: each record's header fields
// and bytes, the result of each read call, and the error it ended with.
struct PcapReadLog {
  struct Record {
    int64_t seconds;
    int64_t microseconds;
    uint32_t caplen;
    uint32_t len;
    std::vector<uint8_t> bytes;
    bool operator==(const Record &) const = default;
  };
  std::vector<Record> records;
  std::vector<int> results;
  std::string error;
  bool operator==(const PcapReadLog &) const = default;
};

// Opens `path` as the driver engine does (or through libpcap alone) and reads
// it to its end in reads of `perRead` records; `opened` tells whether it
// opened at all and `ownReader` whether the project's own reader read it.
inline PcapReadLog ReadAllRecords(const std::string &path, bool libpcapOnly, int32_t perRead,
                                  bool *opened = nullptr, bool *ownReader = nullptr) {
  PcapReadLog log;
  std::string error;
  auto handle = PcapOpenFile(path, error, libpcapOnly);
  if (opened)
    *opened = handle != nullptr;
  if (!handle) {
    log.error = error;
    return log;
  }
  if (ownReader)
    *ownReader = handle->FileReader != nullptr;
  const auto collect = [](void *user, const pcap_pkthdr *header, const uint8_t *frame) {
    static_cast<PcapReadLog *>(user)->records.push_back(
        {int64_t(header->ts.tv_sec), int64_t(header->ts.tv_usec), header->caplen, header->len,
         std::vector<uint8_t>(frame, frame + header->caplen)});
  };
  // A read that delivers nothing ends it, as the engine's loop does.
  for (int result = 1; result > 0;) {
    result = PcapReadPackets(*handle, perRead, collect, &log);
    log.results.push_back(result);
  }
  log.error = handle->ErrorText;
  return log;
}
