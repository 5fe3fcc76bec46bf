#include "capture/monitor_socket.h"
#include "base/on_exit.h"

#include "base/text_trim.h"
#include "base/wait_readable.h"
#include "capture/capture_error.h"
#include "capture/capture_filter.h"
#include "capture/capture_helper.h"
#include "capture/capture_rights.h"
#include "capture/cooked_stream.h"
#include "capture/interface_lookup.h"
#include "capture/pcap_binding.h"
#include "capture/snap_lengths.h"
#include "packet/datagram_decoder.h"
#include "packet/packet_clock.h"
#include "packet/text_format.h"

#include <QSocketNotifier>

#include <net/if.h>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace {

// The notifier is level-triggered: stopping after this many datagrams lets
// the event loop paint and take input under a flood; the rest is read on the
// next notification.
constexpr int kMaxDatagramsPerNotification = 256;
constexpr int kMaxBlocksPerNotification = 4;
constexpr int kMostDrainBatches = 64;
// As much of the helper's stream as the ring's blocks above would hold.
constexpr size_t kMostStreamBytesPerNotification =
    size_t(kMaxBlocksPerNotification) * TPacketRing::kBlockSize;
static_assert(kMostStreamBytesPerNotification == size_t(1) << 20);
// The helper hands on its ring's last block a few milliseconds after a
// stop; past this it is not waited for.
constexpr auto kStreamEndWait = std::chrono::milliseconds(2000);
constexpr int kHelperWordWaitMs = 1000;

} // namespace

TMonitorSocket::TMonitorSocket(QObject *owner) : QObject(owner) {}

TMonitorSocket::~TMonitorSocket() {
  StopCapture();
}

void TMonitorSocket::PrepareCapture() {
  AddrMask = std::string(TrimControl(AddrMask));
  local_.Set(Addr, AddrMask, Addrs6);
  totRecvBytes_ = 0;
  totSendBytes_ = 0;
  totRecvPackets_ = 0;
  totSendPackets_ = 0;
  lastError_.clear();
  fragments_.Clear();
  kernelDrops_ = 0;
  timeZoneOffset_ = -GetTimeZoneBias() / 1440.0;
}

void TMonitorSocket::StartCapture() {
  StopCapture();
  PrepareCapture();
  ResetPacketClock();

  const unsigned ifIndex =
      Adapter.empty() ? InterfaceIndexOfAddress(local_.Ipv4()) : if_nametoindex(Adapter.c_str());
  if (ifIndex == 0)
    ThrowSocketError(EADDRNOTAVAIL, "bind");

  // The expression is checked here first, so a bad one is refused before
  // anything is opened.
  std::unique_ptr<TCaptureFilter> filter;
  if (!CaptureFilter.empty()) {
    std::string error;
    filter = TCaptureFilter::Compile(DLT_RAW, int32_t(snapLength()), CaptureFilter, error);
    if (!filter)
      throw ECaptureError("Capture filter \"" + CaptureFilter + "\": " + error);
  }
  if (ProcessHasCaptureRights())
    openSocket(ifIndex, filter.get());
  else
    openThroughHelper(ifIndex);
}

void TMonitorSocket::openSocket(unsigned ifIndex, const TCaptureFilter *filter) {
  int err = 0;
  std::string call;
  fd_ = OpenPacketSocket(ifIndex, snapLength(), err, call);
  if (fd_ < 0)
    ThrowSocketError(err, call);
  if (filter && !AttachCaptureFilter(fd_, *filter, err)) {
    close(fd_);
    fd_ = -1;
    ThrowSocketError(err, "setsockopt");
  }
  // The ring needs no right; where the kernel refuses it, datagrams are
  // received one by one.
  ring_.Attach(fd_);
  watch(fd_);
}

void TMonitorSocket::openThroughHelper(unsigned ifIndex) {
  helper_ = TCaptureHelper::Start();
  try {
    stream_ = std::make_unique<TCookedStreamReader>(
        helper_->OpenPacketStream(ifIndex, snapLength(), CaptureFilter));
  } catch (...) {
    helper_.reset();
    throw;
  }
  watch(stream_->Fd());
}

uint32_t TMonitorSocket::snapLength() const {
  if (OnFrame)
    return kWholeFrameSnapLength;
  return IgnoreData ? kHeadersSnapLength : kRawSnapLength;
}

void TMonitorSocket::watch(int fd) {
  notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &TMonitorSocket::ReadDatagram);
}

