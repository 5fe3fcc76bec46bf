// Runs one capture engine on one interface for bench/capture-loss and counts
// the UDP datagrams to one port that it delivers. Prints "ready" once the
// capture runs, and one result line when it ends (SIGINT, SIGTERM or
// --seconds): the datagrams seen, the engine's counters and how long the
// stop took. With --programs every packet is also counted into the
// statistics and the programs table on the capture's thread, and the table
// ticks once a second, as a live capture of the window or the tool does.
// With --record FILE every frame also goes to a capture file, as -w does.
#include "capture/capture_error.h"
#include "capture/monitor_pcap.h"
#include "capture/monitor_socket.h"
#include "capture/pcap_binding.h"
#include "export/capture_recorder.h"
#include "packet/packet_info.h"
#include "programs/program_table.h"
#include "stats/traffic_class.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "bench/option_walk.h"

namespace {

struct Options {
  std::string engine;
  std::string dev;
  std::string addr;
  int port = 0;
  double seconds = 0; // 0: until a signal
  bool ignoreData = false;
  bool programs = false;
  std::string record; // --record FILE
};

[[noreturn]] void usage(const char *why) {
  std::fprintf(stderr,
               "capture_count: %s\n"
               "usage: capture_count --engine driver|raw --dev INTERFACE --addr LOCAL_ADDR\n"
               "                     --port UDP_PORT [--seconds S] [--ignore-data] [--programs]\n"
               "                     [--record FILE]\n",
               why);
  std::exit(2);
}

Options parse(int argc, char **argv) {
  Options o;
  const std::string problem = WalkOptions(
      argc, argv,
      [&](const std::string &name) {
        if (name == "--ignore-data")
          o.ignoreData = true;
        else if (name == "--programs")
          o.programs = true;
        else
          return false;
        return true;
      },
      [&](const std::string &name, const char *value) {
        if (name == "--engine") {
          o.engine = value;
          return true;
        }
        if (name == "--dev") {
          o.dev = value;
          return true;
        }
        if (name == "--addr") {
          o.addr = value;
          return true;
        }
        if (name == "--port") {
          o.port = std::atoi(value);
          return true;
        }
        if (name == "--record") {
          o.record = value;
          return true;
        }
        if (name == "--seconds") {
          o.seconds = std::atof(value);
          return true;
        }
        return false;
      });
  if (!problem.empty())
    usage(problem.c_str());
  if ((o.engine != "driver" && o.engine != "raw") || o.port <= 0 || o.port > 65535)
    usage("--engine driver|raw and --port are required");
  if (o.engine == "driver" && o.dev.empty())
    usage("the driver engine needs --dev");
  if (o.engine == "raw" && o.addr.empty())
    usage("the raw engine needs --addr");
  return o;
}

// Counts what a real receiver would get, but keeps only the stream under
// test, so stray ARP or other frames do not count. The driver engine calls
// it on its capture thread, the raw engine on this one; either way the count
// is read only after the capture has stopped.
struct StreamCounter {
  uint16_t port;
  int64_t matched = 0;
  void operator()(TPacketSource &, const TPacketInfo &info) {
    if (info.EtherType == kEtherTypeIPv4 && info.IpProto == kProtoUdp && info.DstPort == port)
      ++matched;
  }
};

// The statistics and the programs table under one lock, as the pipeline
// keeps them: the capture thread counts, the event loop ticks.
struct Attribution {
  std::mutex lock;
  TTrafficClass statistics;
  TProgramTable programs{std::make_unique<TProgramAttributor>()};
  void count(const TPacketInfo &info) {
    std::lock_guard guard(lock);
    statistics.AddPacket(info);
    programs.AddPacket(info, statistics.LastConversation());
  }
  void tick() {
    std::lock_guard guard(lock);
    programs.Tick();
  }
};

} // namespace

