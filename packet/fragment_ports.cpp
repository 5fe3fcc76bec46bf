#include "packet/fragment_ports.h"

uint64_t TFragmentPorts::keyOf(uint32_t src, uint32_t dst, uint8_t proto, uint16_t id) {
  // The addresses mixed into 32 bits; a collision needs the same protocol
  // and identification too, and costs at most one fragment's ports.
  const uint32_t addresses = src * 0x9E3779B1u ^ dst;
  return (uint64_t(addresses) << 32) | (uint64_t(proto) << 16) | id;
}

void TFragmentPorts::Remember(uint32_t src, uint32_t dst, uint8_t proto, uint16_t id,
                              const TFirstFragment &first) {
  const uint64_t key = keyOf(src, dst, proto, id);
  if (ports_.insert_or_assign(key, first).second) {
    order_.push_back(key);
    if (order_.size() > kMostRemembered) {
      ports_.erase(order_.front());
      order_.pop_front();
    }
  }
}

std::optional<TFirstFragment> TFragmentPorts::Find(uint32_t src, uint32_t dst, uint8_t proto,
                                                   uint16_t id) const {
  const auto found = ports_.find(keyOf(src, dst, proto, id));
  if (found == ports_.end())
    return std::nullopt;
  return found->second;
}

void TFragmentPorts::Clear() {
  ports_.clear();
  order_.clear();
}
