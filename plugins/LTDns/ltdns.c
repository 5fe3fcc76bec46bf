/* LTDns: a Vantor plug-in that writes one item per DNS message seen on UDP
   port 53: the questions of a query, or the questions and IPv4 addresses of an
   answer. A message carried over IPv6 is written after its addresses and
   ports; it takes the extended record for them. */
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "dns_message.h"
#include "vantor_plugin.h"

/* The library is built with hidden visibility; only these names are the
   plug-in's face to the host. */
#define LTDNS_EXPORT __attribute__((visibility("default")))

#define LTDNS_ETHERTYPE_IPV4 2048
#define LTDNS_ETHERTYPE_IPV6 0x86DD
#define LTDNS_PROTO_UDP 17
#define LTDNS_PORT 53

static const char kHandlerName[] = "FL_PrintDns";

LTDNS_EXPORT int32_t FL_PrintDns(const void *data, int32_t size, TOutputProc output);

LTDNS_EXPORT int32_t GetDLLDesVersion(char *description) {
  snprintf(description, VANTOR_PLUGIN_TEXT_SIZE, "LTDns 1.0 - DNS queries and answers");
  return 0;
}

LTDNS_EXPORT int32_t GetFilterRecordVersion(void) {
  return VANTOR_RECORD_VERSION_2;
}

LTDNS_EXPORT int32_t GetFilterCount(void) {
  return 1;
}

LTDNS_EXPORT int32_t GetFilterDesc(int32_t index, char *description, char *exportName) {
  if (index == 0) {
    snprintf(description, VANTOR_PLUGIN_TEXT_SIZE, "Print DNS queries and answers");
    snprintf(exportName, VANTOR_PLUGIN_TEXT_SIZE, "%s", kHandlerName);
  } else {
    description[0] = '\0';
    exportName[0] = '\0';
  }
  return 0;
}

/* "[2001:db8::1]:53 -> [2001:db8::2]:40000 " into `out`. */
static void describeEndpoints(const TFilterPacketV2 *record, char *out, size_t size) {
  char source[INET6_ADDRSTRLEN], destination[INET6_ADDRSTRLEN];
  if (inet_ntop(AF_INET6, record->SrcAddr6, source, sizeof source) == NULL ||
      inet_ntop(AF_INET6, record->DstAddr6, destination, sizeof destination) == NULL) {
    out[0] = '\0';
    return;
  }
  snprintf(out, size, "[%s]:%d -> [%s]:%d ", source, (int)record->Packet.SrcPort, destination,
           (int)record->Packet.DstPort);
}

LTDNS_EXPORT int32_t FL_PrintDns(const void *data, int32_t size, TOutputProc output) {
  /* Notifications (size 8) carry nothing to show; either record version does. */
  if (data == NULL || output == NULL)
    return 0;
  TFilterPacketV2 record;
  memset(&record, 0, sizeof record);
  if (size == (int32_t)sizeof(TFilterPacketV2))
    memcpy(&record, data, sizeof record);
  else if (size == (int32_t)sizeof(TFilterPacket))
    memcpy(&record.Packet, data, sizeof record.Packet);
  else
    return 0;
  const TFilterPacket *packet = &record.Packet;
  if ((packet->EtherType != LTDNS_ETHERTYPE_IPV4 && packet->EtherType != LTDNS_ETHERTYPE_IPV6) ||
      packet->IpProto != LTDNS_PROTO_UDP ||
      (packet->SrcPort != LTDNS_PORT && packet->DstPort != LTDNS_PORT))
    return 0;

  char summary[DNS_SUMMARY_SIZE];
  const char *text = summary;
  if (packet->PayloadLen <= 0 || packet->Payload == NULL ||
      !DnsDescribeMessage(packet->Payload, (size_t)packet->PayloadLen, summary))
    text = "malformed DNS message";
  if (record.IpVersion != 6) {
    output(text);
    return 0;
  }
  char line[DNS_SUMMARY_SIZE + 2 * INET6_ADDRSTRLEN + 32];
  describeEndpoints(&record, line, sizeof line);
  strncat(line, text, sizeof line - strlen(line) - 1);
  output(line);
  return 0;
}
