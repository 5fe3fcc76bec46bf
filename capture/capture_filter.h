#pragma once

#include <pcap/pcap.h>

#include <linux/filter.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

struct TPcapHandle;

// A capture filter: a libpcap filter expression ("udp port 53") compiled
// for records of one link type. The driver engine runs it on each record
// it reads; the raw engine hands it to the kernel with its socket.
class TCaptureFilter {
public:
  // Null with libpcap's error text for an expression it cannot compile (or
  // when libpcap cannot be loaded).
  static std::unique_ptr<TCaptureFilter> Compile(int linkType, int32_t snapLen,
                                                 const std::string &expression, std::string &error);
  // For the records of an open file or stream, as libpcap reads them.
  static std::unique_ptr<TCaptureFilter> Compile(const TPcapHandle &records, int32_t snapLen,
                                                 const std::string &expression, std::string &error);
  ~TCaptureFilter();
  TCaptureFilter(const TCaptureFilter &) = delete;
  TCaptureFilter &operator=(const TCaptureFilter &) = delete;

  bool Keeps(const pcap_pkthdr &header, const uint8_t *frame) const;
  // The program as the kernel's socket filter takes it (the same layout).
  std::span<const sock_filter> Instructions() const;

private:
  TCaptureFilter() = default;
  bpf_program program_{};
};

// The program the raw engine attaches: IPv4 and IPv6 only, as always, then
// `filter` (compiled for raw IP records) on what is left.
bool AttachCaptureFilter(int fd, const TCaptureFilter &filter, int &err);
