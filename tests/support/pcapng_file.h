#pragma once

#include "tests/support/pcap_file.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// One interface description of a pcapng file a test writes.
struct PcapngInterface {
  uint16_t linkType = 1;
  std::optional<std::array<uint8_t, 6>> mac; // the if_MACaddr option, when given
};

// A pcapng file: a section header, the interface descriptions, then each
// record as an enhanced packet block of interface 0 (microsecond stamps), in
// either byte order.
inline std::vector<uint8_t> PcapngBytes(const std::vector<PcapngInterface> &interfaces,
                                        const std::vector<PcapRecord> &records,
                                        bool bigEndian = false) {
  std::vector<uint8_t> out;
  const auto put = [&](uint32_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
      const size_t shift = 8 * (bigEndian ? bytes - 1 - i : i);
      out.push_back(uint8_t(value >> shift));
    }
  };
  const auto block = [&](uint32_t type, const auto &body) {
    const size_t start = out.size();
    put(type, 4);
    put(0, 4); // the length, once known
    body();
    while (out.size() % 4 != 0)
      out.push_back(0);
    const uint32_t length = uint32_t(out.size() - start + 4);
    put(length, 4);
    const size_t lengthAt = start + 4;
    for (size_t i = 0; i < 4; ++i)
      out[lengthAt + i] = out[out.size() - 4 + i];
  };
  block(0x0A0D0D0A, [&] {
    put(0x1A2B3C4D, 4);
    put(1, 2);
    put(0, 2);
    put(0xFFFFFFFF, 4); // section length not given
    put(0xFFFFFFFF, 4);
  });
  for (const PcapngInterface &interface : interfaces)
    block(1, [&] {
      put(interface.linkType, 2);
      put(0, 2);
      put(65535, 4);
      if (interface.mac) {
        put(6, 2); // if_MACaddr
        put(6, 2);
        out.insert(out.end(), interface.mac->begin(), interface.mac->end());
        out.insert(out.end(), {0, 0});
        put(0, 4); // end of options
      }
    });
  for (const PcapRecord &r : records)
    block(6, [&] {
      const uint64_t stamp = uint64_t(r.seconds) * 1000000 + r.microseconds;
      put(0, 4);
      put(uint32_t(stamp >> 32), 4);
      put(uint32_t(stamp), 4);
      put(uint32_t(r.bytes.size()), 4);
      put(r.wireLen ? r.wireLen : uint32_t(r.bytes.size()), 4);
      out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    });
  return out;
}

inline bool WritePcapngFile(const std::string &path, const std::vector<PcapngInterface> &interfaces,
                            const std::vector<PcapRecord> &records) {
  const std::vector<uint8_t> bytes = PcapngBytes(interfaces, records);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  return bool(file.flush());
}
