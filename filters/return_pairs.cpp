#include "filters/return_pairs.h"

#include "packet/ip6_text.h"
#include "packet/text_format.h"

#include <algorithm>
#include <iterator>

namespace {

// The dotted text of an address and the decimal text of a port are each
// one-to-one, so equal numbers mean equal texts and the index can hold numbers.
uint64_t pairKey(uint32_t addr, int32_t port) {
  return uint64_t(addr) << 32 | uint32_t(port);
}

} // namespace

bool TReturnPairs::Contains(uint32_t addr, int32_t port) const {
  return index_.find(pairKey(addr, port)) != index_.end();
}

void TReturnPairs::Remember(uint32_t addr, int32_t port) {
  if (!index_.insert(pairKey(addr, port)).second)
    return;
  ips_.push_back(AddrToText(addr));
  ports_.push_back(std::to_string(port));
}

namespace {

std::array<uint8_t, 16> addressOf(const uint8_t (&addr)[16]) {
  std::array<uint8_t, 16> bytes;
  std::copy(std::begin(addr), std::end(addr), bytes.begin());
  return bytes;
}

} // namespace

bool TReturnPairs::Contains(const uint8_t (&addr)[16], int32_t port) const {
  return index6_.count({addressOf(addr), port}) != 0;
}

void TReturnPairs::Remember(const uint8_t (&addr)[16], int32_t port) {
  const std::array<uint8_t, 16> bytes = addressOf(addr);
  if (!index6_.insert({bytes, port}).second)
    return;
  ips_.push_back(Ip6ToText(bytes));
  ports_.push_back(std::to_string(port));
}
