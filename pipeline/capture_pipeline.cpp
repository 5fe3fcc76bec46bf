#include "pipeline/capture_pipeline.h"

#include "export/capture_recorder.h"
#include "export/ipfix_exporter.h"
#include "pipeline/data_view_items.h"
#include "pipeline/traffic_rates.h"

#include "capture/interface_lookup.h"

#include "base/on_exit.h"
#include "base/visible_text.h"
#include "capture/capture_error.h"
#include "capture/monitor_pcap.h"
#include "capture/monitor_socket.h"
#include "capture/process_capabilities.h"
#include "capture/snap_lengths.h"
#include "filters/handler_table.h"
#include "filters/plugin_modules.h"
#include "programs/helper_owner_source.h"
#include "programs/program_table.h"
#include "stats/traffic_class.h"

#include <linux/capability.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The pipeline OutputLine writes to: TOutputProc carries no context.
std::atomic<TCapturePipeline *> activePipeline{nullptr};

// Reported drop messages are kept to tell repeats apart; past this many
// distinct ones the rest are only counted.
constexpr size_t kMostReportedDrops = 16;
constexpr std::chrono::milliseconds kQueueWaitSlice{100};

// Set on the capture thread while it holds both locks through a slice of a
// file's records or a batch of live ones.
thread_local bool inSlice = false;

// Both locks in their one order.
class TBothLocks {
public:
  TBothLocks(std::recursive_mutex &stats, std::recursive_mutex &filter)
      : stats_(stats), filter_(filter) {}

private:
  std::lock_guard<std::recursive_mutex> stats_;
  std::lock_guard<std::recursive_mutex> filter_;
};

TFilterPacketV2 filterPacketOf(const TPacketInfo &info) {
  TFilterPacketV2 extended{};
  extended.RecordSize = sizeof extended;
  extended.IpVersion = info.IpVersion;
  std::memcpy(extended.SrcAddr6, info.SrcAddr6.data(), sizeof extended.SrcAddr6);
  std::memcpy(extended.DstAddr6, info.DstAddr6.data(), sizeof extended.DstAddr6);
  TFilterPacket &packet = extended.Packet;
  packet.FrameLen = info.FrameLen;
  packet.EtherType = info.EtherType;
  std::memcpy(packet.SrcMac, info.SrcMac.data(), sizeof packet.SrcMac);
  std::memcpy(packet.DstMac, info.DstMac.data(), sizeof packet.DstMac);
  packet.SrcAddr = info.SrcAddr;
  packet.DstAddr = info.DstAddr;
  packet.SrcPort = info.SrcPort;
  packet.DstPort = info.DstPort;
  packet.IpProto = info.IpProto;
  packet.TcpFlagWord = info.TcpFlagWord;
  packet.IsSend = info.IsSend ? 1 : 0;
  packet.IcmpMsgType = info.IcmpMsgType;
  packet.Headers = info.Headers;
  packet.PayloadLen = info.PayloadLen;
  packet.CaptureTime = info.CaptureTime;
  // Never null; valid while the engine's record lives, which is the call.
  packet.Payload = info.Payload.data();
  return extended;
}

std::vector<std::string> rowTexts(const TAdaptorRows &rows, std::string TAdaptorInfo::*field) {
  std::vector<std::string> texts;
  for (const TAdaptorInfo &row : rows)
    texts.push_back(row.*field);
  return texts;
}

std::string firstOrEmpty(const std::vector<std::string> &texts) {
  return texts.empty() ? std::string() : texts.front();
}

} // namespace

TCapturePipeline::TCapturePipeline(QObject *owner) : QObject(owner) {
  TCapturePipeline *none = nullptr;
  activePipeline.compare_exchange_strong(none, this);
}

TCapturePipeline::~TCapturePipeline() {
  // What the hooks show may already be gone: a pipeline destroyed during a
  // capture stops without showing anything.
  OnRefresh = nullptr;
  OnFlush = nullptr;
  StopCapture();
  TCapturePipeline *self = this;
  activePipeline.compare_exchange_strong(self, nullptr);
  // The engines go before the table their packets feed.
  DriverMonitor.reset();
  RawMonitor.reset();
  Stats.reset();
}

