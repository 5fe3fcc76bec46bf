#pragma once

#include "filters/plugin_api/vantor_plugin.h"

#include <cstdint>

// Ten bytes and the zero that ends them: the payload of the tests' packets.
inline constexpr uint8_t kFilterPayload[] = "0123456789";

// An IPv4 packet record as the pipeline hands it to a filter.
inline TFilterPacket Ipv4Packet(uint8_t proto, uint32_t src, int32_t sport, uint32_t dst,
                                int32_t dport, int32_t payloadLen = 10) {
  TFilterPacket p{};
  p.EtherType = 2048;
  p.IpProto = proto;
  p.SrcAddr = src;
  p.SrcPort = sport;
  p.DstAddr = dst;
  p.DstPort = dport;
  p.PayloadLen = payloadLen;
  p.FrameLen = 54 + (payloadLen > 0 ? payloadLen : 0);
  p.Payload = payloadLen > 0 ? kFilterPayload : kFilterPayload + 10;
  p.CaptureTime = 1.0; // far from now: the announcement must not use it
  return p;
}
