// The window under a flood: packets go through the pipeline from a thread
// of their own, as the driver engine's capture thread sends them, at a
// fixed rate (default 200,000 a second for 10 seconds) with "All Data" as
// the filter, while the window (offscreen) ticks, flushes and paints. A
// 1 ms timer on the main thread measures how long the event loop was held
// at most (which includes the time the system gave the thread no processor),
// every event it hands out is timed (the longest: the slowest step of the
// window's own work); then Stop, Clear and close are timed, and the process's peak and
// final memory are read from /proc/self/status. The five slowest events the
// loop handed out, with their receivers, go to standard error.
//
// With --file, the packets are a capture file's records (its first 500,000,
// over and over), decoded by the driver engine's frame decoder as a capture
// would decode them; frames from make-capture's local address count as sent.
// Without it, one made-up UDP datagram of 64 bytes to a thousand peers.
// With --page data, the Data View is the page on screen, following the
// newest lines as a user watching the flood would see it; by default the
// page of lists is.
//
// usage: ui_load [--rate PACKETS_PER_SECOND] [--seconds S] [--file CAPTURE] [--page info|data]
#include "capture/monitor_pcap.h"
#include "capture/pcap_binding.h"
#include "pipeline/capture_pipeline.h"
#include "ui/error_display.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class TPacketSourceStub : public TPacketSource {};

TPacketInfo udpPacket(uint32_t n) {
  static const uint8_t payload[64] = "GET /index.html HTTP/1.1 Host: example.org User-Agent: flood";
  TPacketInfo p;
  p.EtherType = kEtherTypeIPv4;
  p.CaptureTime = 45000.0;
  p.IpProto = kProtoUdp;
  p.IsSend = (n & 1) != 0;
  p.SrcAddr = 0x0A01A8C0u; // 192.168.1.10
  p.DstAddr = 0x0Au | (n % 1000 + 1) << 24;
  p.SrcPort = 40000 + int32_t(n % 1000);
  p.DstPort = 5353;
  p.FrameLen = 14 + 28 + int32_t(sizeof payload);
  p.PayloadLen = int32_t(sizeof payload);
  p.Payload = SharedBytes(std::span<const uint8_t>(payload, sizeof payload));
  return p;
}

// The records of a capture file, kept to be sent again and again: their
// headers, and their bytes one after another in one block, whose size the
// result line gives so it can be told from the window's own memory.
struct TRecords {
  std::vector<pcap_pkthdr> headers;
  std::vector<size_t> offsets;
  std::vector<uint8_t> bytes;
};
constexpr size_t kMostRecords = 500000;
constexpr std::array<uint8_t, 6> kMakeCaptureMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

TRecords loadRecords(const std::string &path) {
  TRecords records;
  std::string error;
  auto handle = PcapOpenFile(path, error);
  if (!handle) {
    std::fprintf(stderr, "ui_load: %s\n", error.c_str());
    return records;
  }
  // Room for the whole file at once: growing by copying would double the
  // peak the result reports. Pages not written are not resident.
  std::error_code ignored;
  records.bytes.reserve(size_t(std::filesystem::file_size(path, ignored)));
  const auto keep = [](void *user, const pcap_pkthdr *header, const uint8_t *frame) {
    auto &all = *static_cast<TRecords *>(user);
    all.headers.push_back(*header);
    all.offsets.push_back(all.bytes.size());
    all.bytes.insert(all.bytes.end(), frame, frame + header->caplen);
  };
  while (records.headers.size() < kMostRecords &&
         PcapReadPackets(*handle, int32_t(kMostRecords - records.headers.size()), keep, &records) >
             0) {
  }
  return records;
}

int64_t statusKib(const char *field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0)
      return std::atoll(line.c_str() + prefix.size());
  return -1;
}

double msSince(const QElapsedTimer &clock) {
  return double(clock.nsecsElapsed()) / 1e6;
}

// Times every event the main thread's loop hands out and keeps the slowest
// few, with what received them: a long stall names its cause.
class TTimedApplication : public TVantorApplication {
public:
  using TVantorApplication::TVantorApplication;
  bool notify(QObject *receiver, QEvent *event) override {
    if (depth_ > 0 || QThread::currentThread() != thread())
      return TVantorApplication::notify(receiver, event);
    ++depth_;
    QElapsedTimer clock;
    clock.start();
    const int type = int(event->type());
    const QString receiverName =
        QString::fromLatin1(receiver->metaObject()->className()) + "/" + receiver->objectName();
    const bool handled = TVantorApplication::notify(receiver, event);
    --depth_;
    noteEvent(msSince(clock), receiverName + " event " + QString::number(type));
    return handled;
  }
  double LongestMs() const { return slowest_.empty() ? 0 : slowest_.front().first; }
  std::string Slowest() const {
    std::string text;
    for (const auto &[ms, what] : slowest_)
      text += (text.empty() ? "" : ", ") + std::to_string(int(ms + 0.5)) + " ms " + what;
    return text;
  }

private:
  void noteEvent(double ms, const QString &what) {
    constexpr size_t kKept = 5;
    if (slowest_.size() == kKept && ms <= slowest_.back().first)
      return;
    slowest_.emplace_back(ms, what.toStdString());
    std::sort(slowest_.begin(), slowest_.end(), [](auto &a, auto &b) { return a.first > b.first; });
    if (slowest_.size() > kKept)
      slowest_.pop_back();
  }
  int depth_ = 0;
  std::vector<std::pair<double, std::string>> slowest_;
};

} // namespace