void TMonitorSocket::StopCapture() {
  stopping_ = true;
  struct StopEnd {
    bool &stopping;
    ~StopEnd() { stopping = false; }
  } stopEnd{stopping_};
  // What the socket already holds was captured before the stop: it counts.
  // A receiver that stops the capture from inside a read wants no more.
  // The receive buffer holds a few thousand datagrams at most, so a bounded
  // number of batches empties it even while a flood goes on.
  if (stream_ && !reading_)
    drainStream();
  if (fd_ >= 0 && !reading_) {
    drainQueued();
    // The ring hands the partly filled block over when its timer runs out:
    // the last packets captured before the stop are in it.
    if (fd_ >= 0 && ring_.WaitForBlock())
      drainQueued();
  }
  ring_.Detach();
  // The notifier goes before the descriptor it watches. Deleting it from
  // within its own activation (a receiver that stops the capture) is safe:
  // the notifier guards its emission against that.
  if (notifier_) {
    notifier_->setEnabled(false);
    notifier_.reset();
  }
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  releaseStream();
}

void TMonitorSocket::drainStream() {
  helper_->RequestStop();
  const auto deadline = std::chrono::steady_clock::now() + kStreamEndWait;
  while (stream_ && !stream_->Ended()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || WaitReadable(stream_->Fd(), int(left.count())) <= 0)
      break;
    readQueued();
  }
  // The helper's last word carries the final drop count.
  if (helper_) {
    helper_->EndReason(kHelperWordWaitMs);
    kernelDrops_ = int64_t(helper_->KernelDrops());
  }
}

void TMonitorSocket::releaseStream() {
  if (!stream_ && !helper_)
    return;
  // Inside a read the reader is still at work: it stops at this record and
  // goes once the read returned.
  if (reading_) {
    if (stream_)
      stream_->Break();
    releaseAfterRead_ = true;
    return;
  }
  // The read end goes first: a helper still writing then ends.
  stream_.reset();
  helper_.reset();
  releaseAfterRead_ = false;
}

void TMonitorSocket::drainQueued() {
  for (int batch = 0; batch < kMostDrainBatches && fd_ >= 0 && readQueued() > 0; ++batch) {
  }
}

void TMonitorSocket::ReadDatagram() {
  readQueued();
}

int TMonitorSocket::readQueued() {
  reading_ = true;
  struct ReadEnd {
    bool &reading;
    ~ReadEnd() { reading = false; }
  } readEnd{reading_};
  int read = 0;
  {
    const bool batched = OnBatchBegin && OnBatchEnd;
    if (batched)
      OnBatchBegin();
    const TOnExit batchEnd([&] {
      if (batched)
        OnBatchEnd();
    });
    read = stream_ ? readStream() : ring_.Attached() ? readRing() : readSocket();
  }
  if (fd_ >= 0)
    addKernelDrops();
  if (releaseAfterRead_) {
    reading_ = false;
    releaseStream();
  }
  return read;
}

int TMonitorSocket::readStream() {
  const int records = stream_->Read(
      kMostStreamBytesPerNotification,
      [this](std::span<const uint8_t> bytes, uint32_t wireLength, const sockaddr_ll &from,
             const timespec &stamp) { takeDatagram(bytes, wireLength, from, stamp); });
  if (releaseAfterRead_)
    return records; // a receiver stopped the capture
  helper_->PollStats();
  kernelDrops_ = int64_t(helper_->KernelDrops());
  if (stream_->Ended())
    streamEnded();
  return records;
}

void TMonitorSocket::streamEnded() {
  if (stopping_)
    return; // asked for: StopCapture takes the helper's last word
  std::string reason = stream_->Error();
  if (reason.empty())
    reason = helper_->EndReason(kHelperWordWaitMs);
  kernelDrops_ = int64_t(helper_->KernelDrops());
  if (reason.empty())
    reason = "The capture helper ended the capture";
  endWithError(reason);
}

int TMonitorSocket::readRing() {
  const int blocks = ring_.ReadBlocks(
      kMaxBlocksPerNotification,
      [this](std::span<const uint8_t> bytes, uint32_t wireLength, const sockaddr_ll &from,
             const timespec &stamp) { takeDatagram(bytes, wireLength, from, stamp); });
  if (blocks == 0 && fd_ >= 0) {
    // Nothing to read, yet the socket woke us: it failed (the interface went
    // away or down). The capture ends, as the driver engine's does, instead
    // of waiting on a socket that brings nothing.
    int err = 0;
    socklen_t length = sizeof err;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &length) == 0 && err != 0)
      endWithError(SocketErrorMessage(err, "recvfrom"));
  }
  return blocks;
}

