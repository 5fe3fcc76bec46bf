#include "capture/monitor_pcap.h"

#include "base/byte_reader.h"
#include "base/date_time.h"
#include "base/on_exit.h"
#include "base/text_trim.h"
#include "base/wait_readable.h"
#include "capture/capture_error.h"
#include "capture/capture_helper.h"
#include "capture/capture_rights.h"
#include "capture/link_layers.h"
#include "capture/pcap_live_read.h"
#include "capture/snap_lengths.h"
#include "packet/datagram_decoder.h"
#include "packet/text_format.h"
#include "savefile/pcap_file_reader.h"
#include "savefile/pcapng_interface.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

namespace {

constexpr int32_t kSnapLenHeadersOnly = int32_t(kHeadersSnapLength);
constexpr int32_t kSnapLenWithData = int32_t(kShownSnapLength);
constexpr int32_t kFileRecordsPerRead = 4096;
// Batches of decoded records a file's decoding may run ahead of their
// delivery: enough to ride out a pause of either side, few enough to stay in
// the processors' caches.
constexpr size_t kFileBatchesAhead = 4;
// How many records before its packet a hint is handed on: counting a few
// packets takes about as long as a fetch from memory.
constexpr size_t kPacketsAhead = 8;
// The helper drains for one buffer time-out after a stop; past this it is
// taken to hang and is ended, which ends its stream.
constexpr int kHelperStopTimeoutMs = 2000;
constexpr int kHelperEndReasonTimeoutMs = 1000;

// Linux cooked capture headers (pcap-linktype(7): LINUX_SLL, LINUX_SLL2).
constexpr size_t kSllHeaderLen = 16;
constexpr size_t kSllPacketType = 0;
constexpr size_t kSllAddressLen = 4;
constexpr size_t kSllAddress = 6;
constexpr size_t kSllProtocol = 14;
constexpr size_t kSll2HeaderLen = 20;
constexpr size_t kSll2Protocol = 0;
constexpr size_t kSll2PacketType = 10;
constexpr size_t kSll2AddressLen = 11;
constexpr size_t kSll2Address = 12;
constexpr uint16_t kPacketOutgoing = 4; // PACKET_OUTGOING of <linux/if_packet.h>

// Ethernet offsets (IEEE 802.3 clause 3.2).
constexpr size_t kEtherDestination = 0;
constexpr size_t kEtherSource = 6;
constexpr size_t kEtherType = 12;
constexpr size_t kEtherHeaderLen = 14;

// The NULL and LOOP headers: the address family, 4 bytes (host byte order
// of the capturing machine for NULL, network order for LOOP).
constexpr size_t kNullHeaderLen = 4;
constexpr uint32_t kFamilyInet = 2;
// Cooked packet types (<linux/if_packet.h>).
constexpr uint16_t kPacketHost = 0;
constexpr int64_t kMicrosecondsPerSecond = 1000000;

#ifndef DLT_IPV4
#define DLT_IPV4 228
#endif
#ifndef DLT_IPV6
#define DLT_IPV6 229
#endif

bool isSupportedLink(int linkType) {
  switch (linkType) {
  case DLT_EN10MB:
  case DLT_LINUX_SLL:
  case DLT_LINUX_SLL2:
  case DLT_RAW:
  case DLT_IPV4:
  case DLT_IPV6:
  case DLT_NULL:
  case DLT_LOOP:
  case DLT_PPP:
  case DLT_PPP_SERIAL:
  case DLT_PPP_ETHER:
    return true;
  default:
    return false;
  }
}

// Only the capture thread writes the counters, so a plain load and store
// (no locked read-modify-write) is enough; readers on other threads see
// whole values.
template <typename T> void addTo(std::atomic<T> &counter, T amount) {
  counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

// Two loads and compares: std::array's == calls memcmp, which was a tenth of
// a file's decoding.
bool sameMac(const std::array<uint8_t, 6> &a, const std::array<uint8_t, 6> &b) {
  uint32_t a4, b4;
  uint16_t a2, b2;
  std::memcpy(&a4, a.data(), 4);
  std::memcpy(&b4, b.data(), 4);
  std::memcpy(&a2, a.data() + 4, 2);
  std::memcpy(&b2, b.data() + 4, 2);
  return ((a4 ^ b4) | uint32_t(a2 ^ b2)) == 0;
}

// One slice of a file's records between the receiver's OnFileSliceBegin and
// OnFileSliceEnd, when both are set and `wanted`: ended however the slice
// ends, a thrown receiver included.
class TFileSlice {
public:
  TFileSlice(const TMonitorPcap &monitor, bool wanted)
      : monitor_(wanted && monitor.OnFileSliceBegin && monitor.OnFileSliceEnd ? &monitor
                                                                              : nullptr) {
    if (monitor_)
      monitor_->OnFileSliceBegin();
  }
  ~TFileSlice() {
    if (monitor_)
      monitor_->OnFileSliceEnd();
  }
  TFileSlice(const TFileSlice &) = delete;
  TFileSlice &operator=(const TFileSlice &) = delete;

private:
  const TMonitorPcap *monitor_;
};

// A record's microseconds, which a file may give as any 32-bit number,
// kept within their second: a recording never carries them into another.
int64_t microsecondsOf(const timeval &stamp) {
  return std::clamp<int64_t>(stamp.tv_usec, 0, kMicrosecondsPerSecond - 1);
}

void deliverFrame(void *user, const pcap_pkthdr *header, const uint8_t *frame) {
  static_cast<TMonitorPcap *>(user)->HandleFrame(*header, frame);
}

} // namespace

TMonitorPcap::TMonitorPcap(QObject *owner) : QObject(owner) {
  PcapGetDriverVersion(driverVersion_);
  PcapGetPacketVersion(packetVersion_);
  GetAdapters();
  if (!adapterNames_.empty())
    MonAdapter = adapterNames_.front();
  // The capture thread makes no Qt calls: it signals the end of its body
  // through this eventfd, and the notifier runs the handler on our thread.
  endedFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (endedFd_ >= 0) {
    endedNotifier_ = std::make_unique<QSocketNotifier>(endedFd_, QSocketNotifier::Read);
    connect(endedNotifier_.get(), &QSocketNotifier::activated, this, [this] { onThreadEnded(); });
  }
}

TMonitorPcap::~TMonitorPcap() {
  StopCapture();
  endedNotifier_.reset();
  if (endedFd_ >= 0)
    close(endedFd_);
}

bool TMonitorPcap::GetAdapters() {
  adapterNames_.clear();
  adapterDescs_.clear();
  return PcapGetAdapterNames(&adapterNames_, &adapterDescs_, lastError_) > 0;
}

int32_t TMonitorPcap::GetAdapterAddresses(const std::string &adapter,
                                          std::vector<std::string> &addresses,
                                          std::vector<std::string> &masks,
                                          std::vector<std::string> &broadcasts) {
  addresses.clear();
  masks.clear();
  broadcasts.clear();
  std::vector<uint32_t> addressValues, maskValues, broadcastValues;
  const int count =
      PcapGetIPAddresses(adapter, addressValues, maskValues, broadcastValues, lastError_);
  for (int i = 0; i < count; ++i) {
    addresses.push_back(AddrToText(addressValues[size_t(i)]));
    masks.push_back(AddrToText(maskValues[size_t(i)]));
    broadcasts.push_back(AddrToText(broadcastValues[size_t(i)]));
  }
  return count;
}

void TMonitorPcap::StartCapture() {
  const bool readingFile = !CaptureFile.empty();
  if (!readingFile && (adapterNames_.empty() || MonAdapter.empty())) {
    lastError_ = "No Adaptors Found to Monitor";
    return;
  }
  // A thread that ended by itself but whose handler has not run yet still
  // holds the handle: that counts as running too.
  if (Connected() || handle_ || thread_.joinable()) {
    lastError_ = "PCap Driver Already Running";
    return;
  }
  Addr = std::string(TrimControl(Addr));
  AddrMask = std::string(TrimControl(AddrMask));
  // Counters, LanMask and the time-zone offset are taken before the open;
  // the link type and hardware address follow it.
  PrepareDecoder(DLT_EN10MB, {});
  connected_.store(false, std::memory_order_release);
  fileBytesRead_.store(0, std::memory_order_relaxed);
  fileSize_ = 0;

  const int32_t snapLen = OnFrame      ? int32_t(kWholeFrameSnapLength)
                          : IgnoreData ? kSnapLenHeadersOnly
                                       : kSnapLenWithData;
  std::unique_ptr<TPcapHandle> handle;
  TCaptureHelper::TAdapterStream stream;
  // libpcap hands over only what the adapter's own filter keeps; a file, and
  // a helper's stream (an older helper ignores the filter), are filtered here.
  bool filteredByLibpcap = false;
  if (readingFile)
    handle = PcapOpenFile(CaptureFile, lastError_);
  else if (ProcessHasCaptureRights()) {
    filteredByLibpcap = true;
    handle = PcapOpenAdapter(MonAdapter, snapLen, Promiscuous, lastError_);
    if (std::string error;
        handle && !CaptureFilter.empty() && !PcapSetKernelFilter(*handle, CaptureFilter, error)) {
      lastError_ = "Capture filter \"" + CaptureFilter + "\": " + error;
      PcapCloseAdapter(handle);
    }
  } else
    handle = openThroughHelper(snapLen, stream);
  if (!handle) {
    helper_.reset();
    return;
  }
  if (!isSupportedLink(handle->LinkType)) {
    const std::string name = PcapLinkTypeName(handle->LinkType);
    lastError_ =
        "Unsupported link type " + std::to_string(handle->LinkType) +
        (name.empty() ? "" : " (" + name + ")") +
        (readingFile ? " in file \"" + CaptureFile + "\"" : " on adapter \"" + MonAdapter + "\"");
    PcapCloseAdapter(handle);
    helper_.reset();
    return;
  }
  if (helper_) {
    setAdapterMac(stream.Mac);
    lastError_ = stream.MacError;
  } else if (readingFile) {
    // Without an address given, a pcapng file may name its adapter's.
    setAdapterMac(FileMac != std::array<uint8_t, 6>{}
                      ? FileMac
                      : PcapngFileMac(CaptureFile).value_or(FileMac));
    lastError_.clear();
    std::error_code ignored;
    const auto size = std::filesystem::file_size(CaptureFile, ignored);
    fileSize_ = ignored ? 0 : int64_t(size);
  } else {
    // Without the hardware address every Ethernet frame counts as received;
    // the capture still starts and LastError tells why.
    std::array<uint8_t, 6> mac{};
    PcapGetMacAddress(*handle, lastError_, mac);
    setAdapterMac(mac);
  }
  linkType_ = handle->LinkType;
  filter_.reset();
  if (!CaptureFilter.empty() && !filteredByLibpcap) {
    std::string error;
    filter_ = TCaptureFilter::Compile(*handle, kSnapLenWithData, CaptureFilter, error);
    if (!filter_) {
      lastError_ = "Capture filter \"" + CaptureFilter + "\": " + error;
      PcapCloseAdapter(handle);
      helper_.reset();
      return;
    }
  }
  handle_ = std::move(handle);

  terminate_.store(false, std::memory_order_release);
  stopAsked_.store(false, std::memory_order_release);
  try {
    thread_ = std::thread([this] { threadBody(); });
  } catch (const std::system_error &e) {
    lastError_ = std::string("Cannot start the capture thread: ") + e.what();
    releaseCapture();
    return;
  }
  connected_.store(true, std::memory_order_release);
}

std::unique_ptr<TPcapHandle>
TMonitorPcap::openThroughHelper(int32_t snapLen, TCaptureHelper::TAdapterStream &stream) {
  try {
    helper_ = TCaptureHelper::Start();
    stream = helper_->OpenAdapter(MonAdapter, snapLen, Promiscuous, CaptureFilter);
  } catch (const ECaptureError &e) {
    lastError_ = e.what();
    return nullptr;
  }
  return PcapOpenStream(stream.Fd, MonAdapter, lastError_);
}

void TMonitorPcap::StopCapture() {
  connected_.store(false, std::memory_order_release);
  if (thread_.joinable()) {
    stopAsked_.store(true, std::memory_order_release);
    if (helper_) {
      // The helper reads on for one buffer time-out, then closes its
      // stream; the capture thread reads that to its end. A helper that
      // hangs is ended, which ends the stream too.
      helper_->RequestStop();
      if (!waitForThreadEnd(kHelperStopTimeoutMs))
        helper_->Kill();
    } else {
      // A live capture reads on for one buffer time-out, so the packets
      // captured before the stop are all counted; then the read is woken,
      // as without traffic it would wait on.
      if (CaptureFile.empty())
        std::this_thread::sleep_for(kPcapDrainTime);
      terminate_.store(true, std::memory_order_release);
      if (handle_)
        PcapBreakLoop(*handle_);
    }
    thread_.join();
    // The thread's end notice is ours now: a handler still to come must not
    // mistake it for the end of a later capture.
    if (endedFd_ >= 0) {
      uint64_t ended;
      [[maybe_unused]] const ssize_t n = read(endedFd_, &ended, sizeof ended);
    }
  }
  releaseCapture();
}

void TMonitorPcap::releaseCapture() {
  // The stream's reading end goes first: a helper still writing then ends.
  PcapCloseAdapter(handle_);
  helper_.reset();
}

bool TMonitorPcap::waitForThreadEnd(int timeoutMs) {
  if (endedFd_ < 0)
    return true;
  return WaitReadable(endedFd_, timeoutMs) > 0;
}

void TMonitorPcap::RequestStop() {
  // handle_ and helper_ change only on the owner's thread, and never while
  // the capture thread runs, so the capture thread may read them here.
  stopAsked_.store(true, std::memory_order_release);
  terminate_.store(true, std::memory_order_release);
  if (handle_)
    PcapBreakLoop(*handle_);
  if (helper_)
    helper_->RequestStop();
}

void TMonitorPcap::threadBody() {
  TPcapHandle *handle = handle_.get();
  if (handle) {
    try {
      if (!CaptureFile.empty()) {
        readFile(*handle);
      } else if (helper_) {
        readFile(*handle);
        // The stream ended: asked for, or the helper says why it ended.
        // Waited for only when the stream ended on its own or on the owner's
        // stop (the helper's last word carries the final drop count).
        if (!terminate_.load(std::memory_order_acquire)) {
          const std::string reason = helper_->EndReason(kHelperEndReasonTimeoutMs);
          kernelDrops_.store(int64_t(helper_->KernelDrops()), std::memory_order_relaxed);
          if (handle->ErrorText.empty() && !stopAsked_.load(std::memory_order_acquire))
            handle->ErrorText = reason;
        }
      } else {
        readAdapter(*handle);
      }
    } catch (const std::exception &e) {
      // Thrown by the receiver; the binding broke the read off and rethrew it.
      handle->ErrorText = e.what();
    } catch (...) {
      handle->ErrorText = "Unknown exception in the packet receiver";
    }
  }
  if (endedFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(endedFd_, &one, sizeof one);
  }
}

void TMonitorPcap::readAdapter(TPcapHandle &handle) {
  PcapReadLive(handle, deliverFrame, this, [this, &handle] {
    uint64_t drops = 0;
    if (PcapKernelDrops(handle, drops))
      kernelDrops_.store(int64_t(drops), std::memory_order_relaxed);
    return terminate_.load(std::memory_order_acquire);
  });
}

void TMonitorPcap::readFile(TPcapHandle &handle) {
  if (handle.FileReader) {
    readFileAhead(handle);
    return;
  }
  // Reads in slices so the progress stays current; 0 records means the end
  // of the file or of the helper's stream (or a stop, which breaks the loop).
  while (!terminate_.load(std::memory_order_acquire)) {
    const TFileSlice slice(*this, !helper_); // a stream may wait: no slices
    const int records = PcapReadPackets(handle, kFileRecordsPerRead, deliverFrame, this);
    if (helper_) {
      helper_->PollStats();
      kernelDrops_.store(int64_t(helper_->KernelDrops()), std::memory_order_relaxed);
    }
    const int64_t offset = PcapFileOffset(handle);
    if (offset >= 0)
      fileBytesRead_.store(offset, std::memory_order_relaxed);
    if (records <= 0)
      break; // a damaged file ends the reading: ErrorText says why
  }
}

void TMonitorPcap::readFileAhead(TPcapHandle &handle) {
  TPcapFileReader &reader = *handle.FileReader;
  TFrameBatchQueue queue(kFileBatchesAhead);
  std::exception_ptr decodeFailure;
  std::thread decoder([&] {
    try {
      const TOnExit ended([&] {
        reader.OnBlockSpent = nullptr;
        queue.Finish();
      });
      TFrameBatch batch = queue.TakeEmpty();
      bool taken = true; // the delivering side still takes batches
      const bool hints = OnPacketHint && PacketHint;
      struct TDecodeTarget {
        TMonitorPcap *Monitor;
        TFrameBatch *Batch;
        const std::function<uint32_t(const TDecodedFrame &)> *Hint; // null: none for this batch
      } target{this, &batch, nullptr};
      const auto wantHints = [&] {
        target.Hint = hints && (!HintsWanted || HintsWanted()) ? &PacketHint : nullptr;
      };
      wantHints();
      const auto handOn = [&] {
        batch.Offset = reader.Offset();
        taken = queue.Push(std::move(batch));
        batch = queue.TakeEmpty();
        wantHints();
      };
      // A buffer whose records were all decoded goes with the last batch
      // that points into it, and comes back once that batch was delivered.
      reader.OnBlockSpent = [&](TBlockBuffer &spent) {
        batch.SpentBlock.swap(spent);
        handOn();
        spent = queue.TakeSpentBlock();
        if (!taken)
          reader.Break();
      };
      const TPcapCallback decode = [](void *user, const pcap_pkthdr *header, const uint8_t *frame) {
        const TDecodeTarget &target = *static_cast<const TDecodeTarget *>(user);
        TMonitorPcap *monitor = target.Monitor;
        TFrameBatch *into = target.Batch;
        if (monitor->filter_ && !monitor->filter_->Keeps(*header, frame))
          return;
        // Copied from a blank rather than built: GCC clears a new one with
        // `rep stos`, whose start-up cost was a tenth of the decoding.
        static const TDecodedFrame kBlank{};
        TDecodedFrame &decoded = into->Frames.emplace_back(kBlank);
        decoded.Header = *header;
        decoded.Frame = frame;
        decoded.Use = monitor->decodeFrame(*header, frame, decoded.Info);
        if (target.Hint)
          into->Hints.push_back((*target.Hint)(decoded));
      };
      while (taken && !terminate_.load(std::memory_order_acquire)) {
        const int records = PcapReadPackets(handle, kFileRecordsPerRead, decode, &target);
        handOn();
        if (records <= 0)
          break; // a damaged file ends the reading: ErrorText says why
      }
    } catch (...) {
      decodeFailure = std::current_exception();
    }
  });
  {
    const TOnExit stopDecoding([&] {
      queue.Quit();
      reader.Break();
      decoder.join();
    });
    TFrameBatch batch;
    // Waiting for the decoding, this thread reads the file ahead instead.
    const std::function<bool()> readAhead = [&reader] { return reader.ReadAheadOnce(); };
    while (!terminate_.load(std::memory_order_acquire) && queue.Pop(batch, readAhead)) {
      {
        const TFileSlice slice(*this, true);
        const std::vector<TDecodedFrame> &frames = batch.Frames;
        for (size_t i = 0; i < frames.size(); ++i) {
          // A stop ends the delivery before the next record, as a read's would.
          if (terminate_.load(std::memory_order_relaxed))
            break;
          if (i + kPacketsAhead < batch.Hints.size() && batch.Hints[i + kPacketsAhead] != 0)
            OnPacketHint(batch.Hints[i + kPacketsAhead]);
          const TDecodedFrame &decoded = frames[i];
          deliverDecoded(decoded.Header, decoded.Frame, decoded.Use, decoded.Info);
        }
      }
      fileBytesRead_.store(batch.Offset, std::memory_order_relaxed);
      queue.GiveBack(std::move(batch));
    }
  }
  if (decodeFailure)
    std::rethrow_exception(decodeFailure);
}

void TMonitorPcap::onThreadEnded() {
  uint64_t ended;
  if (read(endedFd_, &ended, sizeof ended) != ssize_t(sizeof ended))
    return; // StopCapture already joined the thread and took the notice
  if (!thread_.joinable())
    return;
  thread_.join();
  // The thread wrote ErrorText before it ended (joined above): why it stopped.
  // For a file an empty ErrorText means it was read to its end.
  if (handle_ && (!handle_->ErrorText.empty() || !CaptureFile.empty()))
    lastError_ = handle_->ErrorText;
  releaseCapture();
  connected_.store(false, std::memory_order_release);
  emit CaptureEnded();
}

void TMonitorPcap::PrepareDecoder(int linkType, const std::array<uint8_t, 6> &adapterMac) {
  linkType_ = linkType;
  setAdapterMac(adapterMac);
  local_.Set(Addr, AddrMask, Addrs6);
  fragments_.Clear();
  timeZoneOffset_ = -GetTimeZoneBias() / 1440.0;
  totRecvBytes_.store(0, std::memory_order_relaxed);
  totSendBytes_.store(0, std::memory_order_relaxed);
  totRecvPackets_.store(0, std::memory_order_relaxed);
  totSendPackets_.store(0, std::memory_order_relaxed);
  kernelDrops_.store(0, std::memory_order_relaxed);
}

void TMonitorPcap::setAdapterMac(const std::array<uint8_t, 6> &mac) {
  adapterMac_ = mac;
  // All zero is no adapter's address: what it would match is not ours.
  haveMac_ = mac != std::array<uint8_t, 6>{};
}

void TMonitorPcap::HandleFrame(const pcap_pkthdr &header, const uint8_t *frame) {
  if (filter_ && !filter_->Keeps(header, frame))
    return;
  TPacketInfo info;
  // A recording captures whole frames; the handlers see what they always saw.
  pcap_pkthdr shown = header;
  shown.caplen = std::min<bpf_u_int32>(header.caplen, kSnapLenWithData);
  const EFrameUse use = decodeFrame(shown, frame, info);
  deliverDecoded(header, frame, use, info);
}

void TMonitorPcap::deliverDecoded(const pcap_pkthdr &header, const uint8_t *frame, EFrameUse use,
                                  const TPacketInfo &info) {
  if (OnFrame)
    OnFrame({int64_t(header.ts.tv_sec), int32_t(microsecondsOf(header.ts) * 1000), header.len,
             std::span<const uint8_t>(frame, frame ? header.caplen : 0)});
  if (use == EFrameUse::Skip)
    return;
  if (info.IsSend) {
    addTo(totSendBytes_, int64_t(info.FrameLen));
    addTo(totSendPackets_, int32_t(1));
  } else {
    addTo(totRecvBytes_, int64_t(info.FrameLen));
    addTo(totRecvPackets_, int32_t(1));
  }
  if (use == EFrameUse::Deliver && OnPacketEvent)
    OnPacketEvent(*this, info);
}

EFrameUse TMonitorPcap::decodeFrame(const pcap_pkthdr &header, const uint8_t *frame,
                                    TPacketInfo &info) {
  // Only the captured bytes exist; every field beyond them reads as 0.
  const ByteReader link(std::span<const uint8_t>(frame, frame ? header.caplen : 0));
  // What the link (and anything between it and IP) carries, and where.
  TLinkPayload payload;
  // Links without hardware addresses tell the direction, if at all, by the
  // source address (known only once the datagram is decoded).
  bool directionByAddress = false;
  // Directed mode keeps what was sent to this adapter and what it sent.
  const bool directed = !Promiscuous && CaptureFile.empty();
  switch (linkType_) {
  case DLT_EN10MB:
    link.copy(kEtherDestination, info.DstMac.data(), info.DstMac.size());
    link.copy(kEtherSource, info.SrcMac.data(), info.SrcMac.size());
    payload = EtherTypePayload(link, link.be16(kEtherType), kEtherHeaderLen);
    // Without the adapter's address (a file read without one) nothing
    // counts as sent, rather than every frame from an all-zero source.
    info.IsSend = haveMac_ && sameMac(info.SrcMac, adapterMac_);
    if (directed && haveMac_ && !info.IsSend && !sameMac(info.DstMac, adapterMac_))
      return EFrameUse::Skip;
    break;
  case DLT_LINUX_SLL:
    // Cooked captures carry the direction: no hardware address to compare.
    payload = EtherTypePayload(link, link.be16(kSllProtocol), kSllHeaderLen);
    if (link.be16(kSllAddressLen) == info.SrcMac.size())
      link.copy(kSllAddress, info.SrcMac.data(), info.SrcMac.size());
    info.IsSend = link.be16(kSllPacketType) == kPacketOutgoing;
    if (directed && !info.IsSend && link.be16(kSllPacketType) != kPacketHost)
      return EFrameUse::Skip;
    break;
  case DLT_LINUX_SLL2:
    payload = EtherTypePayload(link, link.be16(kSll2Protocol), kSll2HeaderLen);
    if (link.u8(kSll2AddressLen) == info.SrcMac.size())
      link.copy(kSll2Address, info.SrcMac.data(), info.SrcMac.size());
    info.IsSend = link.u8(kSll2PacketType) == kPacketOutgoing;
    if (directed && !info.IsSend && link.u8(kSll2PacketType) != kPacketHost)
      return EFrameUse::Skip;
    break;
  case DLT_RAW:
    // tun and WireGuard interfaces: the IP header comes first.
    payload = {EtherTypeOfVersion(link, 0), 0};
    directionByAddress = true;
    break;
  case DLT_IPV4:
  case DLT_IPV6:
    // The link names the version; a header of another is a damaged datagram.
    payload = {linkType_ == DLT_IPV4 ? kEtherTypeIPv4 : kEtherTypeIPv6, 0};
    directionByAddress = true;
    break;
  case DLT_PPP:
  case DLT_PPP_SERIAL:
  case DLT_PPP_ETHER:
    payload = linkType_ == DLT_PPP          ? PppPayload(link, 0)
              : linkType_ == DLT_PPP_SERIAL ? PppHdlcPayload(link)
                                            : PppoePayload(link, 0, 0);
    directionByAddress = true;
    break;
  case DLT_NULL:
  case DLT_LOOP: {
    const uint32_t family = link.be32(0);
    // NULL is in the byte order of the machine that captured: either order.
    const bool inet =
        family == kFamilyInet || (linkType_ == DLT_NULL && family == kFamilyInet << 24);
    payload = {inet ? kEtherTypeIPv4 : EtherTypeOfVersion(link, kNullHeaderLen), kNullHeaderLen};
    directionByAddress = true;
    break;
  }
  default:
    return EFrameUse::Skip;
  }
  info.EtherType = payload.EtherType;
  const size_t linkHeaderLen = payload.Offset;
  // Counted as an Ethernet frame whatever the link header, so every link
  // type (and the raw engine) counts the same bytes for the same traffic.
  const int64_t frameLen = int64_t(header.len) - int64_t(linkHeaderLen) + kEthernetHeaderLen;
  if (frameLen <= 0 || frameLen > INT32_MAX)
    return EFrameUse::Skip;
  info.FrameLen = int32_t(frameLen);
  const std::span<const uint8_t> body = link.tail(linkHeaderLen);

  if (IsIpEtherType(info.EtherType)) {
    DecodeAddresses(info, body);
    if (directionByAddress)
      info.IsSend = local_.SentFromHere(info);
    if (IgnoreLAN && local_.WithinLan(info))
      return EFrameUse::Skip;
  } else if (IgnoreNonIP) {
    return EFrameUse::Skip;
  }
  if (!OnPacketEvent)
    return EFrameUse::Count;

  if (IsIpEtherType(info.EtherType)) {
    // The datagram's payload may lie past the snap length: DecodeTransport
    // copies only from the bytes it is given.
    DecodeTransport(info, body, info.FrameLen - kEthernetHeaderLen, IgnoreData, &fragments_,
                    !DeferPayloadCopy);
  } else {
    info.PayloadLen = info.FrameLen - kEthernetHeaderLen;
    if (info.PayloadLen <= 0)
      return EFrameUse::Count;
    if (!IgnoreData) {
      // A frame cut by the snap length delivers what was captured.
      const size_t copied = std::min(body.size(), size_t(info.PayloadLen));
      info.PayloadLen = int32_t(copied);
      if (copied > 0)
        TakePayloadBytes(info, body.first(copied), !DeferPayloadCopy);
    }
  }
  info.CaptureTime = DateTimeFromUnix(header.ts.tv_sec, microsecondsOf(header.ts), timeZoneOffset_);
  return EFrameUse::Deliver;
}
