#pragma once

#include "capture/pcap_binding.h"

#include <chrono>
#include <functional>

// The kernel hands a partly filled buffer block to libpcap only when the
// block's timer (the 100 ms read time-out) expires: reading this long after
// a stop takes in every packet captured before it.
inline constexpr std::chrono::milliseconds kPcapDrainTime{120};

// Reads an open adapter, record by record into `callback`, until `stop`
// answers true (asked after every read) or reads keep failing, as they do
// when the device went away; then handle.ErrorText says why. A transient
// failure is retried after a short pause. Exceptions of the callback pass.
void PcapReadLive(TPcapHandle &handle, TPcapCallback callback, void *user,
                  const std::function<bool()> &stop);