int TMonitorSocket::readSocket() {
  int read = 0;
  uint8_t buffer[kBufferSize];
  for (; read < kMaxDatagramsPerNotification && fd_ >= 0; ++read) {
    sockaddr_ll from{};
    socklen_t fromLen = sizeof from;
    // MSG_TRUNC makes the result the length the kernel kept.
    const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, MSG_TRUNC | MSG_DONTWAIT,
                               reinterpret_cast<sockaddr *>(&from), &fromLen);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      endWithError(SocketErrorMessage(errno, "recvfrom"));
      break;
    }
    if (n <= 0)
      break;
    const size_t present = std::min<size_t>(size_t(n), sizeof buffer);
    timespec stamp{};
    clock_gettime(CLOCK_REALTIME, &stamp);
    takeDatagram({buffer, present}, size_t(n), from, stamp);
  }
  return read;
}

void TMonitorSocket::takeDatagram(std::span<const uint8_t> bytes, size_t trueLength,
                                  const sockaddr_ll &from, const timespec &stamp) {
  if (from.sll_protocol != htons(ETH_P_IP) && from.sll_protocol != htons(ETH_P_IPV6))
    return;
  const bool loopback = from.sll_hatype == ARPHRD_LOOPBACK;
  // Loopback hands every datagram to packet sockets twice, once leaving
  // and once arriving; the arriving copy alone counts it once.
  if (loopback && from.sll_pkttype == PACKET_OUTGOING)
    return;
  // The raw engine is never promiscuous: frames for other hosts that the
  // adapter takes in for someone else's sake are not ours to count.
  if (from.sll_pkttype == PACKET_OTHERHOST)
    return;
  if (OnFrame)
    OnFrame({int64_t(stamp.tv_sec), int32_t(stamp.tv_nsec),
             uint32_t(std::min<size_t>(trueLength, UINT32_MAX)), bytes});
  // The kernel stamped each datagram as it arrived: dearer clock reads per
  // packet would only make the time later.
  handleDatagram(bytes, trueLength,
                 loopback ? std::nullopt : std::optional<bool>(from.sll_pkttype == PACKET_OUTGOING),
                 DateTimeFromUnix(stamp.tv_sec, stamp.tv_nsec / 1000, timeZoneOffset_));
}

void TMonitorSocket::addKernelDrops() {
  // The kernel's counters start again at every read of them.
  tpacket_stats_v3 stats{};
  socklen_t length = sizeof stats;
  if (getsockopt(fd_, SOL_PACKET, PACKET_STATISTICS, &stats, &length) == 0)
    kernelDrops_ += stats.tp_drops;
}

void TMonitorSocket::endWithError(const std::string &text) {
  const bool ownerStopping = stopping_;
  lastError_ = text;
  StopCapture(); // inside a read: closes at once
  // Told after the read returned, as the driver engine tells its end; a
  // stop the owner is making needs no telling.
  if (!ownerStopping)
    QMetaObject::invokeMethod(this, &TMonitorSocket::CaptureEnded, Qt::QueuedConnection);
}

void TMonitorSocket::HandleDatagram(std::span<const uint8_t> bytes, size_t trueLength,
                                    std::optional<bool> outgoing) {
  handleDatagram(bytes, trueLength, outgoing, PacketClockNow());
}

void TMonitorSocket::handleDatagram(std::span<const uint8_t> bytes, size_t trueLength,
                                    std::optional<bool> outgoing, TDateTime at) {
  if (bytes.size() > size_t(kBufferSize))
    bytes = bytes.first(size_t(kBufferSize));
  TPacketInfo info;
  info.FrameLen = int32_t(std::min<size_t>(trueLength, size_t(INT32_MAX - kEthernetHeaderLen))) +
                  kEthernetHeaderLen;
  // The kernel keeps IPv4 and IPv6 only; the header's version tells which.
  info.EtherType = !bytes.empty() && bytes[0] >> 4 == 6 ? kEtherTypeIPv6 : kEtherTypeIPv4;
  DecodeAddresses(info, bytes);
  // The socket tells which datagrams left, whatever address they left from;
  // on loopback only the source can: one from this address to itself is sent.
  info.IsSend = outgoing ? *outgoing : local_.SentFromHere(info);
  info.CaptureTime = at;

  if (IgnoreLAN && local_.WithinLan(info))
    return;

  if (info.IsSend) {
    totSendBytes_ += info.FrameLen;
    ++totSendPackets_;
  } else {
    totRecvBytes_ += info.FrameLen;
    ++totRecvPackets_;
  }

  if (!OnPacketEvent)
    return;
  DecodeTransport(info, bytes, kBufferSize, IgnoreData, &fragments_, !DeferPayloadCopy);
  OnPacketEvent(*this, info);
}