void TCapturePipeline::InitFilterSubsystem(const std::string &executableFolder,
                                           const std::string &settingsFolder) {
  InitFilters(executableFolder, settingsFolder);
  for (int32_t i = 0; i < IPFilterCount; ++i)
    IPFilters[size_t(i)].OutProc = &TCapturePipeline::OutputLine;
  std::lock_guard filter(FilterLock);
  CurrentFilter = IPFilters[0];
}

void TCapturePipeline::CreateEngines(EEngineChoice choice,
                                     std::unique_ptr<TReverseResolver> resolver) {
  const auto receive = [this](TPacketSource &sender, const TPacketInfo &info) {
    PacketArrived(sender, info);
  };
  // Where records come without waiting (a file; a live batch already
  // read), the locks are taken once per slice of them (well under a
  // millisecond) instead of twice per packet, which was a third of the time
  // a packet cost.
  const auto sliceBegin = [this] {
    StatsLock.lock();
    FilterLock.lock();
    inSlice = true;
  };
  const auto sliceEnd = [this] {
    inSlice = false;
    FilterLock.unlock();
    StatsLock.unlock();
  };
  if (choice != EEngineChoice::Raw && LoadPacketDll()) {
    DriverMonitor = std::make_unique<TMonitorPcap>();
    DriverMonitor->OnPacketEvent = receive;
    DriverMonitor->OnFileSliceBegin = sliceBegin;
    DriverMonitor->OnFileSliceEnd = sliceEnd;
    DriverMonitor->DeferPayloadCopy = true;
    connect(DriverMonitor.get(), &TMonitorPcap::CaptureEnded, this, [this] {
      // The thread also ends when the packet limit stopped it: no failure.
      endError_ = limitReached_.load() ? std::string() : DriverMonitor->LastError();
      emit CaptureFinished();
    });
  }
  Stats = std::make_unique<TTrafficClass>(std::move(resolver));
  Stats->SetLock(&StatsLock);
  if (DriverMonitor) {
    // A table too large for the cache is fetched from a few packets ahead;
    // the hint runs on the file's decoding thread, its use under the slice's
    // locks.
    DriverMonitor->HintsWanted = [stats = Stats.get()] { return stats->PrefetchWanted(); };
    DriverMonitor->PacketHint = [stats = Stats.get()](const TDecodedFrame &frame) {
      return frame.Use == EFrameUse::Deliver ? stats->PrefetchHash(frame.Info) : 0;
    };
    DriverMonitor->OnPacketHint = [stats = Stats.get()](uint32_t hash) {
      stats->PrefetchSlot(hash);
    };
  }
  programs_ = std::make_unique<TProgramTable>();
  RawMonitor = std::make_unique<TMonitorSocket>();
  RawMonitor->OnPacketEvent = receive;
  RawMonitor->OnBatchBegin = sliceBegin;
  RawMonitor->OnBatchEnd = sliceEnd;
  RawMonitor->DeferPayloadCopy = true;
  connect(RawMonitor.get(), &TMonitorSocket::CaptureEnded, this, [this] {
    endError_ = RawMonitor->LastError();
    emit CaptureFinished();
  });
}

std::string TCapturePipeline::EngineStatusText() const {
  if (!DriverMonitor)
    return "Using RAW Socket";
  return "Using libpcap(Driver:" + DriverMonitor->DriverVersion() +
         " Lib:" + DriverMonitor->PacketVersion() + ")";
}

int32_t TCapturePipeline::RefreshAdapters() {
  return GetAdapterRows(adapterCount_, adapterRows_);
}

std::vector<std::string> TCapturePipeline::AdapterNames() const {
  return DriverMonitor ? DriverMonitor->AdapterNameList()
                       : rowTexts(adapterRows_, &TAdaptorInfo::AdapterName);
}

int32_t TCapturePipeline::DefaultAdapterIndex() const {
  const std::vector<std::string> names = AdapterNames();
  return names.empty() ? -1 : int32_t(FirstCapturableInterface(names));
}

std::vector<std::string> TCapturePipeline::AdapterDescriptions() const {
  return DriverMonitor ? DriverMonitor->AdapterDescList()
                       : rowTexts(adapterRows_, &TAdaptorInfo::Description);
}

