#pragma once

#include "capture/local_addresses.h"
#include "savefile/captured_frame.h"

#include "base/date_time.h"
#include "capture/packet_ring.h"
#include "capture/packet_socket.h"
#include "packet/fragment_ports.h"
#include "packet/packet_info.h"

#include <QObject>

#include <linux/if_packet.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

class QSocketNotifier;
class TCaptureFilter;
class TCaptureHelper;
class TCookedStreamReader;

// The raw-socket engine: an AF_PACKET socket on `Adapter` (or the interface
// that holds `Addr`), keeping only IPv4 and IPv6 (filtered in the kernel), read on the thread that
// created the monitor through a QSocketNotifier. Unless this process holds
// CAP_NET_RAW itself, the capture helper keeps the socket and streams its
// datagrams over a pipe, which reads the same.
class TMonitorSocket : public QObject, public TPacketSource {
  Q_OBJECT
public:
  // The receive buffer; longer datagrams are counted at their true length
  // and their payload is taken from these bytes only.
  static constexpr int32_t kBufferSize = int32_t(kRawSnapLength);

  explicit TMonitorSocket(QObject *owner = nullptr);
  ~TMonitorSocket() override;

  std::string Adapter;             // the interface's name; empty: the one that holds Addr
  std::string Addr;                // local IPv4 address, dotted; may be empty with Adapter
  std::string AddrMask;            // subnet mask for IgnoreLAN; empty means none
  std::vector<std::string> Addrs6; // the adapter's IPv6 addresses, "address/prefix length"
  bool IgnoreData = false;
  // Leave the payload's copy to the receiver: the record then points at the
  // bytes in the engine's buffer (PayloadBytes) for the delivery only.
  bool DeferPayloadCopy = false;
  bool IgnoreLAN = false;
  TPacketEvent OnPacketEvent;
  // A libpcap filter expression the kernel runs on the socket (over the IP
  // header: raw IP records); StartCapture throws with libpcap's error text
  // for one it cannot compile.
  std::string CaptureFilter;
  // Every datagram kept, as a raw IP record (kLinkTypeRaw), before it is
  // decoded; set before StartCapture.
  TFrameEvent OnFrame;
  // Called around each batch of datagrams one read notification delivers
  // (on the thread that made the engine; a batch never waits for more): a
  // receiver may take once per batch what it would take for every packet.
  // Either may be empty.
  std::function<void()> OnBatchBegin;
  std::function<void()> OnBatchEnd;

  int64_t TotRecvBytes() const { return totRecvBytes_; }
  int64_t TotSendBytes() const { return totSendBytes_; }
  int32_t TotRecvPackets() const { return totRecvPackets_; }
  int32_t TotSendPackets() const { return totSendPackets_; }
  // Packets the kernel dropped because the engine did not keep up.
  int64_t KernelDrops() const { return kernelDrops_; }
  bool IsOpen() const { return fd_ >= 0 || stream_ != nullptr; }
  // Why the capture ended by itself (the socket failed: the interface went
  // away); empty otherwise.
  const std::string &LastError() const { return lastError_; }

  // Opens the socket on `Addr`. Throws ECaptureError naming the failing call
  // and errno; the caller then calls StopCapture.
  void StartCapture();
  // Reads what the socket still holds, then closes it; the counters keep
  // their values until the next start. Called by a receiver during a read,
  // it closes at once.
  void StopCapture();
  // One read notification: reads the datagrams waiting on the socket.
  void ReadDatagram();

  // What one received datagram goes through: `bytes` are the bytes received
  // (at most kBufferSize), `trueLength` its length as the kernel reported it,
  // `outgoing` whether it left this host (the packet socket says so); without
  // it, a datagram from this host's address counts as sent, as on loopback.
  // Public so tests can feed datagrams without a socket.
  void HandleDatagram(std::span<const uint8_t> bytes, size_t trueLength,
                      std::optional<bool> outgoing = std::nullopt);
  // The start-time state HandleDatagram relies on (LocalAddr, LanMask,
  // counters); StartCapture calls it before opening the socket.
  void PrepareCapture();

signals:
  // Emitted (queued) when the socket failed and the capture ended by itself;
  // LastError says why.
  void CaptureEnded();

private:
  // Opens the socket in this process, which holds the right.
  void openSocket(unsigned ifIndex, const TCaptureFilter *filter);
  // Has the capture helper open it and stream what it reads.
  void openThroughHelper(unsigned ifIndex);
  void watch(int fd);
  // How much of each datagram the socket keeps.
  uint32_t snapLength() const;
  void endWithError(const std::string &text);
  // One datagram as the socket or the ring delivered it, before the checks
  // of which ones count.
  void takeDatagram(std::span<const uint8_t> bytes, size_t trueLength, const sockaddr_ll &from,
                    const timespec &stamp);
  void handleDatagram(std::span<const uint8_t> bytes, size_t trueLength,
                      std::optional<bool> outgoing, TDateTime at);
  int readRing();
  // Reads what the socket holds, a bounded number of batches.
  void drainQueued();
  int readSocket();
  int readStream();
  // The helper's stream ended: by a stop, or with the helper's reason.
  void streamEnded();
  // Asks the helper to stop and reads what it still hands on.
  void drainStream();
  // Lets the helper and its stream go; inside a read, once the read returned.
  void releaseStream();
  void addKernelDrops();
  // Reads the datagrams waiting, at most a batch; returns how many were read.
  int readQueued();

  int fd_ = -1;
  std::unique_ptr<TCaptureHelper> helper_;
  std::unique_ptr<TCookedStreamReader> stream_;
  bool releaseAfterRead_ = false;
  std::string lastError_;
  TPacketRing ring_;
  int64_t kernelDrops_ = 0;
  // Days to add to a UTC stamp for local time, read at each start.
  double timeZoneOffset_ = 0;
  TFragmentPorts fragments_;
  bool reading_ = false;
  bool stopping_ = false;
  std::unique_ptr<QSocketNotifier> notifier_;
  TLocalAddresses local_;
  int64_t totRecvBytes_ = 0;
  int64_t totSendBytes_ = 0;
  int32_t totRecvPackets_ = 0;
  int32_t totSendPackets_ = 0;
};
