// The road of a packet through the pipeline: the queue hand-over of the tick,
// the locks around the packet path and the notifications, start and stop with
// their notifications, exceptions inside a handler, and captures read from
// files the tests write (the driver engine's capture thread against the main
// thread's ticks).
#include "pipeline/capture_pipeline.h"
#include "pipeline/data_view_items.h"

#include "capture/pcap_binding.h"
#include "filters/plugin_api/vantor_plugin.h"
#include "stats/traffic_class.h"
#include "tests/stats/stats_packets.h"
#include "tests/support/datagram_builder.h"
#include "tests/support/pcap_file.h"
#include "tests/support/temp_folder.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Mac = std::array<uint8_t, 6>;
constexpr Mac kOurMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr Mac kPeerMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
constexpr uint16_t kEtherTypeArp = 0x0806;

// What reached the recording handler, in call order: "CAPSTAT", "CAPSTOP",
// or "P" and the packet's destination port.
struct HandlerLog {
  std::mutex lock;
  std::vector<std::string> calls;
  // Run inside each packet or notification call, after it is recorded;
  // onPacket may throw.
  std::function<void(const TFilterPacket &)> onPacket;
  std::function<void()> onNotification;
  // Items written after each packet's own, as a handler printing a name would.
  std::vector<std::string> printed;
  std::vector<std::string> snapshot() {
    std::lock_guard guard(lock);
    return calls;
  }
};
HandlerLog *handlerLog = nullptr;

// Writes one item per call, named as recorded, so a packet can be followed
// from the handler to the flush.
int32_t recordingHandler(const void *data, int32_t size, TOutputProc output) {
  std::string call;
  TFilterPacket packet{};
  const bool notification = size == VANTOR_NOTIFY_SIZE;
  if (notification) {
    call = static_cast<const char *>(data);
  } else {
    std::memcpy(&packet, data, sizeof packet);
    call = "P" + std::to_string(packet.DstPort);
  }
  {
    std::lock_guard guard(handlerLog->lock);
    handlerLog->calls.push_back(call);
  }
  if (!notification && handlerLog->onPacket)
    handlerLog->onPacket(packet);
  if (notification && handlerLog->onNotification)
    handlerLog->onNotification();
  output(call.c_str());
  if (!notification)
    for (const std::string &item : handlerLog->printed)
      output(item.c_str());
  return 0;
}

// The handler's own items; RunFilter writes its announcement around them.
std::vector<std::string> handlerItems(const std::vector<std::string> &items) {
  std::vector<std::string> kept;
  for (const std::string &item : items)
    if (item.rfind("P", 0) == 0 || item.rfind("CAP", 0) == 0)
      kept.push_back(item);
  return kept;
}

// True when another thread cannot take the lock now: someone holds it.
bool heldElsewhere(std::recursive_mutex &mutex) {
  bool taken = false;
  std::thread probe([&] {
    taken = mutex.try_lock();
    if (taken)
      mutex.unlock();
  });
  probe.join();
  return !taken;
}

TPacketInfo udpTo(int32_t port) {
  return PortPacket(true, "10.0.0.1", 40000, "10.0.0.2", port, 60, kProtoUdp);
}

TPacketInfo arpFrame() {
  TPacketInfo p;
  p.FrameLen = 60;
  p.EtherType = kEtherTypeArp;
  return p;
}

// A UDP frame from this host (kOurMac, 10.0.0.1) to port `port` of a peer.
PcapRecord udpRecord(uint16_t port, uint32_t index) {
  DatagramShape shape;
  shape.protocol = 17;
  shape.src = {10, 0, 0, 1};
  shape.dst = {10, 0, 0, 2};
  shape.srcPort = 40000;
  shape.dstPort = port;
  shape.payload = Filled(16, 'a');
  return {1700000000u + index, index,
          EthernetFrame(kPeerMac, kOurMac, 0x0800, BuildDatagram(shape))};
}

class PacketSourceStub : public TPacketSource {};