void TCapturePipeline::AdapterAddresses(int32_t index, std::vector<std::string> &addresses,
                                        std::vector<std::string> &masks) {
  addresses.clear();
  masks.clear();
  const std::vector<std::string> names = AdapterNames();
  if (index < 0 || size_t(index) >= names.size())
    return;
  if (DriverMonitor) {
    std::vector<std::string> broadcasts;
    DriverMonitor->GetAdapterAddresses(names[size_t(index)], addresses, masks, broadcasts);
    return;
  }
  // The rows' arrays may be longer than their counts.
  const TAdaptorInfo &row = adapterRows_[size_t(index)];
  const size_t count = size_t(std::max(row.AddressCount, 0));
  addresses.assign(row.Addresses.begin(),
                   row.Addresses.begin() + std::min(count, row.Addresses.size()));
  masks.assign(row.Masks.begin(), row.Masks.begin() + std::min(count, row.Masks.size()));
}

std::vector<std::string> TCapturePipeline::AdapterAddresses6(int32_t index) const {
  const std::vector<std::string> names = AdapterNames();
  if (index < 0 || size_t(index) >= names.size())
    return {};
  // By name: the driver's list and the rows need not be in the same order.
  for (const TAdaptorInfo &row : adapterRows_)
    if (row.AdapterName == names[size_t(index)])
      return row.Ip6Addresses;
  return {};
}

std::string TCapturePipeline::StartCapture(const TCaptureOptions &options) {
  if (Capturing)
    return "A capture is already running";
  {
    std::lock_guard stats(StatsLock);
    Stats->SetMaxConversations(options.MaxConversations);
    Stats->Clear();
  }
  packetsArrived_.store(0, std::memory_order_relaxed);
  packetSecond_ = 0;
  itemsNotShown_.store(0, std::memory_order_relaxed);
  packetsNotShown_.store(0, std::memory_order_relaxed);
  limitReached_.store(false);
  endError_.clear();
  {
    std::lock_guard wait(queueWaitLock_);
    releaseWaiters_ = false;
  }

  // The address and mask come from the enumeration row of the chosen
  // adapter, matched by name: the driver's list and the rows need not be in
  // the same order.
  const bool readingFile = !options.CaptureFile.empty();
  readingFile_ = readingFile;
  startAttribution(attributePrograms_ && !readingFile);
  const std::vector<std::string> names = AdapterNames();
  const bool haveAdapter = options.AdapterIndex >= 0 && size_t(options.AdapterIndex) < names.size();
  if (!readingFile && !haveAdapter)
    return names.empty() ? "No Adaptors Found to Monitor" : "No network adapter is selected";
  std::string address, mask;
  std::vector<std::string> addresses6;
  if (haveAdapter) {
    const std::string &name = names[size_t(options.AdapterIndex)];
    for (const TAdaptorInfo &row : adapterRows_) {
      if (row.AdapterName == name) {
        address = firstOrEmpty(row.Addresses);
        mask = firstOrEmpty(row.Masks);
        addresses6 = row.Ip6Addresses;
        break;
      }
    }
    if (!DriverMonitor && address.empty() && addresses6.empty())
      return "The adapter \"" + name + "\" has no IP address to capture on";
  }

  RawMonitor->Adapter = haveAdapter ? names[size_t(options.AdapterIndex)] : std::string();
  RawMonitor->Addr = address;
  RawMonitor->AddrMask = mask;
  RawMonitor->Addrs6 = addresses6;
  RawMonitor->IgnoreData = options.HeadersOnly;
  RawMonitor->IgnoreLAN = false;
  RawMonitor->CaptureFilter = options.CaptureFilter;
  if (DriverMonitor) {
    DriverMonitor->MonAdapter = haveAdapter ? names[size_t(options.AdapterIndex)] : std::string();
    DriverMonitor->Addr = address;
    DriverMonitor->AddrMask = mask;
    DriverMonitor->Addrs6 = addresses6;
    DriverMonitor->IgnoreData = options.HeadersOnly;
    DriverMonitor->IgnoreLAN = false;
    DriverMonitor->IgnoreNonIP = options.IgnoreNonIP;
    DriverMonitor->Promiscuous = options.Promiscuous;
    DriverMonitor->CaptureFile = options.CaptureFile;
    DriverMonitor->CaptureFilter = options.CaptureFilter;
    DriverMonitor->FileMac = options.FileMac;
  } else if (readingFile) {
    return "Reading a capture file needs libpcap";
  }

  TFrameEvent record;
  if (recorder_)
    record = [recorder = recorder_](const TCapturedFrame &frame) { recorder->Record(frame); };
  RawMonitor->OnFrame = record;
  if (DriverMonitor)
    DriverMonitor->OnFrame = record;

  // The locks are held from before the engine starts until "CAPSTAT" is
  // out, so the handlers see the notification before the first packet.
  {
    TBothLocks locks(StatsLock, FilterLock);
    if (DriverMonitor) {
      DriverMonitor->StartCapture();
      if (!DriverMonitor->Connected())
        return DriverMonitor->LastError();
    } else {
      try {
        RawMonitor->StartCapture();
      } catch (const ECaptureError &e) {
        RawMonitor->StopCapture();
        return e.what();
      }
    }
    NotifyCapStat(CurrentFilter);
  }
  if (recorder_) {
    const bool driver = DriverMonitor != nullptr;
    recorder_->Begin(driver ? uint32_t(DriverMonitor->LinkType()) : kLinkTypeRaw,
                     kWholeFrameSnapLength,
                     driver ? DriverMonitor->MonAdapter : RawMonitor->Adapter);
  }
  Capturing = true;
  return {};
}

