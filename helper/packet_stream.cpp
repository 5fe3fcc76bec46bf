/*
 * Serves a PacketSocket request. It checks the snap length and interface, opens a packet socket
 * holding only CAP_NET_RAW, then drops every capability before attaching the optional capture
 * filter and a packet ring. It writes the cooked stream header into a pipe and hands the caller
 * the read end. It then polls the socket and the control socket together, turning ring blocks into
 * cooked records batched in one string, and sends Stats when the drop count changed. A Stop drains
 * the block still being filled, then Ended carries the drops and any socket error.
 */
#include "helper/packet_stream.h"

#include "helper/helper_failure.h"

#include "base/write_all.h"
#include "capture/capturable_interface.h"
#include "capture/capture_error.h"
#include "capture/capture_filter.h"
#include "capture/cooked_stream.h"
#include "capture/packet_ring.h"
#include "capture/packet_socket.h"
#include "capture/process_capabilities.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace {

// As the driver engine's stream: rides out a burst while the caller is busy.
constexpr int kPipeBytes = 1 << 20;
// Batches are written once they reach 256 KiB. The buffer is reserved for that plus one ring
// block, since a whole block is appended before the size is checked.
constexpr size_t kFlushAt = size_t(256) << 10;
constexpr int kStatsIntervalMs = 250;

// Closes the descriptor it holds when it goes.
struct TFd {
  int Fd = -1;
  ~TFd() {
    if (Fd >= 0)
      close(Fd);
  }
};

// The kernel's drop count restarts at every read of it.
void addDrops(int fd, uint64_t &drops) {
  tpacket_stats_v3 stats{};
  socklen_t length = sizeof stats;
  if (getsockopt(fd, SOL_PACKET, PACKET_STATISTICS, &stats, &length) == 0)
    drops += stats.tp_drops;
}

// Why the socket woke with nothing to read, if it failed.
std::string socketFailure(int fd) {
  int err = 0;
  socklen_t length = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) == 0 && err != 0)
    return SocketErrorMessage(err, "recvfrom");
  return {};
}

} // namespace