class Pipeline : public ::testing::Test {
protected:
  void SetUp() override {
    handlerLog = &log_;
    pipeline_ = std::make_unique<TCapturePipeline>();
    // An empty folder: no plug-ins, no filter files.
    pipeline_->InitFilterSubsystem(folder_, folder_);
    pipeline_->CreateEngines(EEngineChoice::Automatic, nullptr);
    pipeline_->SelectFilter(recordingFilter());
    pipeline_->OnFlush = [this](const std::vector<std::string> &items) {
      flushes_.push_back(handlerItems(items));
      if (duringFlush_)
        duringFlush_();
    };
  }
  void TearDown() override {
    pipeline_.reset();
    handlerLog = nullptr;
  }

  static TIPFilter recordingFilter() {
    TIPFilter filter = IPFilters[0];
    filter.Name = "Record";
    filter.Procs = {};
    filter.Procs[0] = {&recordingHandler, "Test", "Record", "records every call"};
    filter.ProcCount = 1;
    return filter;
  }

  void feed(const TPacketInfo &packet) { pipeline_->PacketArrived(source_, packet); }

  bool needLibpcap() { return pipeline_->DriverAvailable(); }

  std::string writeCapture(const std::vector<PcapRecord> &records) {
    const std::string path = folder_ + "capture.pcap";
    EXPECT_TRUE(WritePcapFile(path, 1, records));
    return path;
  }

  TCaptureOptions fileOptions(const std::string &path) {
    TCaptureOptions options;
    options.CaptureFile = path;
    options.FileMac = kOurMac;
    return options;
  }

