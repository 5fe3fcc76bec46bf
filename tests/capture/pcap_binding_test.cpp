// The libpcap binding over capture files the tests write byte by byte, its
// behaviour without the library, and the driver engine's capture thread on a
// loopback device inside a private network namespace.
#include "capture/monitor_pcap.h"
#include "capture/pcap_binding.h"
#include "tests/support/datagram_builder.h"
#include "tests/support/pcap_file.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Sets (or, with null, removes) an environment variable for one scope.
class ScopedEnv {
public:
  // Keeps the prior value only when the variable was set, so the destructor can tell restoring a
  // value apart from removing one that did not exist before.
  ScopedEnv(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name))
      old_ = old;
    set(value);
  }
  // Runs at scope end, so each loop iteration that builds a ScopedEnv undoes its change before the
  // next one sets TZ again.
  ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }

private:
  void set(const char *value) {
    if (value)
      setenv(name_.c_str(), value, 1);
    else
      unsetenv(name_.c_str());
    // tzset rereads TZ, so time-zone lookups made after the change use the new zone rather than
    // the one cached at start-up.
    tzset(); // for TZ; harmless otherwise
  }
  std::string name_;
  // Empty means the variable was unset on entry and is unset again on exit.
  std::optional<std::string> old_;
};

// ---------------------------------------------------------------- files

struct Collected {
  // Parallel to frames: entry i of each vector describes the same record.
  std::vector<pcap_pkthdr> headers;
  std::vector<std::vector<uint8_t>> frames;
};

// Copies the header and exactly caplen bytes while inside the callback, because libpcap only
// guarantees the frame pointer during the call.
void collect(void *user, const pcap_pkthdr *header, const uint8_t *frame) {
  auto &c = *static_cast<Collected *>(user);
  c.headers.push_back(*header);
  c.frames.emplace_back(frame, frame + header->caplen);
}

// Bytes count up from first and wrap modulo 256; for example, first 48 with count 63 gives 48, 49
// … 110, which is record 3's frame below.
std::vector<uint8_t> bytesFrom(uint8_t first, size_t count) {
  std::vector<uint8_t> out(count);
  for (size_t i = 0; i < count; ++i)
    out[i] = uint8_t(first + i);
  return out;
}

class PcapBindingFile : public ::testing::Test {
protected:
  // Skips when the library cannot be loaded. The pid in the file name keeps test processes running
  // in parallel from sharing a file.
  void SetUp() override {
    if (!LoadPacketDll())
      GTEST_SKIP() << "libpcap is not installed";
    // Record i has seconds 1200000000+i, microseconds 1000*i and 60+i counting bytes. Only record
    // 3 carries 1514 in its last field, which a later check reads back as the length on the wire.
    path = ::testing::TempDir() + "vantor_binding_" + std::to_string(getpid()) + ".pcap";
    // Five records; the fourth was cut by the snap length.
    for (uint8_t i = 0; i < 5; ++i)
      records.push_back(
          {1200000000u + i, 1000u * i, bytesFrom(uint8_t(i * 16), 60 + i), i == 3 ? 1514u : 0u});
    ASSERT_TRUE(WritePcapFile(path, DLT_EN10MB, records));
  }
  // path stays empty when SetUp skipped before naming it, so nothing is removed in that case.
  void TearDown() override {
    if (!path.empty())
      std::remove(path.c_str());
  }

  // Expects both a handle and an empty error. On failure it returns null, so callers follow it
  // with ASSERT_TRUE.
  std::unique_ptr<TPcapHandle> open() {
    std::string error;
    auto handle = PcapOpenFile(path, error);
    EXPECT_TRUE(handle) << error;
    EXPECT_TRUE(error.empty()) << error;
    return handle;
  }

  std::string path;
  std::vector<PcapRecord> records;
};

