#pragma once

#include "capture/capture_filter.h"
#include "capture/local_addresses.h"
#include "savefile/captured_frame.h"

#include "capture/capture_helper.h"
#include "capture/frame_batch_queue.h"
#include "capture/pcap_binding.h"
#include "packet/fragment_ports.h"
#include "packet/packet_info.h"

#include <QObject>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QSocketNotifier;

// The packet-driver engine over libpcap: whole frames, promiscuous mode,
// non-IP frames kept or dropped, read on a capture thread of its own. Without
// capture rights of its own it reads the adapter through the capture helper,
// which streams the records as libpcap would write them to a file. It
// never throws: failures leave Connected() false and LastError() set.
class TMonitorPcap : public QObject, public TPacketSource {
  Q_OBJECT
public:
  explicit TMonitorPcap(QObject *owner = nullptr); // queries the library and the adapters
  ~TMonitorPcap() override;                        // stops a running capture

  const std::vector<std::string> &AdapterNameList() const { return adapterNames_; }
  const std::vector<std::string> &AdapterDescList() const { return adapterDescs_; }
  const std::string &DriverVersion() const { return driverVersion_; }
  const std::string &PacketVersion() const { return packetVersion_; }
  bool Connected() const { return connected_.load(std::memory_order_acquire); }
  const std::string &LastError() const { return lastError_; }

  std::string MonAdapter; // adapter to capture on; the first one after construction
  std::string Addr;
  std::string AddrMask;
  std::vector<std::string> Addrs6; // the adapter's IPv6 addresses, "address/prefix length"
  bool IgnoreData = false;
  // Leave the payload's copy to the receiver: the record then points at the
  // bytes in the engine's buffer (PayloadBytes) for the delivery only.
  bool DeferPayloadCopy = false;
  bool IgnoreLAN = false;
  bool IgnoreNonIP = false;
  bool Promiscuous = false;
  // When not empty, StartCapture reads this pcap or pcapng file instead of
  // MonAdapter, as fast as the receiver takes the records, and the capture
  // ends by itself at the end of the file (CaptureEnded, LastError empty).
  std::string CaptureFile;
  // A file has no adapter: frames from this hardware address count as sent
  // (all zero: the address a pcapng file's interface description gives, or
  // none).
  std::array<uint8_t, 6> FileMac{};
  TPacketEvent OnPacketEvent; // called on the capture thread
  // A libpcap filter expression; records it does not keep are neither
  // counted nor recorded. StartCapture fails with libpcap's error text for
  // one it cannot compile.
  std::string CaptureFilter;
  // Every record libpcap hands over, before it is decoded or left out
  // (directed mode, non-IP frames); on the capture thread.
  TFrameEvent OnFrame;
  // The link type of the records (libpcap's DLT_, the same numbers as the
  // file formats' for the links the engine reads), once StartCapture opened
  // the adapter or file.
  int LinkType() const { return linkType_; }
  // Whether the capture StartCapture began knows this host's hardware
  // address: Ethernet frames from it count as sent, none otherwise.
  bool KnowsAdapterMac() const { return haveMac_; }
  // Called on the capture thread around each slice of records read from a
  // file (never around a live read, which may wait): a receiver may take
  // once per slice what it would take for every packet. Either may be empty.
  std::function<void()> OnFileSliceBegin;
  std::function<void()> OnFileSliceEnd;
  // A head start for the receiver of a file's packets. PacketHint runs on the
  // thread that decodes the file, for each record just decoded, while its
  // bytes are still in the cache (so it may read only what no other thread
  // changes), and returns the record's hint; HintsWanted, asked there before
  // each batch of records, may turn them off for the batch. A nonzero hint
  // reaches OnPacketHint, within a slice, a few records before its packet
  // reaches OnPacketEvent. A hint may be skipped (live captures give none),
  // and a stop may keep its packet from coming. PacketHint and OnPacketHint
  // must both be set for any to run; HintsWanted may be empty.
  std::function<bool()> HintsWanted;
  std::function<uint32_t(const TDecodedFrame &)> PacketHint;
  std::function<void(uint32_t)> OnPacketHint;

  // Written by the capture thread; safe to read from any thread.
  int64_t TotRecvBytes() const { return totRecvBytes_.load(std::memory_order_relaxed); }
  int64_t TotSendBytes() const { return totSendBytes_.load(std::memory_order_relaxed); }
  int32_t TotRecvPackets() const { return totRecvPackets_.load(std::memory_order_relaxed); }
  int32_t TotSendPackets() const { return totSendPackets_.load(std::memory_order_relaxed); }
  // Packets the kernel dropped because the capture did not keep up.
  int64_t KernelDrops() const { return kernelDrops_.load(std::memory_order_relaxed); }

