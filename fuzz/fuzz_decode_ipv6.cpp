// The IPv6 path: any bytes as an IPv6 datagram, any limit. The decoder must
// never read past the bytes present, walk its header chain to an end, and
// give a payload that is empty or exactly PayloadLen bytes; an address it
// decoded must read back from its own text, and counting the packet must
// keep the table consistent.
#include "packet/datagram_decoder.h"
#include "packet/ip6_text.h"
#include "stats/traffic_class.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3)
    return 0;
  const int32_t limit = int32_t(uint16_t(data[0] << 8 | data[1])) - 100;
  const bool ignoreData = data[2] & 1;
  const bool send = data[2] & 2;
  const size_t length = size - 3;
  auto *datagram = new uint8_t[length ? length : 1];
  std::memcpy(datagram, data + 3, length);
  static TFragmentPorts fragments;
  TPacketInfo info;
  info.EtherType = kEtherTypeIPv6;
  info.IsSend = send;
  info.FrameLen = int32_t(length) + 14;
  DecodeDatagram(info, std::span<const uint8_t>(datagram, length), limit, ignoreData, &fragments);
  if (!info.Payload.empty() && (ignoreData || int64_t(info.Payload.size()) != info.PayloadLen ||
                                info.Payload.size() > length))
    __builtin_trap();
  if (info.IpVersion != 6 || info.SrcAddr != 0 || info.DstAddr != 0)
    __builtin_trap();
  TIp6Address readBack;
  if (!TryTextToIp6(Ip6ToText(info.SrcAddr6), readBack) || readBack != info.SrcAddr6)
    __builtin_trap();
  static TTrafficClass table;
  const int32_t before = table.TotTraffic();
  table.AddPacket(info);
  if (table.TotTraffic() < before || table.TotTraffic() > before + 1)
    __builtin_trap();
  if (table.TotTraffic() > 10000)
    table.Clear();
  delete[] datagram;
  return 0;
}