TEST_F(PcapBindingFile, MostRecordsSplitsTheReads) {
  struct Case {
    int32_t mostRecords;
    std::vector<int> results;
  };
  // The limit is records per read. With 2 the five records come as 2, 2, 1, and the file's end
  // then gives 0 on every further read. With 3 they come as 3, 2, then 0. Zero and negative limits
  // read all five at once.
  const Case cases[] = {{2, {2, 2, 1, 0, 0}}, {3, {3, 2, 0}}, {0, {5, 0}}, {-1, {5, 0}}};
  for (const Case &c : cases) {
    SCOPED_TRACE("most records " + std::to_string(c.mostRecords));
    // Each case opens afresh, so its reads start at the first record.
    auto handle = open();
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->LinkType, DLT_EN10MB);
    // A handle over a file has no adapter name.
    EXPECT_TRUE(handle->AdapterName.empty());
    Collected got;
    std::vector<int> results;
    for (size_t i = 0; i < c.results.size(); ++i)
      results.push_back(PcapReadPackets(*handle, c.mostRecords, collect, &got));
    EXPECT_EQ(results, c.results);
    // However the reads split them, all five records arrive exactly once.
    ASSERT_EQ(got.frames.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(got.frames[i], records[i].bytes) << "record " << i;
      EXPECT_EQ(got.headers[i].ts.tv_sec, time_t(records[i].seconds));
      EXPECT_EQ(got.headers[i].ts.tv_usec, suseconds_t(records[i].microseconds));
      // caplen is the captured count, and only that many bytes were copied by collect.
      EXPECT_EQ(got.headers[i].caplen, records[i].bytes.size());
    }
    EXPECT_EQ(got.headers[3].len, 1514u) << "the length on the wire, not the captured one";
  }
}

TEST_F(PcapBindingFile, CookedCaptureFilesKeepTheirLinkType) {
  // Rewrites the fixture's file over the same path with the cooked link type before opening it.
  ASSERT_TRUE(WritePcapFile(path, DLT_LINUX_SLL2, records));
  auto handle = open();
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->LinkType, DLT_LINUX_SLL2);
  // The snap length is the one read back from the file's header.
  EXPECT_EQ(handle->SnapLen, 65535);
}

TEST_F(PcapBindingFile, ReceiverExceptionsCrossTheReadNotLibpcap) {
  auto handle = open();
  ASSERT_TRUE(handle);
  int calls = 0;
  // The callback captures nothing, so the counter travels through the user pointer.
  const TPcapCallback throwOnSecond = [](void *user, const pcap_pkthdr *, const uint8_t *) {
    if (++*static_cast<int *>(user) == 2)
      throw std::runtime_error("receiver failed");
  };
  // A limit of 0 asks for every record in one read, so only the throw can stop the read at the
  // second record.
  EXPECT_THROW(PcapReadPackets(*handle, 0, throwOnSecond, &calls), std::runtime_error);
  EXPECT_EQ(calls, 2) << "no record is delivered after the one that threw";
}

TEST_F(PcapBindingFile, UnreadableFilesAndClosedHandles) {
  std::string error;
  const std::string missing = path + ".missing";
  EXPECT_FALSE(PcapOpenFile(missing, error));
  // rfind at position 0 is a starts-with test: the prefix names the missing file in quotes.
  EXPECT_EQ(error.rfind("Cannot Open File \"" + missing + "\": ", 0), 0u) << error;
  EXPECT_GT(error.size(), missing.size() + 20) << "libpcap's reason follows";

  // Overwrites the fixture's capture with text, so the file exists but fails as a capture.
  std::FILE *junk = std::fopen(path.c_str(), "wb");
  ASSERT_NE(junk, nullptr);
  std::fputs("not a capture file at all", junk);
  std::fclose(junk);
  error.clear();
  EXPECT_FALSE(PcapOpenFile(path, error));
  EXPECT_FALSE(error.empty());

  // A default handle has nothing open: the read returns -1 and leaves its reason in ErrorText.
  TPcapHandle closed;
  Collected got;
  EXPECT_EQ(PcapReadPackets(closed, 0, collect, &got), -1);
  EXPECT_EQ(closed.ErrorText.rfind("Read Error: pcap_dispatch failed", 0), 0u) << closed.ErrorText;
  EXPECT_TRUE(got.frames.empty());

  // Closing an already empty pointer is allowed and leaves it empty.
  std::unique_ptr<TPcapHandle> empty;
  PcapCloseAdapter(empty);
  EXPECT_FALSE(empty);
}

