#include "capture/pcap_live_read.h"

#include <thread>

namespace {

// A read that keeps failing ends the capture instead of spinning; a pause
// between failures keeps a transient one from doing so at once.
constexpr int kMostFailedReads = 5;
constexpr std::chrono::milliseconds kFailedReadPause{20};

} // namespace

void PcapReadLive(TPcapHandle &handle, TPcapCallback callback, void *user,
                  const std::function<bool()> &stop) {
  int failedReads = 0;
  while (!stop()) {
    if (PcapReadPackets(handle, 0, callback, user) >= 0) {
      failedReads = 0;
      continue;
    }
    if (++failedReads >= kMostFailedReads)
      break; // ErrorText keeps the last read's reason
    std::this_thread::sleep_for(kFailedReadPause);
  }
}
