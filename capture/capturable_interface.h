#pragma once

#include <string>

// Whether the capture helper may open `name` for a caller: a network
// interface of this network namespace, and not a name libpcap takes for one
// of its other sources (netfilter queues and logs, USB and Bluetooth
// monitors, D-Bus, the "any" pseudo-device), which would hand the caller far
// more than the traffic of an interface. Empty when it may; otherwise why not.
std::string WhyNotCapturable(const std::string &name);