int main(int argc, char **argv) {
  int64_t rate = 200000;
  double seconds = 10;
  std::string file;
  bool dataPage = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rate") == 0)
      rate = std::atoll(argv[i + 1]);
    else if (std::strcmp(argv[i], "--seconds") == 0)
      seconds = std::atof(argv[i + 1]);
    else if (std::strcmp(argv[i], "--file") == 0)
      file = argv[i + 1];
    else if (std::strcmp(argv[i], "--page") == 0)
      dataPage = std::strcmp(argv[i + 1], "data") == 0;
  }
  TRecords records;
  if (!file.empty()) {
    if (!LoadPacketDll()) {
      std::fprintf(stderr, "ui_load: --file needs libpcap\n");
      return 1;
    }
    records = loadRecords(file);
    if (records.headers.empty()) {
      std::fprintf(stderr, "ui_load: no records in %s\n", file.c_str());
      return 1;
    }
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  char folder[] = "/tmp/vantor-ui-load-XXXXXX";
  if (!mkdtemp(folder))
    return 1;
  setenv("APPDATA", folder, 1);
  TTimedApplication app(argc, argv);
  int64_t shownStall = 0;
  double stopMs = 0, clearMs = 0, closeMs = 0;
  int64_t peakKib = 0, afterClearKib = 0;
  int64_t itemsNotShown = 0;
  {
    TfrmMain window;
    window.resize(1200, 800);
    window.show();
    if (dataPage)
      window.findChild<QTabWidget *>("AdvOfficePager1")
          ->setCurrentWidget(window.findChild<QWidget *>("pgDataAll"));
    TCapturePipeline &pipeline = window.Pipeline();
    pipeline.Capturing = true;

    // The main thread's longest wait between two turns of its event loop.
    QElapsedTimer beat;
    beat.start();
    double longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      longest = std::max(longest, msSince(beat));
      beat.restart();
    });
    probe.start(1);

    // The replayed file's frames go through a decoder of their own, which
    // hands them to the pipeline as the engine does.
    TMonitorPcap decoder;
    decoder.CaptureFile = file;
    decoder.PrepareDecoder(DLT_EN10MB, kMakeCaptureMac);
    decoder.OnPacketEvent = [&pipeline](TPacketSource &sender, const TPacketInfo &info) {
      pipeline.PacketArrived(sender, info);
    };
    std::atomic<bool> done{false};
    std::thread feeder([&] {
      TPacketSourceStub source;
      const auto start = std::chrono::steady_clock::now();
      const int64_t total = int64_t(double(rate) * seconds);
      constexpr int64_t kBatch = 1000;
      for (int64_t sent = 0; sent < total; sent += kBatch) {
        std::this_thread::sleep_until(start + std::chrono::nanoseconds(sent * 1000000000 / rate));
        for (int64_t i = sent; i < sent + kBatch; ++i) {
          if (records.headers.empty()) {
            pipeline.PacketArrived(source, udpPacket(uint32_t(i)));
          } else {
            const size_t at = size_t(i) % records.headers.size();
            decoder.HandleFrame(records.headers[at], records.bytes.data() + records.offsets[at]);
          }
        }
      }
      done = true;
    });
    while (!done)
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    feeder.join();
    shownStall = int64_t(longest + 0.5);

    QElapsedTimer clock;
    clock.start();
    window.btStopClick();
    stopMs = msSince(clock);
    // The view's remaining steps run as the loop turns.
    for (int i = 0; i < 200; ++i)
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    itemsNotShown = pipeline.ItemsNotShown();
    peakKib = statusKib("VmHWM");
    clock.restart();
    window.btClearClick();
    clearMs = msSince(clock);
    QApplication::processEvents();
    afterClearKib = statusKib("VmRSS");
    clock.restart();
    window.close();
    closeMs = msSince(clock);
  }
  std::filesystem::remove_all(folder);
  std::fprintf(stderr, "slowest events: %s\n", app.Slowest().c_str());
  std::printf("rate=%lld/s seconds=%.0f longest_main_thread_stall_ms=%lld longest_event_ms=%.0f "
              "stop_ms=%.1f "
              "clear_ms=%.1f close_ms=%.1f peak_rss_mib=%.1f rss_after_clear_mib=%.1f "
              "items_not_shown=%lld source=%s replayed_records_mib=%.1f\n",
              (long long)rate, seconds, (long long)shownStall, app.LongestMs(), stopMs, clearMs,
              closeMs, double(peakKib) / 1024, double(afterClearKib) / 1024,
              (long long)itemsNotShown, file.empty() ? "made-up" : file.c_str(),
              double(records.bytes.size() + records.headers.size() * (sizeof(pcap_pkthdr) + 8)) /
                  (1 << 20));
  return 0;
}
