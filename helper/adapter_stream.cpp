#include "helper/adapter_stream.h"

#include "capture/capturable_interface.h"
#include "capture/capture_error.h"
#include "capture/pcap_binding.h"
#include "capture/pcap_live_read.h"
#include "capture/process_capabilities.h"
#include "capture/snap_lengths.h"
#include "helper/helper_failure.h"
#include "helper/pcap_stream_writer.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// Big enough to ride out a burst while the caller's engine is busy; an
// unprivileged process may ask for up to 1 MiB (fs.pipe-max-size).
constexpr int kPipeBytes = 1 << 20;
constexpr std::chrono::milliseconds kStatsInterval{250};

void append(void *user, const pcap_pkthdr *header, const uint8_t *bytes) {
  static_cast<TPcapStreamWriter *>(user)->Append(*header, bytes);
}

} // namespace

int StreamAdapter(int control, const THelperMessage &request) {
  const std::string adapter = HelperText(request.Name);
  if (request.SnapLen <= 0 || request.SnapLen > int32_t(kWholeFrameSnapLength))
    return ReplyFailed(control, 0, "",
                       "Cannot Open Adapter \"" + adapter + "\": not a valid request");
  if (const std::string why = WhyNotCapturable(adapter); !why.empty())
    return ReplyFailed(control, 0, "", "Cannot Open Adapter \"" + adapter + "\": " + why);
  if (!LoadPacketDll())
    return ReplyFailed(control, 0, "", "Cannot load libpcap");

  if (!KeepOnlyCapabilities({CAP_NET_RAW, CAP_NET_ADMIN}))
    return ReplyFailed(control, 0, "",
                       "vantor-capture could not set its capabilities: " + ErrnoText(errno));
  std::string error;
  auto handle = PcapOpenAdapter(adapter, request.SnapLen, request.Promiscuous != 0, error);
  // The adapter is open: from here on no right is needed, and none is held
  // while a filter is compiled (its name lookups) or packet bytes handled.
  if (!DropAllPrivileges())
    return ReplyFailed(control, 0, "",
                       "vantor-capture could not give up its capabilities: " + ErrnoText(errno));
  if (!handle)
    return ReplyFailed(control, 0, "", error);
  // A capture filter goes to the kernel, so what it leaves out is never
  // copied; the caller checks each record again all the same. Attaching it
  // needs no right.
  if (const std::string filter = HelperText(request.Text);
      !filter.empty() && !PcapSetKernelFilter(*handle, filter, error))
    return ReplyFailed(control, 0, "", "Capture filter \"" + filter + "\": " + error);
  std::array<uint8_t, 6> mac{};
  std::string macError;
  PcapGetMacAddress(*handle, macError, mac);

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    return ReplyFailed(control, 0, "",
                       "Cannot Open Adapter \"" + adapter + "\": pipe: " + ErrnoText(errno));
  fcntl(pipeFds[1], F_SETPIPE_SZ, kPipeBytes);
  TPcapStreamWriter writer(pipeFds[1], handle->SnapLen, handle->LinkType);
  // The header is in the pipe before the caller hears of it, so its libpcap
  // can open the stream at once.
  if (!writer.WriteHeader()) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return ReplyFailed(control, 0, "",
                       "Cannot Open Adapter \"" + adapter + "\": write: " + ErrnoText(errno));
  }
  THelperMessage opened;
  opened.Kind = uint16_t(EHelperMessage::Opened);
  opened.LinkType = handle->LinkType;
  opened.Mac = mac;
  SetHelperText(opened.Text, macError);
  const bool told = SendHelperMessage(control, opened, pipeFds[0]);
  close(pipeFds[0]);
  if (!told) {
    close(pipeFds[1]);
    return 1;
  }

  // Without traffic a read waits on without end, so the caller's word is
  // awaited beside it: a stop reads on for one buffer time-out and then wakes
  // the read.
  std::atomic<bool> readsDone{false};
  std::atomic<bool> stopAsked{false};
  std::atomic<bool> callerGone{false};
  std::atomic<bool> stopNow{false};
  std::thread watcher([&] {
    const THelperReceived received = ReceiveHelperMessage(control, -1);
    if (received.Fd >= 0)
      close(received.Fd);
    if (readsDone.load())
      return;
    if (received.Result == EHelperReceive::Message &&
        HelperMessageKind(received.Message) == EHelperMessage::Stop) {
      stopAsked.store(true);
      std::this_thread::sleep_for(kPcapDrainTime);
    } else {
      callerGone.store(true); // closed, failed, or spoke nonsense
    }
    stopNow.store(true);
    PcapBreakLoop(*handle);
  });
  // The kernel's drop count goes to the caller when it changed, a few times
  // a second at most.
  uint64_t drops = 0;
  auto lastStats = std::chrono::steady_clock::now();
  const auto withDrops = [&drops](EHelperMessage kind) {
    THelperMessage message;
    message.Kind = uint16_t(kind);
    message.Drops = drops;
    return message;
  };
  PcapReadLive(*handle, append, &writer, [&] {
    if (!writer.Flush())
      callerGone.store(true);
    const auto now = std::chrono::steady_clock::now();
    if (now - lastStats >= kStatsInterval) {
      lastStats = now;
      const uint64_t before = drops;
      if (PcapKernelDrops(*handle, drops) && drops != before)
        SendHelperMessage(control, withDrops(EHelperMessage::Stats));
    }
    return callerGone.load() || stopNow.load();
  });
  // The watcher may still wait for a word that will not come.
  readsDone.store(true);
  shutdown(control, SHUT_RD);
  watcher.join();
  writer.Flush();
  close(pipeFds[1]);
  if (callerGone)
    return 0;
  PcapKernelDrops(*handle, drops);
  THelperMessage ended = withDrops(EHelperMessage::Ended);
  // A stop that was asked for is no error; reads that failed are.
  if (!stopAsked.load())
    SetHelperText(ended.Text, handle->ErrorText);
  SendHelperMessage(control, ended);
  return 0;
}