  // Bytes of CaptureFile read so far and its size (0 and 0 for an adapter).
  int64_t FileBytesRead() const { return fileBytesRead_.load(std::memory_order_relaxed); }
  int64_t FileSize() const { return fileSize_; }

  bool GetAdapters();
  int32_t GetAdapterAddresses(const std::string &adapter, std::vector<std::string> &addresses,
                              std::vector<std::string> &masks,
                              std::vector<std::string> &broadcasts);
  void StartCapture();
  // Ends the capture thread and closes the adapter. A live capture first
  // reads for one read time-out more, so nothing captured before the stop is
  // lost; a file stops at once. Harmless while idle.
  void StopCapture();
  // Asks the capture thread to end after the record it is handling; the
  // receiver may call it on the capture thread. The end arrives as
  // CaptureEnded, and no further record is decoded or counted.
  void RequestStop();

  // The decoder state a capture sets up before its thread starts: link type,
  // the adapter's hardware address, LanMask from AddrMask, the time-zone
  // offset, and zeroed counters. Public so tests and benchmarks can feed
  // records without an adapter.
  void PrepareDecoder(int linkType, const std::array<uint8_t, 6> &adapterMac);
  // What the capture thread runs for each record of a read.
  void HandleFrame(const pcap_pkthdr &header, const uint8_t *frame);

signals:
  // Emitted on the owner's thread after the capture thread ended by itself
  // (an exception in the receiver, or a read failure that cannot recover).
  void CaptureEnded();

private:
  void onThreadEnded();
  void setAdapterMac(const std::array<uint8_t, 6> &mac);
  void threadBody();
  void readFile(TPcapHandle &handle);
  // A file the project's reader takes: its records are decoded on a thread
  // of their own, a few batches ahead of their delivery.
  void readFileAhead(TPcapHandle &handle);
  // Decodes a record the capture filter kept into `info`.
  EFrameUse decodeFrame(const pcap_pkthdr &header, const uint8_t *frame, TPacketInfo &info);
  // Records the frame, counts it and hands it on, as its decoding said.
  void deliverDecoded(const pcap_pkthdr &header, const uint8_t *frame, EFrameUse use,
                      const TPacketInfo &info);
  // The adapter opened by the capture helper, read as a stream of records.
  std::unique_ptr<TPcapHandle> openThroughHelper(int32_t snapLen,
                                                 TCaptureHelper::TAdapterStream &stream);
  // Closes the adapter or stream and ends the helper, if any.
  void releaseCapture();
  // Waits up to `timeoutMs` for the capture thread's end notice.
  bool waitForThreadEnd(int timeoutMs);
  void readAdapter(TPcapHandle &handle);

  std::vector<std::string> adapterNames_;
  std::vector<std::string> adapterDescs_;
  std::string driverVersion_;
  std::string packetVersion_;
  std::string lastError_;
  std::atomic<bool> connected_{false};
  std::unique_ptr<TPcapHandle> handle_;
  std::thread thread_;
  std::atomic<bool> terminate_{false};
  std::atomic<bool> stopAsked_{false}; // the owner or the receiver ended the capture
  // Set while the adapter is read through the capture helper (this process
  // holds no capture right).
  std::unique_ptr<TCaptureHelper> helper_;
  int endedFd_ = -1; // eventfd the thread signals when its body returns
  std::unique_ptr<QSocketNotifier> endedNotifier_;

  int linkType_ = 0;
  std::unique_ptr<TCaptureFilter> filter_;
  std::array<uint8_t, 6> adapterMac_{};
  bool haveMac_ = false;
  TLocalAddresses local_; // the direction on links without hardware addresses; IgnoreLAN
  TFragmentPorts fragments_;
  double timeZoneOffset_ = 0;
  // Written for every record by the thread that delivers, while a file's
  // decoding thread reads the members above for every record: a line of
  // their own keeps each write from taking the line from the other
  // processor (a third of a file's time, depending on where the object lay).
  alignas(64) std::atomic<int64_t> totRecvBytes_{0};
  std::atomic<int64_t> totSendBytes_{0};
  std::atomic<int32_t> totRecvPackets_{0};
  std::atomic<int32_t> totSendPackets_{0};
  std::atomic<int64_t> fileBytesRead_{0};
  std::atomic<int64_t> kernelDrops_{0};
  int64_t fileSize_ = 0;
};
