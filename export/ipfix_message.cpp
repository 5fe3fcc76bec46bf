/*
 * Builds IPFIX messages byte by byte in network order. fieldsOf gives one list of fields per IP
 * version; putTemplateSet announces those lists as templates, and putRecord writes a record in the
 * same order. Encode groups the records into sets by template and starts a new message when the
 * next record would pass kMostMessageBytes. Each set's and message's length is first written as
 * zero and filled in once its contents are known.
 */
#include "export/ipfix_message.h"

#include <arpa/inet.h>

#include <cstring>
#include <utility>

namespace {

constexpr uint16_t kVersion = 10;
constexpr uint16_t kTemplateSet = 2;
constexpr size_t kMessageHeaderBytes = 16;
constexpr size_t kSetHeaderBytes = 4;

// Element id and length of each field, in record order; the addresses'
// ids and lengths depend on the version.
struct TField {
  uint16_t Id;
  uint16_t Length;
};

// putRecord writes the fields in this order and with these lengths, so a change here must be made
// there too.
std::vector<TField> fieldsOf(uint8_t version) {
  const bool v6 = version == 6;
  return {{uint16_t(v6 ? 27 : 8), uint16_t(v6 ? 16 : 4)},
          {uint16_t(v6 ? 28 : 12), uint16_t(v6 ? 16 : 4)},
          {7, 2},
          {11, 2},
          {4, 1},
          {1, 8},
          {2, 8},
          {152, 8},
          {153, 8},
          {136, 1}};
}

// Sums the field lengths: 4+4+2+2+1+8+8+8+8+1 = 46 bytes for IPv4, and 70 for IPv6, whose
// addresses take 16 bytes each.
size_t recordBytes(uint8_t version) {
  size_t bytes = 0;
  for (const TField &field : fieldsOf(version))
    bytes += field.Length;
  return bytes;
}

void put8(std::string &out, uint8_t value) {
  out.push_back(char(value));
}
void put16(std::string &out, uint16_t value) {
  put8(out, uint8_t(value >> 8));
  put8(out, uint8_t(value));
}
void put32(std::string &out, uint32_t value) {
  put16(out, uint16_t(value >> 16));
  put16(out, uint16_t(value));
}
void put64(std::string &out, uint64_t value) {
  put32(out, uint32_t(value >> 32));
  put32(out, uint32_t(value));
}
// Fills in a 16-bit length written earlier as a zero placeholder; a value of 65536 or more would
// not fit.
void setLength16(std::string &out, size_t at, size_t value) {
  out[at] = char(value >> 8);
  out[at + 1] = char(value);
}

// Both templates go in one set: a 4-byte set header, then for each template 4 bytes of id and
// field count plus 10 fields of 4 bytes, 100 bytes in all.
void putTemplateSet(std::string &out) {
  const size_t start = out.size();
  put16(out, kTemplateSet);
  put16(out, 0);
  for (const auto &[id, version] : {std::pair(TIpfixEncoder::kIpv4Template, uint8_t(4)),
                                    std::pair(TIpfixEncoder::kIpv6Template, uint8_t(6))}) {
    const std::vector<TField> fields = fieldsOf(version);
    put16(out, id);
    put16(out, uint16_t(fields.size()));
    for (const TField &field : fields) {
      put16(out, field.Id);
      put16(out, field.Length);
    }
  }
  setLength16(out, start + 2, out.size() - start);
}

void putRecord(std::string &out, const TFlowRecord &record) {
  const size_t addressBytes = record.IpVersion == 6 ? 16 : 4;
  // An IPv4 record takes only the first four bytes of each address.
  out.append(reinterpret_cast<const char *>(record.Source.data()), addressBytes);
  out.append(reinterpret_cast<const char *>(record.Destination.data()), addressBytes);
  put16(out, record.SourcePort);
  put16(out, record.DestinationPort);
  put8(out, record.Protocol);
  put64(out, record.Octets);
  put64(out, record.Packets);
  put64(out, record.StartMs);
  put64(out, record.EndMs);
  put8(out, record.EndReason);
}

} // namespace

std::vector<std::string> TIpfixEncoder::Encode(const std::vector<TFlowRecord> &records,
                                               uint32_t exportSeconds, bool withTemplates) {
  std::vector<std::string> messages;
  std::string message;
  size_t setStart = 0;
  uint16_t setId = 0;
  uint32_t messageFirstSequence = sequence_;
  const auto closeSet = [&] {
    if (setId != 0)
      setLength16(message, setStart + 2, message.size() - setStart);
    setId = 0;
  };
  const auto startMessage = [&] {
    message.clear();
    put16(message, kVersion);
    put16(message, 0);
    put32(message, exportSeconds);
    // The header's sequence number is the count of data records sent before this message.
    put32(message, sequence_);
    put32(message, domain_);
    messageFirstSequence = sequence_;
  };
  const auto finishMessage = [&] {
    closeSet();
    setLength16(message, 2, message.size());
    messages.push_back(message);
  };
  startMessage();
  if (withTemplates)
    putTemplateSet(message);
  for (const TFlowRecord &record : records) {
    const uint16_t wanted = record.IpVersion == 6 ? kIpv6Template : kIpv4Template;
    const size_t bytes = recordBytes(record.IpVersion);
    const size_t needed = bytes + (setId == wanted ? 0 : kSetHeaderBytes);
    // A split happens only once the message holds a record, so it never goes out with headers and
    // templates alone. With templates: 16 + 100 + 4 = 120 bytes, and 28 records reach 1408, while
    // a 29th would make 1454. Without templates, 31 records fit (1446 bytes).
    if (message.size() + needed > kMostMessageBytes && sequence_ != messageFirstSequence) {
      finishMessage();
      startMessage();
    }
    // When the IP version changes from one record to the next, the open set is closed and a new
    // one started, so mixed input gives more sets.
    if (setId != wanted) {
      closeSet();
      setStart = message.size();
      setId = wanted;
      put16(message, setId);
      put16(message, 0);
    }
    putRecord(message, record);
    ++sequence_;
  }
  // With no templates and no records, no message is returned.
  if (message.size() > kMessageHeaderBytes)
    finishMessage();
  return messages;
}