// A new table for every capture: the attributor's sockets are those of the
// network namespace of the thread that starts the capture.
void TCapturePipeline::startAttribution(bool on) {
  std::unique_ptr<TProgramAttributor> attributor;
  attributionError_.clear();
  if (on) {
    attributor = std::make_unique<TProgramAttributor>();
    if (!attributor->Ready()) {
      attributionError_ = attributor->Error();
      attributor.reset();
    } else if (!CapabilityInEffect(CAP_SYS_PTRACE) ||
               !(CapabilityInEffect(CAP_DAC_READ_SEARCH) || CapabilityInEffect(CAP_DAC_OVERRIDE))) {
      // Other users' processes are hidden from this one; the helper may
      // have been allowed to see them.
      if (auto source = THelperOwnerSource::Start())
        attributor->SetOwnerSource(std::move(source));
    }
  }
  std::lock_guard stats(StatsLock);
  programs_ = std::make_unique<TProgramTable>(std::move(attributor));
}

void TCapturePipeline::StopCapture() {
  if (!Capturing)
    return;
  TOnExit idle([this] { Capturing = false; });
  releaseQueueWaiters();
  if (DriverMonitor)
    DriverMonitor->StopCapture();
  else if (RawMonitor)
    RawMonitor->StopCapture();
  {
    TBothLocks locks(StatsLock, FilterLock);
    NotifyCapStop(CurrentFilter);
    if (exporter_)
      exporter_->Finish();
  }
  // The last flows' owners are looked up before the last tick takes them.
  if (TProgramAttributor *attributor = programs_ ? programs_->Attributor() : nullptr)
    attributor->WaitIdle();
  Timer1Timer();
}

void TCapturePipeline::Timer1Timer() {
  if (!Capturing || TimerBusy)
    return;
  TimerBusy = true;
  TOnExit notBusy([this] { TimerBusy = false; });
  {
    // Checked under the lock: the capture thread may be adding the first
    // conversation right now.
    std::lock_guard stats(StatsLock);
    if (!Stats)
      return;
    // The lists have nothing to show before the first conversation, but
    // what the handlers wrote is shown all the same (ARP, IGMP, ESP...).
    programs_->Tick();
    // A file's flows end by its own time line alone.
    if (exporter_)
      exporter_->Tick(!readingFile_);
    if (OnRefresh && Stats->TotTraffic() > 0)
      OnRefresh(*Stats);
    std::swap(OutputWriteList, OutputReadList);
    writeBytes_.store(0, std::memory_order_relaxed);
  }
  {
    std::lock_guard wait(queueWaitLock_);
    tickRequested_.store(false, std::memory_order_relaxed);
  }
  queueRoom_.notify_all();
  // Only this thread touches the read side: no lock while it is shown.
  std::vector<std::string> &taken = *OutputReadList;
  TOnExit emptied([&taken] { taken.clear(); });
  if (OnFlush)
    OnFlush(taken);
}

void TCapturePipeline::ApplyFilter(const TIPFilter &filter) {
  TBothLocks locks(StatsLock, FilterLock);
  NotifyCapStop(CurrentFilter);
  CurrentFilter = filter;
}

