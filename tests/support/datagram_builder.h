#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

// Builds IPv4 datagrams (and Ethernet frames around them) byte by byte for
// tests, so every header field can be made to lie.
struct DatagramShape {
  uint8_t protocol = 6;
  uint8_t ipHeaderWords = 5; // IHL
  int totalLength = -1;      // -1: the true length
  std::vector<uint8_t> src{10, 0, 0, 2};
  std::vector<uint8_t> dst{10, 0, 0, 1};
  uint16_t srcPort = 1025;
  uint16_t dstPort = 80;
  uint8_t tcpDataWords = 5; // TCP data offset
  uint8_t tcpFlags = 0x18;
  uint8_t icmpType = 8;
  std::vector<uint8_t> payload;
};

inline void putBe16(std::vector<uint8_t> &out, size_t at, uint16_t value) {
  out[at] = uint8_t(value >> 8);
  out[at + 1] = uint8_t(value);
}

// The transport header of `protocol` (TCP, UDP, or `icmpProtocol` as ICMP);
// nothing for another one.
inline std::vector<uint8_t> TransportHeader(uint8_t protocol, uint8_t icmpProtocol,
                                            uint16_t srcPort, uint16_t dstPort,
                                            uint8_t tcpDataWords, uint8_t tcpFlags,
                                            uint8_t icmpType) {
  std::vector<uint8_t> transport;
  if (protocol == 6) {
    transport.assign(std::max<size_t>(20, size_t(tcpDataWords) * 4), 0);
    transport[12] = uint8_t(tcpDataWords << 4);
    transport[13] = tcpFlags;
  } else if (protocol == 17 || protocol == icmpProtocol) {
    transport.assign(8, 0);
  }
  if (protocol == 6 || protocol == 17) {
    putBe16(transport, 0, srcPort);
    putBe16(transport, 2, dstPort);
  } else if (protocol == icmpProtocol) {
    transport[0] = icmpType;
  }
  return transport;
}

inline std::vector<uint8_t> BuildDatagram(const DatagramShape &shape) {
  // Header lengths below 20 still get the 20 bytes that hold the addresses.
  const size_t ipLen = std::max<size_t>(20, size_t(shape.ipHeaderWords) * 4);
  std::vector<uint8_t> d(ipLen, 0);
  d[0] = uint8_t(0x40 | (shape.ipHeaderWords & 0x0F));
  d[8] = 64;
  d[9] = shape.protocol;
  for (int i = 0; i < 4; ++i) {
    d[12 + i] = shape.src[i];
    d[16 + i] = shape.dst[i];
  }
  const std::vector<uint8_t> transport =
      TransportHeader(shape.protocol, 1, shape.srcPort, shape.dstPort, shape.tcpDataWords,
                      shape.tcpFlags, shape.icmpType);
  d.insert(d.end(), transport.begin(), transport.end());
  d.insert(d.end(), shape.payload.begin(), shape.payload.end());
  putBe16(d, 2, uint16_t(shape.totalLength < 0 ? d.size() : size_t(shape.totalLength)));
  return d;
}

// An IPv6 extension header: its type and length in bytes (a multiple of 8;
// of 4 for Authentication), and for a Fragment header its offset-and-M word.
struct Ipv6Extension {
  uint8_t type;
  size_t length = 8;
  uint16_t fragmentWord = 0;
};

// IPv6 datagrams: the fixed header, the extensions in order, then the
// transport (6, 17 or 58, none for another protocol or a later fragment).
struct Ipv6Shape {
  std::vector<Ipv6Extension> extensions;
  uint8_t protocol = 6;
  int payloadLength = -1; // -1: the true length
  std::array<uint8_t, 16> src{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
  std::array<uint8_t, 16> dst{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
  uint16_t srcPort = 1025;
  uint16_t dstPort = 80;
  uint8_t tcpFlags = 0x18;
  uint8_t icmpType = 128;
  std::vector<uint8_t> payload;
};

inline std::vector<uint8_t> BuildIpv6Datagram(const Ipv6Shape &shape) {
  std::vector<uint8_t> d(40, 0);
  d[0] = 0x60;
  d[6] = shape.extensions.empty() ? shape.protocol : shape.extensions.front().type;
  d[7] = 64;
  std::copy(shape.src.begin(), shape.src.end(), d.begin() + 8);
  std::copy(shape.dst.begin(), shape.dst.end(), d.begin() + 24);
  bool laterFragment = false;
  for (size_t i = 0; i < shape.extensions.size(); ++i) {
    const Ipv6Extension &e = shape.extensions[i];
    std::vector<uint8_t> header(e.length, 0);
    header[0] = i + 1 < shape.extensions.size() ? shape.extensions[i + 1].type : shape.protocol;
    if (e.type == 44) {
      putBe16(header, 2, e.fragmentWord);
      header[7] = uint8_t(i + 1); // identification
      laterFragment = laterFragment || (e.fragmentWord & 0xFFF8) != 0;
    } else {
      header[1] = uint8_t(e.type == 51 ? e.length / 4 - 2 : e.length / 8 - 1);
    }
    d.insert(d.end(), header.begin(), header.end());
  }
  std::vector<uint8_t> transport;
  if (!laterFragment)
    transport = TransportHeader(shape.protocol, 58, shape.srcPort, shape.dstPort, 5, shape.tcpFlags,
                                shape.icmpType);
  d.insert(d.end(), transport.begin(), transport.end());
  d.insert(d.end(), shape.payload.begin(), shape.payload.end());
  putBe16(d, 4, uint16_t(shape.payloadLength < 0 ? d.size() - 40 : size_t(shape.payloadLength)));
  return d;
}

// An IPv4 datagram between two addresses: TCP, UDP or ICMP (of `icmpType`)
// with its ports and `payload`.
inline std::vector<uint8_t> Ipv4Datagram(uint8_t protocol, std::vector<uint8_t> src,
                                         std::vector<uint8_t> dst, uint16_t srcPort,
                                         uint16_t dstPort, std::vector<uint8_t> payload,
                                         uint8_t tcpFlags = 0x18, uint8_t icmpType = 8) {
  DatagramShape shape;
  shape.protocol = protocol;
  shape.src = std::move(src);
  shape.dst = std::move(dst);
  shape.srcPort = srcPort;
  shape.dstPort = dstPort;
  shape.tcpFlags = tcpFlags;
  shape.icmpType = icmpType;
  shape.payload = std::move(payload);
  return BuildDatagram(shape);
}

inline std::vector<uint8_t> BytesOf(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::vector<uint8_t> Filled(size_t count, uint8_t first = 0) {
  std::vector<uint8_t> out(count);
  for (size_t i = 0; i < count; ++i)
    out[i] = uint8_t(first + i);
  return out;
}

// An Ethernet II frame around `body`.
inline std::vector<uint8_t> EthernetFrame(const std::array<uint8_t, 6> &dst,
                                          const std::array<uint8_t, 6> &src, uint16_t etherType,
                                          const std::vector<uint8_t> &body) {
  std::vector<uint8_t> frame(dst.begin(), dst.end());
  frame.insert(frame.end(), src.begin(), src.end());
  frame.push_back(uint8_t(etherType >> 8));
  frame.push_back(uint8_t(etherType));
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}