int StreamPacketSocket(int control, const THelperMessage &request) {
  // A snap length outside 1..kMostSnapLength is refused with EINVAL, as the socket option itself
  // would be.
  if (request.SnapLen <= 0 || request.SnapLen > int32_t(kMostSnapLength))
    return ReplyFailed(control, EINVAL, "setsockopt");
  const uint32_t snapLength = uint32_t(request.SnapLen);
  char name[IF_NAMESIZE] = {};
  if (request.IfIndex <= 0 || !if_indextoname(unsigned(request.IfIndex), name))
    return ReplyFailed(control, EADDRNOTAVAIL, "bind");
  if (const std::string why = WhyNotCapturable(name); !why.empty())
    return ReplyFailed(control, 0, "", why);

  if (!KeepOnlyCapabilities({CAP_NET_RAW}))
    return ReplyFailed(control, errno, "capset");
  int err = 0;
  std::string call;
  // Held in a TFd so that every early return below closes the socket.
  TFd socket{OpenPacketSocket(unsigned(request.IfIndex), snapLength, err, call)};
  // Open: nothing from here on needs a right, the filter's name lookups
  // least of all.
  if (!DropAllPrivileges())
    return ReplyFailed(control, errno, "capset");
  if (socket.Fd < 0)
    return ReplyFailed(control, err, call);
  if (const std::string expression = HelperText(request.Text); !expression.empty()) {
    std::string error;
    const auto filter = TCaptureFilter::Compile(DLT_RAW, int32_t(snapLength), expression, error);
    if (!filter)
      return ReplyFailed(control, 0, "", "Capture filter \"" + expression + "\": " + error);
    if (!AttachCaptureFilter(socket.Fd, *filter, err))
      return ReplyFailed(control, err, "setsockopt");
  }
  TPacketRing ring;
  if (!ring.Attach(socket.Fd))
    return ReplyFailed(control, errno, "setsockopt");

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    return ReplyFailed(control, errno, "pipe");
  // Both pipe ends are owned here, so any failed step closes them.
  TFd readEnd{pipeFds[0]};
  TFd writeEnd{pipeFds[1]};
  fcntl(writeEnd.Fd, F_SETPIPE_SZ, kPipeBytes);
  const std::string header = CookedStreamHeader(snapLength);
  if (!WriteAll(writeEnd.Fd, header.data(), header.size()))
    return ReplyFailed(control, errno, "write");
  THelperMessage opened;
  opened.Kind = uint16_t(EHelperMessage::Opened);
  opened.LinkType = int32_t(kLinkTypeLinuxCooked);
  if (!SendHelperMessage(control, opened, readEnd.Fd))
    return 1;
  // The caller got its own copy of the read end; resetting Fd keeps the destructor from closing it
  // a second time.
  close(readEnd.Fd);
  readEnd.Fd = -1;

  std::string out;
  out.reserve(kFlushAt + TPacketRing::kBlockSize);
  const auto append = [&out](std::span<const uint8_t> bytes, uint32_t wireLength,
                             const sockaddr_ll &from, const timespec &stamp) {
    AppendCookedRecord(out, bytes, wireLength, from, stamp);
  };
  // A caller that went away closed the pipe: the write fails, and so ends.
  const auto flush = [&] {
    // An empty batch counts as written, so idle rounds never touch the pipe.
    const bool written = out.empty() || WriteAll(writeEnd.Fd, out.data(), out.size());
    out.clear();
    return written;
  };
  const auto readReady = [&] {
    // Reads one block at a time and flushes as soon as the batch reaches kFlushAt. It returns
    // false only when a write to the pipe fails.
    while (ring.ReadBlocks(1, append) > 0)
      if (out.size() >= kFlushAt && !flush())
        return false;
    return true;
  };

  uint64_t drops = 0;
  uint64_t dropsSaid = 0;
  auto lastStats = std::chrono::steady_clock::now();
  bool stopAsked = false;
  std::string endText;
  for (;;) {
    // The time-out lets drop counts be checked even when no traffic arrives.
    pollfd wait[2] = {{socket.Fd, POLLIN, 0}, {control, POLLIN, 0}};
    if (poll(wait, 2, kStatsIntervalMs) < 0 && errno != EINTR)
      return 1;
    if (wait[1].revents != 0) {
      // With a zero time-out, TimedOut means no whole message was waiting, and the loop goes on.
      const THelperReceived word = ReceiveHelperMessage(control, 0);
      if (word.Fd >= 0)
        close(word.Fd);
      if (word.Result == EHelperReceive::Message &&
          HelperMessageKind(word.Message) == EHelperMessage::Stop)
        stopAsked = true;
      else if (word.Result != EHelperReceive::TimedOut)
        return 0; // the caller closed, failed, or spoke nonsense
    }
    // Taken before reading: on a round where a block was ready, an error or hangup on the socket
    // is not yet treated as its end.
    const bool blockWaiting = ring.BlockReady();
    if (!readReady() || !flush())
      return 0;
    if (stopAsked) {
      // The block being filled holds the last packets before the stop: it
      // is handed over when its timer runs out.
      if (ring.WaitForBlock() && (!readReady() || !flush()))
        return 0;
      break;
    }
    // An empty failure text means the socket woke without an error, so capture goes on.
    if (!blockWaiting && (wait[0].revents & (POLLERR | POLLHUP)) != 0) {
      endText = socketFailure(socket.Fd);
      if (!endText.empty())
        break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - lastStats >= std::chrono::milliseconds(kStatsIntervalMs)) {
      lastStats = now;
      addDrops(socket.Fd, drops);
      if (drops != dropsSaid) {
        dropsSaid = drops;
        THelperMessage stats;
        stats.Kind = uint16_t(EHelperMessage::Stats);
        stats.Drops = drops;
        SendHelperMessage(control, stats);
      }
    }
  }
  // The last drop count is taken after the final read, so Ended includes drops up to the stop.
  addDrops(socket.Fd, drops);
  // Closing the helper's write end before Ended lets the caller's reader meet end of file once it
  // has the last records.
  close(writeEnd.Fd);
  writeEnd.Fd = -1;
  THelperMessage ended;
  ended.Kind = uint16_t(EHelperMessage::Ended);
  ended.Drops = drops;
  SetHelperText(ended.Text, endText);
  SendHelperMessage(control, ended);
  return 0;
}