void TCapturePipeline::SelectFilter(const TIPFilter &filter) {
  std::lock_guard lock(FilterLock);
  CurrentFilter = filter;
}

void TCapturePipeline::PacketArrived(TPacketSource & /*sender*/, const TPacketInfo &packetInfo) {
  // Packets the engine delivered before it took in the stop at the limit.
  const int64_t before = packetsArrived_.load(std::memory_order_relaxed);
  if (packetLimit_ > 0 && before >= packetLimit_)
    return;
  // One capture thread counts (StartCapture resets it before any runs): a
  // plain store serves, where an atomic addition would lock the bus per packet.
  const int64_t arrived = before + 1;
  packetsArrived_.store(arrived, std::memory_order_relaxed);
  {
    // A file's slice holds both locks already; taking them again per packet
    // cost as much as the filter.
    std::unique_lock stats(StatsLock, std::defer_lock);
    if (!inSlice)
      stats.lock();
    try {
      if (OnPacketSecond && readingFile_)
        noteSecond(packetInfo.CaptureTime);
      Stats->AddPacket(packetInfo);
      Stats->UpdateServices();
      if (const uint32_t conversation = Stats->LastConversation();
          conversation != TTrafficClass::kNoConversation) {
        if (Stats->LastReplaced() != TTrafficClass::kNoConversation)
          programs_->ForgetConversation(conversation);
        programs_->AddPacket(packetInfo, conversation);
      }
      if (exporter_ && IsIpEtherType(packetInfo.EtherType))
        exporter_->AddPacket(packetInfo);
      std::unique_lock filter(FilterLock, std::defer_lock);
      if (!inSlice)
        filter.lock();
      // A packet the filter turns down on its protocol alone needs no record:
      // under a narrow filter that is most packets. Nor does any packet while
      // nobody reads the items.
      if (itemsWanted_.load(std::memory_order_relaxed) &&
          !FilterRefusesProtocol(CurrentFilter, packetInfo.IpProto, packetInfo.IcmpMsgType)) {
        // The engines leave the payload where it lies; it is copied (with the
        // zero byte handlers may rely on) only for a packet the filter passes.
        SharedBytes payload;
        RunFilter(
            CurrentFilter, filterPacketOf(packetInfo),
            [&](TFilterPacketV2 &passed) {
              // Items the full queue would leave out are not made at all.
              if (liveQueueFull()) {
                packetsNotShown_.fetch_add(1, std::memory_order_relaxed);
                return false;
              }
              if (packetInfo.Payload.empty() && !packetInfo.PayloadBytes.empty()) {
                payload = SharedBytes(packetInfo.PayloadBytes);
                passed.Packet.Payload = payload.data();
              }
              return true;
            },
            programs_->LastProgram());
      }
    } catch (const std::exception &e) {
      reportDrop(e.what());
    } catch (...) {
      reportDrop("unknown exception");
    }
  }
  if (arrived == packetLimit_)
    packetLimitReached();
  keepQueueBound();
}

void TCapturePipeline::noteSecond(TDateTime at) {
  const TDateTime earliest = Stats->EarliestCaptureTime();
  if (earliest == 0)
    return;
  const double whole = std::floor((at - earliest) * kSecondsPerDay + TTrafficRates::kOnTheSecond);
  if (whole <= packetSecond_)
    return;
  packetSecond_ = whole;
  OnPacketSecond(*Stats, earliest + whole / kSecondsPerDay);
}

void TCapturePipeline::keepQueueBound() {
  if (queueLimit_ == 0 || writeBytes_.load(std::memory_order_relaxed) <= queueLimit_ ||
      std::this_thread::get_id() == ownerThread_)
    return;
  if (!inSlice) {
    waitForQueueRoom();
    return;
  }
  // The owner's tick that makes room needs the statistics lock: the slice
  // lets both go while it waits (each is held once here).
  FilterLock.unlock();
  StatsLock.unlock();
  waitForQueueRoom();
  StatsLock.lock();
  FilterLock.lock();
}

void TCapturePipeline::OutputLine(const char *text) {
  if (TCapturePipeline *pipeline = activePipeline.load(std::memory_order_acquire))
    pipeline->appendOutput(text);
}

