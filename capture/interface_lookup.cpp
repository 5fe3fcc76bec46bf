#include "capture/interface_lookup.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <string>

void IfAddrsDeleter::operator()(ifaddrs *list) const noexcept {
  if (list != nullptr)
    freeifaddrs(list);
}

int ReadInterfaceAddresses(IfAddrsList &list) {
  ifaddrs *head = nullptr;
  if (getifaddrs(&head) != 0)
    return errno;
  list.reset(head);
  return 0;
}

std::string_view BaseInterfaceName(std::string_view name) {
  // Linux refuses ':' in interface names, so the first one starts the label.
  return name.substr(0, name.find(':'));
}

unsigned InterfaceIndexOfAddress(uint32_t addr) {
  if (addr == 0) // what unparsable text turns into; no interface holds it
    return 0;
  IfAddrsList list;
  if (ReadInterfaceAddresses(list) != 0)
    return 0;
  for (const ifaddrs *entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        entry->ifa_name == nullptr)
      continue;
    const auto *inet = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
    if (inet->sin_addr.s_addr != addr)
      continue;
    const std::string name(BaseInterfaceName(entry->ifa_name));
    if (const unsigned index = if_nametoindex(name.c_str()); index != 0)
      return index;
  }
  return 0;
}

namespace {

// An IPv6 address other than a link-local one (fe80::/10): one that reaches
// beyond the link, as an IPv6-only host's uplink has.
bool routableIpv6(const sockaddr *address) {
  if (address == nullptr || address->sa_family != AF_INET6)
    return false;
  const auto *bytes = reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr.s6_addr;
  return !(bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80);
}

} // namespace

size_t FirstCapturableInterface(const std::vector<std::string> &names) {
  IfAddrsList list;
  if (ReadInterfaceAddresses(list) != 0)
    return 0;
  // An IPv4 address first, as ever; on a host without any, an IPv6 one.
  for (const bool ipv6 : {false, true}) {
    for (size_t i = 0; i < names.size(); ++i) {
      for (const ifaddrs *entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        const bool addressed =
            ipv6 ? routableIpv6(entry->ifa_addr)
                 : entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET;
        if (!addressed || entry->ifa_name == nullptr ||
            BaseInterfaceName(entry->ifa_name) != names[i])
          continue;
        if ((entry->ifa_flags & IFF_UP) && !(entry->ifa_flags & IFF_LOOPBACK))
          return i;
      }
    }
  }
  return 0;
}
