// The recorder's files read back by the peers users open them with, its
// rotation, what it does with a queue that overflows, and the names it
// refuses before a capture starts.
#include "export/capture_recorder.h"

#include "tests/support/netns.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Frame {
  int64_t seconds;
  int32_t nanoseconds;
  uint32_t wireLength;
  std::vector<uint8_t> bytes;
};

// An Ethernet frame of `length` bytes (an IPv4 EtherType, then a counting
// pattern), so the peers take it as a frame and not as garbage.
std::vector<uint8_t> ethernetFrame(size_t length, uint8_t seed) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i)
    bytes[i] = uint8_t(seed + i);
  if (length >= 14) {
    bytes[12] = 0x08;
    bytes[13] = 0x00;
  }
  return bytes;
}

void record(TCaptureRecorder &recorder, const Frame &frame) {
  recorder.Record({frame.seconds, frame.nanoseconds, frame.wireLength, frame.bytes});
}

bool havePeer(const char *program) {
  return RunCommand(std::string("command -v ") + program + " >/dev/null").status == 0;
}

// "frame.len frame.cap_len seconds.microseconds" per frame, as tshark reads the file.
// Records one frame of 60 bytes to `path`, as a capture of one packet would.
void recordOneFrame(const std::string &path) {
  TRecordOptions options;
  options.Path = path;
  TCaptureRecorder recorder(options);
  std::string error;
  ASSERT_TRUE(recorder.Open(error)) << error;
  recorder.Begin(kLinkTypeEthernet, 262144, "");
  record(recorder, {1700000000, 0, 60, ethernetFrame(60, 0)});
  ASSERT_TRUE(recorder.Finish()) << recorder.Error();
  EXPECT_EQ(recorder.Recorded(), 1);
}

std::vector<std::string> tsharkFrames(const std::string &path) {
  const CommandOutput out =
      RunCommand("tshark -r '" + path +
                 "' -T fields -e frame.len -e frame.cap_len -e frame.time_epoch 2>/dev/null");
  EXPECT_EQ(out.status, 0) << out.output;
  std::vector<std::string> lines;
  std::istringstream text(out.output);
  for (std::string line; std::getline(text, line);) {
    if (line.empty() || line[0] < '0' || line[0] > '9')
      continue; // its warning about running as root
    lines.push_back(line);
  }
  return lines;
}

int tcpdumpCount(const std::string &path) {
  const CommandOutput out = RunCommand("tcpdump -nn -r '" + path + "' 2>/dev/null | wc -l");
  EXPECT_EQ(out.status, 0);
  return std::stoi(out.output);
}

class CaptureRecorderTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!havePeer("tcpdump") || !havePeer("tshark"))
      GTEST_SKIP() << "tcpdump and tshark read the files back";
  }
  TempFolder temp_{"recorder"};
  std::string folder_ = temp_.path() + "/";
};

// Whole and cut frames (a snap length shorter than the frame), both
// formats: the peers read every frame's lengths and time stamp back, to the
// nanosecond from pcapng, to the microsecond from classic pcap.
TEST_F(CaptureRecorderTest, AFileOfEitherFormatReadsBackInThePeers) {
  const std::vector<Frame> frames{
      {1700000000, 123456789, 60, ethernetFrame(60, 1)},
      {1700000001, 1000, 1514, ethernetFrame(1514, 2)},
      {1700000002, 999999999, 9000, ethernetFrame(96, 3)}, // cut to 96 bytes
      {1700000003, 0, 61, ethernetFrame(61, 4)},           // pcapng pads it
  };
  for (const char *name : {"trace.pcapng", "trace.pcap", "trace.PCAP", "no-ending"}) {
    SCOPED_TRACE(name);
    TRecordOptions options;
    options.Path = folder_ + name;
    TCaptureRecorder recorder(options);
    std::string error;
    ASSERT_TRUE(recorder.Open(error)) << error;
    recorder.Begin(kLinkTypeEthernet, 262144, "veth0");
    for (const Frame &frame : frames)
      record(recorder, frame);
    ASSERT_TRUE(recorder.Finish()) << recorder.Error();
    EXPECT_EQ(recorder.Recorded(), int64_t(frames.size()));
    EXPECT_EQ(recorder.Dropped(), 0);
    EXPECT_EQ(recorder.Files(), std::vector<std::string>{options.Path});
    EXPECT_FALSE(std::filesystem::exists(options.Path + ".part"));

    const bool pcap = CaptureFileFormatFor(name) == ECaptureFileFormat::Pcap;
    const std::vector<std::string> expected{
        pcap ? "60\t60\t1700000000.123456000" : "60\t60\t1700000000.123456789",
        "1514\t1514\t1700000001.000001000",
        pcap ? "9000\t96\t1700000002.999999000" : "9000\t96\t1700000002.999999999",
        "61\t61\t1700000003.000000000"};
    EXPECT_EQ(tsharkFrames(options.Path), expected);
    EXPECT_EQ(tcpdumpCount(options.Path), int(frames.size()));
    const CommandOutput type = RunCommand("capinfos -t '" + options.Path + "' 2>/dev/null");
    EXPECT_NE(type.output.find(pcap ? "- pcap\n" : "- pcapng\n"), std::string::npos) << type.output;
  }
}

