#include "capture/capturable_interface.h"

#include <net/if.h>

#include <array>
#include <string_view>

namespace {

// Names libpcap hands to a source other than a network interface, matched
// by their beginning as libpcap matches them.
constexpr std::array<std::string_view, 6> kOtherSources = {"any",    "nflog",     "nfqueue",
                                                           "usbmon", "bluetooth", "dbus"};

} // namespace

std::string WhyNotCapturable(const std::string &name) {
  const std::string quoted = "\"" + name + "\"";
  if (name.empty() || name.size() >= IFNAMSIZ ||
      name.find_first_of("/:\\ \t\n") != std::string::npos || name == "." || name == "..")
    return quoted + " is not the name of a network interface";
  for (const std::string_view other : kOtherSources) {
    if (std::string_view(name).substr(0, other.size()) == other)
      return quoted + " is not a network interface that vantor-capture opens";
  }
  if (if_nametoindex(name.c_str()) == 0)
    return "there is no network interface " + quoted + " here";
  return {};
}