TEST_F(PcapBindingFile, CloseEmptiesTheVariable) {
  auto handle = open();
  ASSERT_TRUE(handle);
  PcapCloseAdapter(handle);
  EXPECT_FALSE(handle);
}

TEST_F(PcapBindingFile, AFileHasNoHardwareAddress) {
  auto handle = open();
  ASSERT_TRUE(handle);
  std::string error = "stale";
  std::array<uint8_t, 6> mac;
  // The 0xAB fill shows the call overwrites the array: on failure it is zeroed, not left as it
  // was.
  mac.fill(0xAB);
  PcapGetMacAddress(*handle, error, mac);
  // The preset "stale" is replaced, not appended to.
  EXPECT_EQ(error, "Failed to get adaptor MAC");
  EXPECT_EQ(mac, (std::array<uint8_t, 6>{}));
}

// ------------------------------------------------------ library and system

// The driver engine reading a file on its capture thread: every record is
// delivered, the progress reaches the file's size, and the end of the file
// ends the capture by itself with no error.
TEST_F(PcapBindingFile, MonitorReadsAFileToItsEndOnItsThread) {
  TMonitorPcap monitor;
  std::atomic<int> delivered{0};
  monitor.OnPacketEvent = [&delivered](TPacketSource &, const TPacketInfo &) { ++delivered; };
  // The records are counting bytes, not IP datagrams. With this flag false, all five are expected
  // to reach OnPacketEvent.
  monitor.IgnoreNonIP = false;
  monitor.CaptureFile = path;
  monitor.StartCapture();
  ASSERT_TRUE(monitor.Connected()) << monitor.LastError();
  bool ended = false;
  QObject::connect(&monitor, &TMonitorPcap::CaptureEnded, [&ended] { ended = true; });
  // Waits at most 500 × 10 ms, about five seconds; processEvents delivers CaptureEnded to the
  // lambda on this thread.
  for (int i = 0; i < 500 && !ended; ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(ended);
  // Reaching the file's end disconnects the monitor without a stop request.
  EXPECT_FALSE(monitor.Connected());
  EXPECT_EQ(monitor.LastError(), "");
  EXPECT_EQ(delivered.load(), int(records.size()));
  EXPECT_EQ(monitor.FileBytesRead(), monitor.FileSize());
  // A pcap file starts with a 24-byte global header, so more than the header was counted.
  EXPECT_GT(monitor.FileSize(), 24);

  // A file of another link type is refused and names the file.
  ASSERT_TRUE(WritePcapFile(path, 105 /* IEEE 802.11 */, records));
  // The same monitor is restarted after rewriting the file; the refusal leaves it disconnected and
  // names both the type and the path.
  monitor.StartCapture();
  EXPECT_FALSE(monitor.Connected());
  EXPECT_NE(monitor.LastError().find("Unsupported link type 105"), std::string::npos);
  EXPECT_NE(monitor.LastError().find(path), std::string::npos) << monitor.LastError();
}

// A file of many read blocks is decoded a few batches ahead of its delivery,
// in buffers that are reused once delivered. Every record arrives once, in
// order, its frame and payload bytes intact while the receiver holds them,
// and a receiver that stops the reading or fails ends it at that record.
// The hints the receiver makes as records are decoded reach it in order,
// each a few records before its own.
TEST_F(PcapBindingFile, AFileOfManyBlocksArrivesWholeInOrderAndEndsWhereTheReceiverSays) {
  // About 22 MB: more blocks than the decoding may run ahead.
  constexpr uint32_t kRecords = 40000;
  std::vector<PcapRecord> many;
  std::vector<std::vector<uint8_t>> payloads;
  for (uint32_t i = 0; i < kRecords; ++i) {
    // payloads keeps each payload so the receiver can compare the decoded bytes against it.
    payloads.push_back(Filled(60 + (i * 7919) % 900, uint8_t(i)));
    many.push_back({i, 0,
                    EthernetFrame({2, 0, 0, 0, 0, 1}, {2, 0, 0, 0, 0, 2}, 0x0800,
                                  Ipv4Datagram(17, {10, 0, 0, 2}, {10, 0, 0, 1}, uint16_t(i), 53,
                                               payloads.back())),
                    0});
  }
  ASSERT_TRUE(WritePcapFile(path, DLT_EN10MB, many));

  const struct {
    const char *name;
    // For example, 23456 stops after records 0 through 23455, so 23456 records are delivered in
    // total.
    uint32_t endAt; // the record after which the receiver ends the reading (0: none)
    bool byFailing;
    const char *error;
    // Defaults to true, so only the second case turns hints off.
    bool hintsWanted = true;
  } cases[] = {
      {"read to its end", 0, false, ""},
      {"read to its end, the receiver wanting no hints", 0, false, "", false},
      {"stopped by the receiver", 23456, false, ""},
      {"the receiver fails", 31000, true, "receiver failed"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh monitor per case, so counters and state from an ended capture do not carry over.
    TMonitorPcap monitor;
    // Each case runs with DeferPayloadCopy set; the receiver still checks every payload byte.
    monitor.DeferPayloadCopy = true;
    monitor.CaptureFile = path;
    uint32_t frames = 0, packets = 0, badFrames = 0, badPackets = 0;
    uint32_t hints = 0, lastHint = 0, badHints = 0;
    // A hint names its record: the record's number plus one (never 0).
    monitor.HintsWanted = [&c] { return c.hintsWanted; };
    // SrcPort is i, and i stays below 65536 with 40000 records, so the hint is i+1. The +1 keeps
    // record 0's hint from being 0.
    monitor.PacketHint = [](const TDecodedFrame &frame) {
      return uint32_t(frame.Info.SrcPort) + 1;
    };
    monitor.OnPacketHint = [&](uint32_t hint) {
      // Its record must be a few records off still, or it gives no head start.
      if (hint <= lastHint || hint - 1 < packets + 4)
        ++badHints;
      lastHint = hint;
      ++hints;
    };
    monitor.OnFrame = [&](const TCapturedFrame &frame) {
      // The frames bound guards the index into many before comparing bytes.
      if (frames >= kRecords || !std::ranges::equal(frame.Bytes, many[frames].bytes))
        ++badFrames;
      ++frames;
    };
    monitor.OnPacketEvent = [&](TPacketSource &, const TPacketInfo &info) {
      // i is this record's place in delivery order, which must match the order in the file.
      const uint32_t i = packets++;
      // The SrcPort comparison goes through uint16_t, as the port was built.
      if (i >= kRecords || info.SrcPort != int32_t(uint16_t(i)) ||
          !std::ranges::equal(info.PayloadBytes, payloads[i]))
        ++badPackets;
      // A slow receiver now and then: the decoding runs ahead and reuses
      // buffers while records in others are still being delivered.
      if (i % 2000 == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      // i+1 counts the records delivered so far, so the stop or throw comes right after record
      // endAt.
      if (i + 1 == c.endAt) {
        if (c.byFailing)
          throw std::runtime_error("receiver failed");
        // Stopping from inside the receiver must end the reading at this record, as the counts
        // below require.
        monitor.RequestStop();
      }
    };
    bool ended = false;
    QObject::connect(&monitor, &TMonitorPcap::CaptureEnded, [&ended] { ended = true; });
    monitor.StartCapture();
    ASSERT_TRUE(monitor.Connected()) << monitor.LastError();
    // Allows up to 1000 × 10 ms, about ten seconds, for the 22 MB file.
    for (int i = 0; i < 1000 && !ended; ++i) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(ended);
    // Zero endAt means no early end, so all 40000 are expected.
    const uint32_t expected = c.endAt ? c.endAt : kRecords;
    EXPECT_EQ(packets, expected);
    EXPECT_EQ(frames, expected);
    EXPECT_EQ(badFrames, 0u);
    EXPECT_EQ(badPackets, 0u);
    EXPECT_EQ(badHints, 0u);
    // Only the last few records of each batch go without one.
    if (c.hintsWanted)
      EXPECT_GT(hints, expected * 9 / 10);
    else
      EXPECT_EQ(hints, 0u);
    EXPECT_EQ(monitor.LastError(), c.error);
    // Only a read that reached the end accounts for every byte; an early end leaves part of the
    // file unread.
    if (c.endAt == 0)
      EXPECT_EQ(monitor.FileBytesRead(), monitor.FileSize());
    else
      EXPECT_LT(monitor.FileBytesRead(), monitor.FileSize());
  }
}

TEST(PcapBinding, TimeZoneBiasIsMinutesWestOfUtc) {
  // POSIX TZ offsets are hours west, so EST5 gives +300 minutes and IST-5:30 gives -330.
  const std::pair<const char *, int32_t> cases[] = {
      {"UTC", 0}, {"UTC-1", -60}, {"EST5", 300}, {"IST-5:30", -330}};
  for (const auto &[zone, bias] : cases) {
    // Set per iteration and restored when the iteration ends.
    ScopedEnv tz("TZ", zone);
    EXPECT_EQ(GetTimeZoneBias(), bias) << zone;
  }
}

TEST(PcapBinding, VersionsAdaptersAndLinkNames) {
  if (!LoadPacketDll())
    GTEST_SKIP() << "libpcap is not installed";
  std::string version;
  PcapGetPacketVersion(version);
  EXPECT_EQ(version.rfind("libpcap version", 0), 0u) << version;
  PcapGetDriverVersion(version);
  // The driver version begins with "Linux ".
  EXPECT_EQ(version.rfind("Linux ", 0), 0u) << version;

  std::vector<std::string> names, descriptions;
  std::string error = "stale";
  // The preset "stale" must be cleared on success, and the return value equals the number of
  // names.
  const int count = PcapGetAdapterNames(&names, &descriptions, error);
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(count, int(names.size()));
  EXPECT_EQ(names.size(), descriptions.size());
  for (const std::string &name : names) {
    EXPECT_FALSE(name.empty());
    // Neither end of a name may be a space or control character, so names come back trimmed.
    EXPECT_GT(static_cast<unsigned char>(name.front()), ' ') << "trimmed: " << name;
    EXPECT_GT(static_cast<unsigned char>(name.back()), ' ') << "trimmed: " << name;
  }
  // A null names list returns 0 and the message checked next.
  EXPECT_EQ(PcapGetAdapterNames(nullptr, &descriptions, error), 0);
  EXPECT_EQ(error, "String List not intialised");

  std::vector<uint32_t> addresses, masks, broadcasts;
  // An adapter that does not exist yields no addresses and an error with this prefix.
  EXPECT_EQ(PcapGetIPAddresses("vantor-none0", addresses, masks, broadcasts, error), 0);
  EXPECT_EQ(error.rfind("Failed to get adaptor names", 0), 0u) << error;

  EXPECT_EQ(PcapLinkTypeName(DLT_EN10MB), "EN10MB");
  EXPECT_EQ(PcapLinkTypeName(DLT_LINUX_SLL2), "LINUX_SLL2");
  // An unknown link type has no name and gives an empty string.
  EXPECT_EQ(PcapLinkTypeName(99999), "");
}

TEST(PcapBinding, OpeningAMissingAdapterSaysWhich) {
  if (!LoadPacketDll())
    GTEST_SKIP() << "libpcap is not installed";
  std::string error;
  // Opening fails for an absent interface, and the error quotes its name before libpcap's reason.
  EXPECT_FALSE(PcapOpenAdapter("vantor-none0", 2000, false, error));
  EXPECT_EQ(error.rfind("Cannot Open Adapter \"vantor-none0\": ", 0), 0u) << error;
}

TEST(PcapBinding, LibraryNamedByTheEnvironment) {
  // Unloading first makes the next load read VANTOR_LIBPCAP again.
  UnloadPacketDll();
  ScopedEnv library("VANTOR_LIBPCAP", "libpcap.so.0.8");
  const bool loaded = LoadPacketDll();
  std::string version;
  PcapGetPacketVersion(version);
  // Unloads before any skip, so later tests load the library under its default name once ScopedEnv
  // restores the variable.
  UnloadPacketDll();
  if (!loaded)
    GTEST_SKIP() << "libpcap.so.0.8 is not installed";
  EXPECT_EQ(version.rfind("libpcap version", 0), 0u) << version;
}

// Without the library every operation says so, and the driver engine finds
// nothing to capture on. Loading is process-wide: the library is released
// before and after, so the other tests load it afresh.
class PcapBindingWithoutLibrary : public ::testing::Test {
protected:
  // Loading is process-wide; both hooks release it so no state crosses to other tests.
  void SetUp() override { UnloadPacketDll(); }
  void TearDown() override { UnloadPacketDll(); }
  // A member is built before SetUp and destroyed after TearDown, so the bad path is in place for
  // the whole test.
  ScopedEnv missing{"VANTOR_LIBPCAP", "/nonexistent/libpcap-vantor-missing.so.1"};
};

TEST_F(PcapBindingWithoutLibrary, EveryOperationReportsIt) {
  const std::string cannotLoad = "Cannot load libpcap";
  EXPECT_FALSE(LoadPacketDll());
  // A failed load is tried again on each call and fails again.
  EXPECT_FALSE(LoadPacketDll()) << "asked again, still not there";

  std::vector<std::string> names{"old"}, descriptions;
  std::string error;
  EXPECT_EQ(PcapGetAdapterNames(&names, &descriptions, error), 0);
  EXPECT_EQ(error, cannotLoad);

  std::string version;
  PcapGetDriverVersion(version);
  EXPECT_EQ(version, cannotLoad);
  version.clear();
  PcapGetPacketVersion(version);
  EXPECT_EQ(version, cannotLoad);

  std::vector<uint32_t> addresses, masks, broadcasts;
  error.clear();
  EXPECT_EQ(PcapGetIPAddresses("lo", addresses, masks, broadcasts, error), 0);
  EXPECT_EQ(error, cannotLoad);

  error.clear();
  EXPECT_FALSE(PcapOpenAdapter("lo", 2000, false, error));
  EXPECT_EQ(error, cannotLoad);
  error.clear();
  EXPECT_FALSE(PcapOpenFile("/dev/null", error));
  EXPECT_EQ(error, cannotLoad);

  // The handle names an adapter but nothing is open, so the read fails with the load error.
  TPcapHandle handle;
  handle.AdapterName = "lo";
  EXPECT_EQ(PcapReadPackets(handle, 0, collect, nullptr), -1);
  EXPECT_EQ(handle.ErrorText, cannotLoad);

  std::array<uint8_t, 6> mac;
  mac.fill(0xAB);
  error.clear();
  PcapGetMacAddress(handle, error, mac);
  EXPECT_EQ(error, cannotLoad);
  // The MAC is zeroed even when the library is missing.
  EXPECT_EQ(mac, (std::array<uint8_t, 6>{}));

  PcapBreakLoop(handle); // nothing to wake, nothing to call
  EXPECT_EQ(PcapLinkTypeName(DLT_EN10MB), "");
}

TEST_F(PcapBindingWithoutLibrary, TheDriverEngineHasNoAdapters) {
  TMonitorPcap monitor;
  // Constructing the monitor already tries the library, which sets LastError before any capture.
  EXPECT_EQ(monitor.DriverVersion(), "Cannot load libpcap");
  EXPECT_EQ(monitor.PacketVersion(), "Cannot load libpcap");
  EXPECT_TRUE(monitor.AdapterNameList().empty());
  EXPECT_TRUE(monitor.MonAdapter.empty());
  EXPECT_EQ(monitor.LastError(), "Cannot load libpcap");
  // With no adapters, the start gives a different message from the load error.
  monitor.StartCapture();
  EXPECT_FALSE(monitor.Connected());
  EXPECT_EQ(monitor.LastError(), "No Adaptors Found to Monitor");
  // Stopping while idle leaves it disconnected.
  monitor.StopCapture();
  EXPECT_FALSE(monitor.Connected());
}

// ------------------------------------------------------- the capture thread

bool setUp(int fd, const char *name) {
  ifreq request{};
  // The zeroed ifreq and the IFNAMSIZ-1 copy keep the name terminated.
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  // Reads the current flags first, so setting IFF_UP keeps the others.
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0)
    return false;
  request.ifr_flags = short(request.ifr_flags | IFF_UP);
  return ioctl(fd, SIOCSIFFLAGS, &request) == 0;
}

// Moves the calling thread (and the threads it starts) into a new network
// namespace with its loopback up, and back out at the end: the traffic the
// tests make never leaves it.
class PrivateNetwork {
public:
  PrivateNetwork() {
    // Opened before unshare so the destructor can return to this namespace. If the open fails,
    // reason_ keeps its default.
    original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0)
      return;
    // unshare moves only the calling thread; threads it starts later, such as the capture thread,
    // inherit the new namespace. It needs CAP_SYS_ADMIN, and errno goes into reason_ so the
    // fixture can skip with it.
    if (unshare(CLONE_NEWNET) != 0) {
      reason_ = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
      close(original_);
      original_ = -1;
      return;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Loopback starts down in a new namespace; ready_ is true only if it was brought up.
    ready_ = fd >= 0 && setUp(fd, "lo");
    if (fd >= 0)
      close(fd);
  }
  ~PrivateNetwork() {
    if (original_ >= 0) {
      // Returns this thread to its original namespace.
      EXPECT_EQ(setns(original_, CLONE_NEWNET), 0) << std::strerror(errno);
      close(original_);
    }
  }
  bool ready() const { return ready_; }
  const std::string &reason() const { return reason_; }

private:
  int original_ = -1;
  bool ready_ = false;
  std::string reason_ = "no private network namespace";
};

void sendUdp(uint16_t port, const std::string &text) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // Port and address go in network byte order.
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
            ssize_t(text.size()));
  close(fd);
}