// A capture that never began (its engine failed to open) leaves no file;
// one without a frame leaves a file that holds only its header.
TEST_F(CaptureRecorderTest, AnEmptyCaptureLeavesAnEmptyFileAndAFailedOneNone) {
  for (const bool begun : {false, true}) {
    TRecordOptions options;
    options.Path = folder_ + (begun ? "empty.pcapng" : "never.pcapng");
    TCaptureRecorder recorder(options);
    std::string error;
    ASSERT_TRUE(recorder.Open(error)) << error;
    if (begun)
      recorder.Begin(kLinkTypeRaw, 65535, "");
    ASSERT_TRUE(recorder.Finish());
    EXPECT_EQ(std::filesystem::exists(options.Path), begun);
    EXPECT_FALSE(std::filesystem::exists(options.Path + ".part"));
    if (begun)
      EXPECT_EQ(tcpdumpCount(options.Path), 0);
  }
}

// Rotation by size keeps only the last files; each is a whole file of its
// own, at most the size asked for, and together they hold the last frames.
TEST_F(CaptureRecorderTest, RotationStartsNewFilesAndKeepsTheLast) {
  TRecordOptions options;
  options.Path = folder_ + "ring.pcap";
  options.RotateBytes = 10000;
  options.Keep = 3;
  TCaptureRecorder recorder(options);
  std::string error;
  ASSERT_TRUE(recorder.Open(error)) << error;
  recorder.Begin(kLinkTypeEthernet, 262144, "");
  constexpr int kFrames = 100;
  for (int i = 0; i < kFrames; ++i)
    record(recorder, {1700000000 + i, 0, 1000, ethernetFrame(1000, uint8_t(i))});
  ASSERT_TRUE(recorder.Finish()) << recorder.Error();
  EXPECT_EQ(recorder.Recorded(), kFrames);

  // 24 bytes of header and 9 records of 1016 bytes fit in 10,000.
  const int files = (kFrames + 8) / 9;
  const std::vector<std::string> expected{folder_ + "ring-" + std::to_string(files - 2) + ".pcap",
                                          folder_ + "ring-" + std::to_string(files - 1) + ".pcap",
                                          folder_ + "ring-" + std::to_string(files) + ".pcap"};
  EXPECT_EQ(recorder.Files(), expected);
  int framesKept = 0;
  for (const auto &entry : std::filesystem::directory_iterator(temp_.path())) {
    const std::string path = entry.path().string();
    EXPECT_NE(std::find(expected.begin(), expected.end(), path), expected.end())
        << path << " should have been removed";
    EXPECT_LE(entry.file_size(), 10000u);
    framesKept += tcpdumpCount(path);
  }
  EXPECT_EQ(framesKept, 9 + 9 + (kFrames - 9 * (files - 1)));
  EXPECT_EQ(recorder.FilesWritten(), files);

  // A second recording numbers on after the files of the first, so the
  // newest files always bear the highest numbers.
  TCaptureRecorder again(options);
  ASSERT_TRUE(again.Open(error)) << error;
  again.Begin(kLinkTypeEthernet, 262144, "");
  record(again, {1700000500, 0, 1000, ethernetFrame(1000, 0)});
  ASSERT_TRUE(again.Finish()) << again.Error();
  EXPECT_EQ(again.Files(),
            std::vector<std::string>{folder_ + "ring-" + std::to_string(files + 1) + ".pcap"});
}

