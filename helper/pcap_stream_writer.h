#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <string>

// Writes captured records as a pcap stream (the classic file format,
// microsecond time stamps, this machine's byte order) into a pipe, in large
// writes: the caller's engine reads it with libpcap as it reads a file.
class TPcapStreamWriter {
public:
  TPcapStreamWriter(int fd, int32_t snapLen, int linkType);

  // The file header; written at once so the reader can open the stream.
  bool WriteHeader();
  // Buffers one record, writing the buffer out once it is large.
  void Append(const pcap_pkthdr &header, const uint8_t *bytes);
  // Writes out what is buffered. False once a write failed (the reader went
  // away); everything after that is dropped.
  bool Flush();
  bool Failed() const { return failed_; }

private:
  bool writeAll(const void *data, size_t size);

  int fd_;
  int32_t snapLen_;
  int linkType_;
  bool failed_ = false;
  std::string buffer_;
};