  // Runs the event loop until the capture ends by itself (or 10 s pass).
  bool waitForFinish() {
    QEventLoop loop;
    bool finished = false;
    QObject::connect(pipeline_.get(), &TCapturePipeline::CaptureFinished, &loop, [&] {
      finished = true;
      loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    return finished;
  }

  TempFolder temp_{"pipeline"};
  std::string folder_ = temp_.path() + "/";
  HandlerLog log_;
  PacketSourceStub source_;
  std::unique_ptr<TCapturePipeline> pipeline_;
  std::vector<std::vector<std::string>> flushes_;
  std::function<void()> duringFlush_;
};

using Strings = std::vector<std::string>;

// ------------------------------------------------------------ queue hand-over

TEST_F(Pipeline, ItemsWrittenDuringAFlushAppearOneTickLaterInOrder) {
  pipeline_->Capturing = true;
  feed(udpTo(1));
  feed(udpTo(2));
  duringFlush_ = [this] {
    duringFlush_ = nullptr;
    feed(udpTo(3));
    feed(udpTo(4));
  };
  pipeline_->Timer1Timer();
  pipeline_->Timer1Timer();
  pipeline_->Capturing = false;
  ASSERT_EQ(flushes_.size(), 2u);
  EXPECT_EQ(flushes_[0], (Strings{"P1", "P2"}));
  EXPECT_EQ(flushes_[1], (Strings{"P3", "P4"}));
}

// A live capture never waits for the view: past its bound the text items
// are left out and counted, tags still pass, and every packet is counted.
TEST_F(Pipeline, ALiveQueuePastItsBoundLeavesTextOutAndCountsIt) {
  // The same packets without a bound and with a small one: every text item
  // is either shown or counted; the tags of what was left out are folded,
  // and the text shown after the queue had room again looks as it would
  // have.
  struct Run {
    size_t texts = 0, tags = 0;
    int64_t notShown = 0;
    int64_t packetsNotShown = 0; // their handlers did not run at all
    TTextAttributes look;        // after every item shown
  };
  const auto run = [this](size_t bound) {
    Run result;
    pipeline_->SetLiveQueueLimit(bound);
    pipeline_->OnFlush = [&result](const std::vector<std::string> &items) {
      for (const std::string &item : items)
        ++(ApplyItem(item, result.look) ? result.texts : result.tags);
    };
    pipeline_->Capturing = true;
    const int64_t before = pipeline_->ItemsNotShown();
    const int64_t packetsBefore = pipeline_->PacketsNotShown();
    for (int port = 1; port <= 10; ++port)
      feed(udpTo(port));
    pipeline_->Timer1Timer();
    feed(udpTo(11)); // the queue has room again
    pipeline_->Timer1Timer();
    pipeline_->Capturing = false;
    result.notShown = pipeline_->ItemsNotShown() - before;
    result.packetsNotShown = pipeline_->PacketsNotShown() - packetsBefore;
    return result;
  };
  const Run all = run(SIZE_MAX);
  const Run bounded = run(200);
  EXPECT_EQ(all.notShown, 0);
  EXPECT_EQ(all.packetsNotShown, 0);
  EXPECT_GT(bounded.notShown, 0) << "the packet that filled the queue";
  EXPECT_GT(bounded.packetsNotShown, 0) << "the packets after it had no items made";
  EXPECT_GT(bounded.texts, 0u) << "what came before the bound is shown";
  // Every packet writes as many text items; each was shown, or counted
  // alone, or with its packet.
  ASSERT_EQ(all.texts % 11, 0u);
  EXPECT_EQ(bounded.texts + size_t(bounded.notShown) +
                size_t(bounded.packetsNotShown) * (all.texts / 11),
            all.texts);
  EXPECT_LT(bounded.tags, all.tags) << "the tags of what was left out are folded";
  EXPECT_EQ(bounded.look, all.look);
  EXPECT_EQ(pipeline_->PacketsArrived(), 22) << "the statistics count every packet";
}

// While nobody reads the items, packets are counted and nothing is made for
// them; once someone reads again, items come again.
TEST_F(Pipeline, ItemsAreMadeOnlyWhileSomeoneReadsThem) {
  size_t items = 0;
  pipeline_->OnFlush = [&items](const std::vector<std::string> &taken) { items += taken.size(); };
  pipeline_->Capturing = true;
  pipeline_->SetItemsWanted(false);
  for (int port = 1; port <= 5; ++port)
    feed(udpTo(port));
  pipeline_->Timer1Timer();
  EXPECT_EQ(items, 0u);
  EXPECT_EQ(pipeline_->PacketsArrived(), 5);
  EXPECT_EQ(pipeline_->PacketsNotShown(), 0) << "not left out: nobody asked for them";
  pipeline_->SetItemsWanted(true);
  feed(udpTo(6));
  pipeline_->Timer1Timer();
  pipeline_->Capturing = false;
  EXPECT_GT(items, 0u);
  EXPECT_EQ(pipeline_->PacketsArrived(), 6);
}

// A capture of only ARP, IGMP or ESP counts no conversation, but what the
// handlers wrote for it is shown at the next tick; the lists wait for one.
TEST_F(Pipeline, ItemsBeforeTheFirstConversationAreShownWithoutIt) {
  int refreshes = 0;
  pipeline_->OnRefresh = [&refreshes](TTrafficClass &) { ++refreshes; };
  pipeline_->Capturing = true;
  feed(arpFrame()); // passes "All Data"-like conditions but counts no conversation
  pipeline_->Timer1Timer();
  EXPECT_EQ(refreshes, 0);
  ASSERT_EQ(flushes_.size(), 1u);
  EXPECT_EQ(flushes_[0], (Strings{"P0"}));
  feed(udpTo(7));
  pipeline_->Timer1Timer();
  pipeline_->Capturing = false;
  EXPECT_EQ(refreshes, 1);
  ASSERT_EQ(flushes_.size(), 2u);
  EXPECT_EQ(flushes_[1], (Strings{"P7"}));
}

// What a handler prints from outside (a name from a file, a host's name)
// reaches the view, the window's or a terminal's, with its controls written
// out; tags and line breaks keep their meaning.
TEST_F(Pipeline, TextItemsReachTheViewWithTheirControlsWrittenOut) {
  const std::pair<std::string, std::string> cases[] = {
      {"web \x1b]0;owned\a", "web \\x1b]0;owned\\x07"},
      {"\x1b[2J\x1b[Hclear", "\\x1b[2J\\x1b[Hclear"},
      {"csi \xc2\x9b"
       "31m",
       "csi \\u009b31m"},
      {"lone \x9b"
       "31m",
       "lone \xEF\xBF\xBD"
       "31m"},
      {"two\r\nlines\tand a tab", "two\r\nlines\\x09and a tab"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"<B>", "<B>"},
      {"<C>255", "<C>255"},
  };
  for (const auto &c : cases)
    log_.printed.push_back(c.first);
  std::vector<std::string> shown;
  pipeline_->OnFlush = [&shown](const std::vector<std::string> &items) {
    for (const std::string &item : items)
      if (item.rfind("P", 0) != 0)
        shown.push_back(item);
  };
  pipeline_->Capturing = true;
  feed(udpTo(80));
  pipeline_->Timer1Timer();
  pipeline_->Capturing = false;
  std::vector<std::string> expected;
  for (const auto &c : cases)
    expected.push_back(c.second);
  // The filter's own announcement comes first.
  ASSERT_GE(shown.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(shown.end() - std::ptrdiff_t(expected.size()), shown.end()),
            expected);
}

TEST_F(Pipeline, TickDoesNothingWhileIdleOrInsideItself) {
  feed(udpTo(1));
  pipeline_->Timer1Timer(); // idle
  EXPECT_TRUE(flushes_.empty());

  pipeline_->Capturing = true;
  int nested = 0;
  duringFlush_ = [&] {
    ++nested;
    pipeline_->Timer1Timer(); // arrives while the flush runs
  };
  pipeline_->Timer1Timer();
  pipeline_->Capturing = false;
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(flushes_.size(), 1u);
  EXPECT_FALSE(pipeline_->TimerBusy);
}

TEST_F(Pipeline, TickFailureReleasesTheLockAndClearsBusy) {
  pipeline_->Capturing = true;
  feed(udpTo(1));
  pipeline_->OnRefresh = [](TTrafficClass &) { throw std::runtime_error("refresh failed"); };
  EXPECT_THROW(pipeline_->Timer1Timer(), std::runtime_error);
  EXPECT_FALSE(pipeline_->TimerBusy);
  EXPECT_FALSE(heldElsewhere(pipeline_->StatsLock));

  // The items stay queued and come with the next tick that works.
  pipeline_->OnRefresh = nullptr;
  pipeline_->Timer1Timer();
  pipeline_->Capturing = false;
  ASSERT_EQ(flushes_.size(), 1u);
  EXPECT_EQ(flushes_[0], (Strings{"P1"}));
}

// ---------------------------------------------------------------------- locks

TEST_F(Pipeline, PacketPathHoldsBothLocksAndTheRefreshOnlyTheStatisticsLock) {
  bool statsHeld = false, filterHeld = false;
  log_.onPacket = [&](const TFilterPacket &) {
    statsHeld = heldElsewhere(pipeline_->StatsLock);
    filterHeld = heldElsewhere(pipeline_->FilterLock);
  };
  feed(udpTo(1));
  EXPECT_TRUE(statsHeld);
  EXPECT_TRUE(filterHeld);
  EXPECT_FALSE(heldElsewhere(pipeline_->StatsLock));
  EXPECT_FALSE(heldElsewhere(pipeline_->FilterLock));

  bool refreshStats = false, refreshFilter = true;
  pipeline_->OnRefresh = [&](TTrafficClass &) {
    refreshStats = heldElsewhere(pipeline_->StatsLock);
    refreshFilter = heldElsewhere(pipeline_->FilterLock);
  };
  bool flushStats = true;
  duringFlush_ = [&] { flushStats = heldElsewhere(pipeline_->StatsLock); };
  pipeline_->Capturing = true;
  pipeline_->Timer1Timer();
  pipeline_->Capturing = false;
  EXPECT_TRUE(refreshStats);
  EXPECT_FALSE(refreshFilter);
  EXPECT_FALSE(flushStats) << "the flush runs without a lock";
}

TEST_F(Pipeline, ApplyFilterNotifiesTheOldChainUnderBothLocks) {
  bool bothHeld = false;
  log_.onNotification = [&] {
    bothHeld = heldElsewhere(pipeline_->StatsLock) && heldElsewhere(pipeline_->FilterLock);
  };
  pipeline_->ApplyFilter(IPFilters[0]);
  EXPECT_EQ(log_.snapshot(), (Strings{"CAPSTOP"}));
  EXPECT_TRUE(bothHeld);
  EXPECT_EQ(pipeline_->CurrentFilter.Name, "All Data");
  feed(udpTo(5));
  EXPECT_EQ(log_.snapshot(), (Strings{"CAPSTOP"})) << "the new filter has no recording handler";
}

// ----------------------------------------------------------- handler failure

TEST_F(Pipeline, HandlerExceptionDropsThePacketIsReportedOnceAndTheCaptureGoesOn) {
  log_.onPacket = [](const TFilterPacket &packet) {
    if (packet.DstPort == 13)
      throw std::runtime_error("handler broke on port 13");
  };
  pipeline_->Capturing = true;
  ::testing::internal::CaptureStderr();
  for (int32_t port : {13, 14, 13, 15})
    feed(udpTo(port));
  const std::string reported = ::testing::internal::GetCapturedStderr();
  pipeline_->Timer1Timer();
  pipeline_->Capturing = false;

  EXPECT_EQ(pipeline_->PacketsDropped(), 2);
  const std::string message = "handler broke on port 13";
  ASSERT_NE(reported.find(message), std::string::npos) << reported;
  EXPECT_EQ(reported.find(message, reported.find(message) + 1), std::string::npos)
      << "reported once: " << reported;
  EXPECT_FALSE(heldElsewhere(pipeline_->StatsLock));
  EXPECT_FALSE(heldElsewhere(pipeline_->FilterLock));
  ASSERT_EQ(flushes_.size(), 1u);
  EXPECT_EQ(flushes_[0], (Strings{"P14", "P15"}));
  // The statistics had counted the dropped packets before the handler ran.
  TServiceInfo totals;
  pipeline_->Statistics()->GetTotals(totals);
  EXPECT_EQ(totals.PacketsSent, 4);
}

// The engines leave the payload in their buffer; a packet that reaches a
// handler gets its own copy, ended by a zero byte, and one the filter stops
// gets none.
TEST_F(Pipeline, HandlersGetACopyOfAPayloadTheEngineLeftInPlace) {
  std::vector<std::string> seen;
  log_.onPacket = [&](const TFilterPacket &packet) {
    seen.emplace_back(reinterpret_cast<const char *>(packet.Payload));
  };
  pipeline_->Capturing = true;
  // Engine bytes with no zero after the payload: a handler reading them as
  // a C string would run past them.
  const std::string buffer = "payloadXYZ";
  TPacketInfo packet = udpTo(20);
  packet.PayloadLen = 7;
  packet.PayloadBytes = std::span(reinterpret_cast<const uint8_t *>(buffer.data()), 7);
  feed(packet);
  TPacketInfo copied = udpTo(21);
  copied.PayloadLen = 3;
  copied.Payload = SharedBytes(std::span(reinterpret_cast<const uint8_t *>("abc"), 3));
  feed(copied);
  pipeline_->Capturing = false;
  EXPECT_EQ(seen, (Strings{"payload", "abc"}));
}

// ------------------------------------------------------- start and stop

TEST_F(Pipeline, StartsThatCannotRunLeaveThePipelineIdle) {
  if (!needLibpcap())
    GTEST_SKIP() << "libpcap is not installed";
  struct Case {
    const char *what;
    TCaptureOptions options;
    const char *errorStart;
  };
  TCaptureOptions none;
  none.AdapterIndex = -1;
  TCaptureOptions pastTheEnd;
  pastTheEnd.AdapterIndex = 100000;
  TCaptureOptions missingFile;
  missingFile.CaptureFile = folder_ + "missing.pcap";
  const Case cases[] = {
      {"no adapter selected", none, "No network adapter is selected"},
      {"index past the list", pastTheEnd, "No network adapter is selected"},
      {"missing file", missingFile, "Cannot Open File"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string error = pipeline_->StartCapture(c.options);
    EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << error;
    EXPECT_FALSE(pipeline_->Capturing);
  }
  EXPECT_TRUE(log_.snapshot().empty()) << "no CAPSTAT after a failed start";
  pipeline_->StopCapture(); // idle: nothing happens
  EXPECT_TRUE(log_.snapshot().empty());
}

TEST_F(Pipeline, FileCaptureRunsTheWholeSequenceAndTheLastTickFlushesEverything) {
  if (!needLibpcap())
    GTEST_SKIP() << "libpcap is not installed";
  std::vector<PcapRecord> records;
  for (uint16_t i = 1; i <= 5; ++i)
    records.push_back(udpRecord(i, i));
  // Both notifications go out under both locks: never amid a packet's items.
  std::vector<bool> notifiedUnderLocks;
  log_.onNotification = [&] {
    notifiedUnderLocks.push_back(heldElsewhere(pipeline_->StatsLock) &&
                                 heldElsewhere(pipeline_->FilterLock));
  };
  const std::string error = pipeline_->StartCapture(fileOptions(writeCapture(records)));
  ASSERT_EQ(error, "");
  EXPECT_TRUE(pipeline_->Capturing);
  ASSERT_TRUE(waitForFinish());
  EXPECT_EQ(pipeline_->EngineError(), "") << "a file read to its end is no failure";
  pipeline_->StopCapture();
  EXPECT_FALSE(pipeline_->Capturing);

  const Strings expected{"CAPSTAT", "P1", "P2", "P3", "P4", "P5", "CAPSTOP"};
  EXPECT_EQ(log_.snapshot(), expected);
  Strings shown;
  for (const Strings &flush : flushes_)
    shown.insert(shown.end(), flush.begin(), flush.end());
  EXPECT_EQ(shown, expected) << "the stop's last tick brings CAPSTOP too";
  EXPECT_EQ(pipeline_->TotSendPackets(), 5);
  EXPECT_EQ(pipeline_->TotRecvPackets(), 0);
  EXPECT_EQ(pipeline_->Statistics()->TotTraffic(), 5);
  EXPECT_EQ(notifiedUnderLocks, (std::vector<bool>{true, true}));

  // A tick after the stop changes nothing.
  const size_t flushCount = flushes_.size();
  pipeline_->Timer1Timer();
  EXPECT_EQ(flushes_.size(), flushCount);
}

// Files of every link that carries IP without Ethernet, one holding damaged
// datagrams, and capture filters on loopback files of either byte order:
// what is counted, and what the conversation list holds.
TEST_F(Pipeline, FilesOfEachLinkTypeAreCountedAndFilteredAsTcpdumpReadsThem) {
  if (!needLibpcap())
    GTEST_SKIP() << "libpcap is not installed";
  const auto v4 = Ipv4Datagram(17, {10, 0, 0, 1}, {10, 0, 0, 2}, 40000, 53, Filled(16));
  Ipv6Shape udp6;
  udp6.protocol = 17;
  const auto v6 = BuildIpv6Datagram(udp6);
  auto version0 = v6;
  version0[0] = 0x00;
  const auto record = [](std::vector<uint8_t> bytes) {
    return PcapRecord{1700000000u, 0, std::move(bytes)};
  };
  const auto prefixed = [&](std::vector<uint8_t> header, const std::vector<uint8_t> &datagram) {
    header.insert(header.end(), datagram.begin(), datagram.end());
    return record(header);
  };
  // The family as the machine that captured wrote it (AF_INET is 2).
  const std::vector<uint8_t> inetHere{2, 0, 0, 0}, inetBigEndian{0, 0, 0, 2};
  struct Case {
    const char *name;
    uint32_t linkType;
    std::vector<PcapRecord> records;
    bool otherByteOrder = false;
    std::string captureFilter;
    int32_t packets;
    int32_t conversations;
  } cases[] = {
      {"raw IPv6", 229, {record(v6), record(v6)}, false, "", 2, 1},
      {"raw, either version", 101, {record(v4), record(v6)}, false, "", 2, 2},
      {"raw IPv4", 228, {record(v4)}, false, "", 1, 1},
      {"damaged datagrams",
       1,
       {record(EthernetFrame(kPeerMac, kOurMac, 0x0800, v4)),
        record(EthernetFrame(kPeerMac, kOurMac, 0x0800, v6)),
        record(EthernetFrame(kPeerMac, kOurMac, 0x86DD, version0))},
       false,
       "",
       3,
       1},
      {"loopback, this byte order", 0, {prefixed(inetHere, v4)}, false, "udp", 1, 1},
      {"loopback, the other byte order", 0, {prefixed(inetBigEndian, v4)}, true, "udp", 1, 1},
      {"loopback, filtered out", 0, {prefixed(inetBigEndian, v4)}, true, "tcp", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder_ + "links.pcap";
    ASSERT_TRUE(WritePcapFile(path, c.linkType, c.records, c.otherByteOrder));
    TCaptureOptions options = fileOptions(path);
    options.CaptureFilter = c.captureFilter;
    ASSERT_EQ(pipeline_->StartCapture(options), "");
    ASSERT_TRUE(waitForFinish());
    pipeline_->StopCapture();
    EXPECT_EQ(pipeline_->EngineError(), "");
    EXPECT_EQ(pipeline_->TotSendPackets() + pipeline_->TotRecvPackets(), c.packets);
    EXPECT_EQ(pipeline_->Statistics()->TotTraffic(), c.conversations);
  }
}

TEST_F(Pipeline, PacketLimitStopsTheEngineAtThatPacket) {
  if (!needLibpcap())
    GTEST_SKIP() << "libpcap is not installed";
  std::vector<PcapRecord> records;
  for (uint16_t i = 1; i <= 50; ++i)
    records.push_back(udpRecord(i, i));
  pipeline_->SetPacketLimit(4);
  ASSERT_EQ(pipeline_->StartCapture(fileOptions(writeCapture(records))), "");
  ASSERT_TRUE(waitForFinish());
  pipeline_->StopCapture();
  EXPECT_EQ(pipeline_->EngineError(), "");
  EXPECT_EQ(pipeline_->PacketsArrived(), 4);
  EXPECT_EQ(pipeline_->TotSendPackets(), 4) << "the engine counted nothing past the limit";
  EXPECT_EQ(log_.snapshot(), (Strings{"CAPSTAT", "P1", "P2", "P3", "P4", "CAPSTOP"}));
}

TEST_F(Pipeline, BoundedQueueLosesNothingAndKeepsTheOrder) {
  if (!needLibpcap())
    GTEST_SKIP() << "libpcap is not installed";
  constexpr uint16_t kPackets = 3000;
  std::vector<PcapRecord> records;
  for (uint16_t i = 1; i <= kPackets; ++i)
    records.push_back(udpRecord(i, i));
  // A few packets' items per exchange: the capture thread must wait for the
  // ticks the queue asks for.
  pipeline_->SetQueueLimit(2048);
  QObject::connect(pipeline_.get(), &TCapturePipeline::QueueFull, pipeline_.get(),
                   [this] { pipeline_->Timer1Timer(); });
  ASSERT_EQ(pipeline_->StartCapture(fileOptions(writeCapture(records))), "");
  ASSERT_TRUE(waitForFinish());
  pipeline_->StopCapture();

  Strings shown;
  size_t largest = 0;
  for (const Strings &flush : flushes_) {
    shown.insert(shown.end(), flush.begin(), flush.end());
    largest = std::max(largest, flush.size());
  }
  Strings expected{"CAPSTAT"};
  for (uint16_t i = 1; i <= kPackets; ++i)
    expected.push_back("P" + std::to_string(i));
  expected.push_back("CAPSTOP");
  EXPECT_EQ(shown, expected);
  EXPECT_GT(flushes_.size(), 20u);
  EXPECT_LT(largest, 200u) << "the bound held the write side small";
}

} // namespace