void TCapturePipeline::appendOutput(const char *text) {
  if (!text)
    return;
  const size_t length = std::strlen(text);
  const std::string_view item(text, length);
  // A live capture cannot wait for the view: past the bound its text items
  // are left out and counted, and its tags folded, so later text keeps its
  // look.
  if (liveQueueFull()) {
    if (IsTextItem(item))
      itemsNotShown_.fetch_add(1, std::memory_order_relaxed);
    else
      foldedTags_.Note(item);
    return;
  }
  if (!foldedTags_.Empty())
    foldedTags_.Flush([this](std::string_view tag) { queueItem(tag); });
  // Handlers print what came from outside (port and host names, payload):
  // the view, a terminal among them, gets it with its controls written out.
  if (IsTextItem(item) && !IsVisibleText(item, ELineBreaks::Kept))
    queueItem(VisibleText(item, ELineBreaks::Kept));
  else
    queueItem(item);
}

bool TCapturePipeline::liveQueueFull() const {
  return queueLimit_ == 0 && writeBytes_.load(std::memory_order_relaxed) > liveQueueLimit_;
}

void TCapturePipeline::queueItem(std::string_view item) {
  OutputWriteList->emplace_back(item);
  writeBytes_.store(writeBytes_.load(std::memory_order_relaxed) + item.size() + sizeof(std::string),
                    std::memory_order_relaxed);
}

void TCapturePipeline::reportDrop(const char *what) {
  packetsDropped_.fetch_add(1, std::memory_order_relaxed);
  // Each distinct reason once: a handler failing on every packet must not
  // flood the terminal.
  if (reportedDrops_.size() >= kMostReportedDrops || !reportedDrops_.insert(what).second)
    return;
  std::fprintf(stderr, "Vantor: a packet was dropped: %s\n", what);
}

void TCapturePipeline::packetLimitReached() {
  limitReached_.store(true);
  if (DriverMonitor) {
    // On the capture thread: its end comes back as CaptureFinished.
    DriverMonitor->RequestStop();
    return;
  }
  // The raw engine reads on this thread: closing the socket ends its read
  // loop before another datagram is counted.
  if (RawMonitor)
    RawMonitor->StopCapture();
  QMetaObject::invokeMethod(this, &TCapturePipeline::CaptureFinished, Qt::QueuedConnection);
}

void TCapturePipeline::waitForQueueRoom() {
  std::unique_lock wait(queueWaitLock_);
  while (!releaseWaiters_ && writeBytes_.load(std::memory_order_relaxed) > queueLimit_) {
    if (!tickRequested_.exchange(true, std::memory_order_relaxed))
      QMetaObject::invokeMethod(this, &TCapturePipeline::QueueFull, Qt::QueuedConnection);
    // A request the owner could not serve (it was busy) is made again.
    if (queueRoom_.wait_for(wait, kQueueWaitSlice) == std::cv_status::timeout)
      tickRequested_.store(false, std::memory_order_relaxed);
  }
}

void TCapturePipeline::releaseQueueWaiters() {
  {
    std::lock_guard wait(queueWaitLock_);
    releaseWaiters_ = true;
  }
  queueRoom_.notify_all();
}

template <typename DriverCounter, typename RawCounter>
int64_t TCapturePipeline::engineTotal(DriverCounter driverCounter, RawCounter rawCounter) const {
  if (DriverMonitor)
    return (DriverMonitor.get()->*driverCounter)();
  return RawMonitor ? (RawMonitor.get()->*rawCounter)() : 0;
}

int64_t TCapturePipeline::TotSendBytes() const {
  return engineTotal(&TMonitorPcap::TotSendBytes, &TMonitorSocket::TotSendBytes);
}

int64_t TCapturePipeline::TotRecvBytes() const {
  return engineTotal(&TMonitorPcap::TotRecvBytes, &TMonitorSocket::TotRecvBytes);
}

int64_t TCapturePipeline::TotSendPackets() const {
  return engineTotal(&TMonitorPcap::TotSendPackets, &TMonitorSocket::TotSendPackets);
}

int64_t TCapturePipeline::TotRecvPackets() const {
  return engineTotal(&TMonitorPcap::TotRecvPackets, &TMonitorSocket::TotRecvPackets);
}

int64_t TCapturePipeline::KernelDrops() const {
  return engineTotal(&TMonitorPcap::KernelDrops, &TMonitorSocket::KernelDrops);
}

std::string TCapturePipeline::EngineError() const {
  return endError_;
}