int main(int argc, char **argv) {
  const Options o = parse(argc, argv);

  // Signals are taken through a descriptor on the event loop; blocked before
  // any thread exists, so the capture thread never receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalFd < 0) {
    std::perror("capture_count: signalfd");
    return 1;
  }

  QCoreApplication app(argc, argv);
  QSocketNotifier signalNotifier(signalFd, QSocketNotifier::Read);
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
  if (o.seconds > 0)
    QTimer::singleShot(int(o.seconds * 1000), &app, &QCoreApplication::quit);

  auto counter = std::make_shared<StreamCounter>(StreamCounter{uint16_t(o.port)});
  std::shared_ptr<Attribution> attribution;
  QTimer ticks;
  if (o.programs) {
    attribution = std::make_shared<Attribution>();
    QObject::connect(&ticks, &QTimer::timeout, [attribution] { attribution->tick(); });
    ticks.start(1000);
  }
  const TPacketEvent receiver = [counter, attribution](TPacketSource &sender,
                                                       const TPacketInfo &info) {
    (*counter)(sender, info);
    if (attribution)
      attribution->count(info);
  };

  std::unique_ptr<TCaptureRecorder> recorder;
  TFrameEvent record;
  if (!o.record.empty()) {
    recorder = std::make_unique<TCaptureRecorder>(TRecordOptions{o.record});
    std::string error;
    if (!recorder->Open(error)) {
      std::fprintf(stderr, "capture_count: %s\n", error.c_str());
      return 1;
    }
    record = [&recorder](const TCapturedFrame &frame) { recorder->Record(frame); };
  }

  std::unique_ptr<TMonitorPcap> driver;
  std::unique_ptr<TMonitorSocket> raw;
  if (o.engine == "driver") {
    if (!LoadPacketDll()) {
      std::fprintf(stderr, "capture_count: libpcap cannot be loaded\n");
      return 1;
    }
    driver = std::make_unique<TMonitorPcap>();
    driver->MonAdapter = o.dev;
    driver->Addr = o.addr;
    driver->IgnoreData = o.ignoreData;
    driver->OnPacketEvent = receiver;
    driver->OnFrame = record;
    driver->StartCapture();
    if (!driver->Connected()) {
      std::fprintf(stderr, "capture_count: %s\n", driver->LastError().c_str());
      return 1;
    }
  } else {
    raw = std::make_unique<TMonitorSocket>();
    raw->Addr = o.addr;
    raw->IgnoreData = o.ignoreData;
    raw->OnPacketEvent = receiver;
    raw->OnFrame = record;
    try {
      raw->StartCapture();
    } catch (const ECaptureError &e) {
      std::fprintf(stderr, "capture_count: %s\n", e.what());
      return 1;
    }
  }
  if (recorder)
    recorder->Begin(driver ? uint32_t(driver->LinkType()) : kLinkTypeRaw, 262144, o.dev);
  std::printf("ready\n");
  std::fflush(stdout);

  app.exec();

  const auto stopStarted = std::chrono::steady_clock::now();
  driver ? driver->StopCapture() : raw->StopCapture();
  const auto stopMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - stopStarted)
                          .count();
  const auto print = [&](const auto &engine) {
    std::printf("matched=%lld recv_packets=%d recv_bytes=%lld send_packets=%d send_bytes=%lld "
                "kernel_drops=%lld stop_ms=%lld\n",
                (long long)counter->matched, engine.TotRecvPackets(),
                (long long)engine.TotRecvBytes(), engine.TotSendPackets(),
                (long long)engine.TotSendBytes(), (long long)engine.KernelDrops(),
                (long long)stopMs);
  };
  driver ? print(*driver) : print(*raw);
  if (recorder) {
    recorder->Finish();
    std::printf("recorded=%lld record_dropped=%lld %s\n", (long long)recorder->Recorded(),
                (long long)recorder->Dropped(), recorder->Error().c_str());
  }
  if (attribution) {
    attribution->tick();
    // Attributed bytes count those of a process found; a user's row (a
    // socket of another user, this program having no right to look) does not.
    std::string owners;
    for (int32_t row = 0; row < attribution->programs.ProgramCount(); ++row)
      owners += (row ? "," : "") + attribution->programs.Program(row).Name;
    std::printf("flow_bytes=%lld attributed_bytes=%lld owners=%s\n",
                (long long)attribution->programs.FlowBytes(),
                (long long)attribution->programs.AttributedBytes(),
                owners.empty() ? "-" : owners.c_str());
  }
  close(signalFd);
  return 0;
}