// Frames that come while the writer cannot take them (here: before the
// engine said what the records are) wait in a bounded queue; past it they
// are counted, so recorded and dropped always add up. Told to, the
// recorder waits for room instead.
TEST_F(CaptureRecorderTest, AFullQueueCountsWhatItCouldNotTake) {
  TRecordOptions options;
  options.Path = folder_ + "small-queue.pcapng";
  options.QueueBytes = 10 * 1024;
  TCaptureRecorder recorder(options);
  std::string error;
  ASSERT_TRUE(recorder.Open(error)) << error;
  constexpr int kFrames = 50;
  for (int i = 0; i < kFrames; ++i)
    record(recorder, {1700000000, i, 1000, ethernetFrame(1000, uint8_t(i))});
  recorder.Begin(kLinkTypeEthernet, 262144, "");
  ASSERT_TRUE(recorder.Finish());
  EXPECT_GT(recorder.Dropped(), 0);
  EXPECT_GT(recorder.Recorded(), 0);
  EXPECT_EQ(recorder.Recorded() + recorder.Dropped(), kFrames);
  EXPECT_EQ(tcpdumpCount(options.Path), recorder.Recorded());

  // Recording a file read, the reader waits for room instead.
  options.Path = folder_ + "waiting.pcapng";
  options.WaitWhenFull = true;
  TCaptureRecorder waiting(options);
  ASSERT_TRUE(waiting.Open(error)) << error;
  waiting.Begin(kLinkTypeEthernet, 262144, "");
  for (int i = 0; i < kFrames * 20; ++i)
    record(waiting, {1700000000, i, 1000, ethernetFrame(1000, uint8_t(i))});
  ASSERT_TRUE(waiting.Finish());
  EXPECT_EQ(waiting.Dropped(), 0);
  EXPECT_EQ(waiting.Recorded(), kFrames * 20);
  EXPECT_EQ(tcpdumpCount(options.Path), kFrames * 20);
}

// Names that cannot be written are refused when the file is opened, before
// a capture starts; a device is written in place, never replaced.
TEST_F(CaptureRecorderTest, NamesThatCannotBeWrittenAreRefusedAndDevicesWrittenInPlace) {
  const std::string readOnly = folder_ + "read-only.pcap";
  std::ofstream(readOnly) << "old";
  chmod(readOnly.c_str(), 0444);
  const std::string linked = folder_ + "linked.pcap";
  ASSERT_EQ(symlink("/etc/passwd", (linked + ".part").c_str()), 0);
  const std::pair<std::string, std::string> refused[] = {
      {temp_.path(), "is a folder"},
      {readOnly, "is read-only"},
      {folder_ + "missing/x.pcap", "No such file or directory"},
      {linked, "cannot write \"" + linked + "\""}, // never through a link at the working name
      {"", "no file name"},
  };
  for (const auto &[path, reason] : refused) {
    SCOPED_TRACE(path);
    TRecordOptions options;
    options.Path = path;
    TCaptureRecorder recorder(options);
    std::string error;
    EXPECT_FALSE(recorder.Open(error));
    EXPECT_NE(error.find(reason), std::string::npos) << error;
  }
  std::ifstream kept(readOnly);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old");

  ASSERT_NO_FATAL_FAILURE(recordOneFrame("/dev/null"));
  struct stat device {};
  ASSERT_EQ(stat("/dev/null", &device), 0);
  EXPECT_TRUE(S_ISCHR(device.st_mode));
  EXPECT_FALSE(std::filesystem::exists("/dev/null.part"));
}

// A link to a regular file is kept: the recording replaces the file it names,
// as every other save does.
TEST_F(CaptureRecorderTest, ALinkToAFileKeepsPointingAtTheRecording) {
  const std::string target = folder_ + "elsewhere.pcap";
  std::ofstream(target) << "old";
  const std::string link = folder_ + "link.pcap";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(recordOneFrame(link));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link), target);
  EXPECT_EQ(std::filesystem::file_size(target), 24u + 16u + 60u);
  EXPECT_FALSE(std::filesystem::exists(target + ".part"));
}

} // namespace