// Runs the event loop until `done` or the deadline.
bool processEventsUntil(const std::function<bool()> &done,
                        std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Each round handles events for up to 20 ms, then sleeps 5 ms, until done() or the deadline.
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(5ms);
  }
  // Checks once more, so a condition met at the deadline still counts.
  return done();
}

class PcapBindingMonitor : public ::testing::Test {
protected:
  void SetUp() override {
    if (!LoadPacketDll())
      GTEST_SKIP() << "libpcap is not installed";
    // The network member was built before SetUp, so the namespace is already entered or its
    // failure recorded.
    if (!network.ready())
      GTEST_SKIP() << network.reason();
  }
  PrivateNetwork network;
};

TEST_F(PcapBindingMonitor, CapturesUntilStoppedAndStopsPromptly) {
  TMonitorPcap monitor;
  bool ended = false;
  QObject::connect(&monitor, &TMonitorPcap::CaptureEnded, [&] { ended = true; });
  std::mutex mutex;
  std::vector<TPacketInfo> seen;
  monitor.OnPacketEvent = [&](TPacketSource &, const TPacketInfo &info) {
    std::lock_guard lock(mutex);
    // Filters on the probe text, so other loopback traffic does not count.
    if (info.Payload.view().find("vantor-probe") != std::string_view::npos)
      seen.push_back(info);
  };
  monitor.MonAdapter = "lo";
  monitor.Addr = " 127.0.0.1\t";
  monitor.StartCapture();
  ASSERT_TRUE(monitor.Connected()) << monitor.LastError();
  EXPECT_EQ(monitor.Addr, "127.0.0.1") << "trimmed at the start";

  // A second start while running is refused.
  monitor.StartCapture();
  EXPECT_EQ(monitor.LastError(), "PCap Driver Already Running");
  EXPECT_TRUE(monitor.Connected()) << "the running capture is left alone";

  const auto delivered = [&] {
    std::lock_guard lock(mutex);
    return !seen.empty();
  };
  // Retries up to 20 times at 250 ms each, since a datagram sent before the capture is live goes
  // unseen.
  for (int attempt = 0; attempt < 20 && !delivered(); ++attempt) {
    sendUdp(9, "vantor-probe");
    processEventsUntil(delivered, 250ms);
  }
  ASSERT_TRUE(delivered());
  {
    std::lock_guard lock(mutex);
    // The source address is stored in network byte order.
    EXPECT_EQ(seen[0].SrcAddr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(seen[0].DstPort, 9);
    EXPECT_EQ(seen[0].IpProto, 17);
  }

  const auto before = std::chrono::steady_clock::now();
  monitor.StopCapture();
  // Stopping must return within 500 ms rather than waiting on the read timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
  EXPECT_FALSE(monitor.Connected());
  EXPECT_GT(monitor.TotSendPackets() + monitor.TotRecvPackets(), 0);
  monitor.StopCapture(); // again, idle: harmless
  // Runs events for 100 ms so a CaptureEnded queued by the stop would arrive before the check.
  processEventsUntil([] { return false; }, 100ms);
  EXPECT_FALSE(ended) << "a stop asked for is not an end by itself";

  monitor.StartCapture();
  EXPECT_TRUE(monitor.Connected()) << "starts again after a stop: " << monitor.LastError();
}

TEST_F(PcapBindingMonitor, AReceiverExceptionEndsTheCapture) {
  TMonitorPcap monitor;
  int endings = 0;
  // Counts endings, so the check below can require exactly one.
  QObject::connect(&monitor, &TMonitorPcap::CaptureEnded, [&] { ++endings; });
  std::atomic<int> calls{0};
  monitor.OnPacketEvent = [&](TPacketSource &, const TPacketInfo &) {
    ++calls;
    // Throws on the first probe: the capture must end with this message as LastError.
    throw std::runtime_error("receiver failed");
  };
  monitor.MonAdapter = "lo";
  monitor.StartCapture();
  ASSERT_TRUE(monitor.Connected()) << monitor.LastError();
  for (int attempt = 0; attempt < 20 && endings == 0; ++attempt) {
    sendUdp(9, "vantor-probe");
    processEventsUntil([&] { return endings > 0; }, 250ms);
  }
  ASSERT_EQ(endings, 1);
  EXPECT_FALSE(monitor.Connected());
  EXPECT_EQ(monitor.LastError(), "receiver failed");
  EXPECT_EQ(calls.load(), 1) << "nothing is delivered once the receiver failed";

  // The handler closed the adapter: a new capture can start.
  monitor.OnPacketEvent = nullptr;
  monitor.StartCapture();
  EXPECT_TRUE(monitor.Connected()) << monitor.LastError();
  monitor.StopCapture();
  EXPECT_FALSE(monitor.Connected());
}

// tun and WireGuard interfaces carry raw IP (DLT_RAW): captured like any other.
TEST_F(PcapBindingMonitor, RawIpLinksLikeTunAreCaptured) {
  // Created inside the private namespace, so the interface exists only there and only while this
  // descriptor is open.
  const int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (tun < 0)
    GTEST_SKIP() << "no /dev/net/tun";
  ifreq request{};
  std::strncpy(request.ifr_name, "vantor-tun0", IFNAMSIZ - 1);
  // IFF_NO_PI leaves the packet-information header off, so the link carries bare IP.
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  ASSERT_EQ(ioctl(tun, TUNSETIFF, &request), 0) << std::strerror(errno);
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Brings the tun interface up before capturing on it.
  ASSERT_TRUE(setUp(fd, "vantor-tun0"));
  close(fd);

  TMonitorPcap monitor;
  monitor.MonAdapter = "vantor-tun0";
  monitor.StartCapture();
  EXPECT_TRUE(monitor.Connected()) << monitor.LastError();
  monitor.StopCapture();
  EXPECT_FALSE(monitor.Connected());
  close(tun);
}

TEST_F(PcapBindingMonitor, AdapterAddressesAsText) {
  TMonitorPcap monitor;
  // A new monitor lists the namespace's adapters, and lo must be among them.
  const auto &names = monitor.AdapterNameList();
  ASSERT_NE(std::find(names.begin(), names.end(), "lo"), names.end());
  std::vector<std::string> addresses{"old"}, masks, broadcasts;
  // Returns the count: exactly one address, replacing the preset "old".
  ASSERT_EQ(monitor.GetAdapterAddresses("lo", addresses, masks, broadcasts), 1)
      << monitor.LastError();
  EXPECT_EQ(addresses, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(masks, std::vector<std::string>{"255.0.0.0"});
  // Only the broadcast count is checked, not its value.
  ASSERT_EQ(broadcasts.size(), 1u);

  // An empty adapter name is not filled in with a default: the start fails even though lo exists.
  monitor.MonAdapter.clear();
  monitor.StartCapture();
  EXPECT_EQ(monitor.LastError(), "No Adaptors Found to Monitor");
  EXPECT_FALSE(monitor.Connected());
}

} // namespace
