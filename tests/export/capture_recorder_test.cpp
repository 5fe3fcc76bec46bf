// The recorder's files read back by the peers users open them with, its
// rotation, what it does with a queue that overflows or a disk that fills,
// the names it refuses before a capture starts, and what other users put in
// its way.
#include "export/capture_recorder.h"

#include "tests/support/file_helpers.h"
#include "tests/support/file_modes.h"
#include "tests/support/netns.h"
#include "tests/support/planted_by_nobody.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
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

// Runs `body` in a child process and gives back what it returned, or
// "hung" when it did not end within `seconds`: a wait without end is a
// failure here, not a test run that never ends.
std::string within(int seconds, const std::function<std::string()> &body) {
  int result[2];
  if (pipe(result) != 0)
    return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(result[0]);
    const std::string said = body();
    [[maybe_unused]] const ssize_t n = write(result[1], said.data(), said.size());
    _exit(0);
  }
  close(result[1]);
  std::string said;
  pollfd ready{result[0], POLLIN, 0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (char buffer[4096];;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&ready, 1, int(left.count())) <= 0) {
      kill(child, SIGKILL);
      said = "hung";
      break;
    }
    const ssize_t got = read(result[0], buffer, sizeof buffer);
    if (got <= 0)
      break;
    said.append(buffer, size_t(got));
  }
  close(result[0]);
  waitpid(child, nullptr, 0);
  return said;
}

// Records `frames` frames of 1000 bytes; what Open or Finish said ("" when
// both succeeded).
std::string recordFrames(const TRecordOptions &options, int frames) {
  TCaptureRecorder recorder(options);
  std::string error;
  if (!recorder.Open(error))
    return error;
  recorder.Begin(kLinkTypeEthernet, 262144, "");
  for (int i = 0; i < frames; ++i)
    record(recorder, {1700000000 + i, 0, 1000, ethernetFrame(1000, uint8_t(i))});
  return recorder.Finish() ? std::string() : recorder.Error();
}

// A rotated recording never starts its numbers again over an earlier one's
// files, whatever its name holds, nor over a ".part" one left when cut short.
TEST_F(CaptureRecorderTest, ALaterRotatedRecordingNeverOverwritesAnEarlierOne) {
  const struct {
    const char *name;
    const char *numbered; // with "#" for the number
  } cases[] = {
      {"ring.pcap", "ring-#.pcap"}, {"trace.2024-12-14", "trace-#.2024-12-14"},
      {"x.pcap-1", "x-#.pcap-1"},   {"a-1-1.pcapng", "a-1-1-#.pcapng"},
      {"no-ending", "no-ending-#"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = folder_ + c.name + ".d/";
    std::filesystem::create_directory(folder);
    const auto numbered = [&](int number) {
      std::string name = c.numbered;
      return folder + name.replace(name.find('#'), 1, std::to_string(number));
    };
    TRecordOptions options;
    options.Path = folder + c.name;
    options.RotateBytes = 2500; // two frames of 1000 bytes a file
    ASSERT_EQ(recordFrames(options, 4), "");
    const std::string first = ReadWholeFile(numbered(1)), second = ReadWholeFile(numbered(2));
    ASSERT_FALSE(first.empty());

    ASSERT_EQ(recordFrames(options, 4), "");
    EXPECT_EQ(ReadWholeFile(numbered(1)), first);
    EXPECT_EQ(ReadWholeFile(numbered(2)), second);
    EXPECT_EQ(tcpdumpCount(numbered(3)) + tcpdumpCount(numbered(4)), 4);

    std::ofstream(numbered(7) + ".part") << "cut short";
    ASSERT_EQ(recordFrames(options, 1), "");
    EXPECT_EQ(ReadWholeFile(numbered(7) + ".part"), "cut short");
    EXPECT_EQ(tcpdumpCount(numbered(8)), 1);
  }
}

// Recordings give files the permissions every writer of ours gives them:
// one over an existing 0600 recording stays 0600.
TEST_F(CaptureRecorderTest, PermissionsComeFromTheUmaskOrTheReplacedFile) {
  const std::string path = folder_ + "modes.pcap";
  ExpectModesOfTheUmaskOrTheReplacedFile(path, [&] { recordOneFrame(path); });
}

// Nobody may write into the recording's folder, as into /tmp; a file of
// root's elsewhere is what nobody's links point at.
class PlantedByNobodyTest : public CaptureRecorderTest {
protected:
  void SetUp() override {
    CaptureRecorderTest::SetUp();
    if (IsSkipped())
      return;
    if (const std::string why = CannotActAsNobody(); !why.empty())
      GTEST_SKIP() << why;
    ASSERT_TRUE(ShareLikeTmp(temp_.path()));
  }
  const TRootsFile roots_{"recorder"};
};

// What nobody puts in a folder anyone may write into (as /tmp) never steers
// a recording of root's: a link to root's file, a folder link, or a FIFO at
// the name or its ".part" is refused at once with the reason, and root's
// files stay as they were. A FIFO nobody reads is an error, never a wait.
TEST_F(PlantedByNobodyTest, IsRefusedAtOnce) {
  ASSERT_TRUE(AsNobody("cd " + folder_ + " && ln -s " + roots_.path() + " link.pcap && ln -s " +
                       roots_.folder() + " folder && mkfifo fifo.pcap part.pcap.part" +
                       " read.pcap"));
  ASSERT_EQ(mkfifo((folder_ + "own-fifo.pcap").c_str(), 0600), 0);
  // Someone reads nobody's FIFO: it still is not root's to write to.
  const int reader = open((folder_ + "read.pcap").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);

  const struct {
    std::string name;
    std::string reason;
  } cases[] = {
      {"link.pcap", "the link \"" + folder_ + "link.pcap\" belongs to another user"},
      {"folder/precious", "the link \"" + folder_ + "folder\" belongs to another user"},
      {"fifo.pcap", "cannot write \"" + folder_ + "fifo.pcap\": it belongs to another user"},
      {"own-fifo.pcap", "nothing reads from it"}, // root's own, but no reader
      {"part.pcap", "\"" + folder_ + "part.pcap.part\" is in the way: it is a FIFO"},
      {"read.pcap", "cannot write \"" + folder_ + "read.pcap\": it belongs to another user"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string said = within(5, [&] {
      TRecordOptions options;
      options.Path = folder_ + c.name;
      TCaptureRecorder recorder(options);
      std::string error;
      return recorder.Open(error) ? std::string("opened") : error;
    });
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
  }
  char byte;
  EXPECT_EQ(read(reader, &byte, 1), 0) << "nothing was written to nobody's FIFO";
  close(reader);
  EXPECT_TRUE(roots_.Untouched());
}

// The next rotation name is planted while the recording runs: a name taken
// (nobody's link to root's file, a FIFO) is passed over and never written
// through nor removed by Keep; a FIFO at its ".part" ends the recording at
// once with the reason, the frames before kept.
TEST_F(PlantedByNobodyTest, AtTheNextRotationName) {
  const struct {
    const char *name;
    std::string plant; // as nobody, once the first file is open
    std::string said;  // by Finish
    std::vector<int> kept;
  } cases[] = {
      {"link", "ln -s " + roots_.path() + " link-2.pcap", "", {3}},
      {"fifo", "mkfifo fifo-2.pcap", "", {3}},
      {"part", "mkfifo part-2.pcap.part", "\"" + folder_ + "part-2.pcap.part\" is in the way", {1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string said = within(5, [&] {
      TRecordOptions options;
      options.Path = folder_ + c.name + ".pcap";
      options.RotateBytes = 1500; // a file a frame
      options.Keep = 1;
      TCaptureRecorder recorder(options);
      std::string error;
      if (!recorder.Open(error))
        return error;
      if (!AsNobody("cd " + folder_ + " && " + c.plant))
        return std::string("cannot plant");
      recorder.Begin(kLinkTypeEthernet, 262144, "");
      for (int i = 0; i < 2; ++i)
        record(recorder, {1700000000 + i, 0, 1000, ethernetFrame(1000, uint8_t(i))});
      return recorder.Finish() ? std::string() : recorder.Error();
    });
    if (c.said.empty())
      EXPECT_EQ(said, "");
    else
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
    for (const int number : c.kept)
      EXPECT_EQ(tcpdumpCount(folder_ + c.name + "-" + std::to_string(number) + ".pcap"), 1);
  }
  EXPECT_TRUE(roots_.Untouched());
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ + "link-2.pcap"));
}

// Keep removes only what this recording wrote, and only while it still is
// the user's own: a file nobody put in the place of one (in a folder of
// nobody's, where that is allowed) stays.
TEST_F(CaptureRecorderTest, KeepNeverRemovesAFileOfAnotherUser) {
  if (const std::string why = CannotActAsNobody(); !why.empty())
    GTEST_SKIP() << why;
  const passwd *nobody = getpwnam("nobody");
  ASSERT_EQ(chown(temp_.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  TRecordOptions options;
  options.Path = folder_ + "ring.pcap";
  options.RotateBytes = 1500; // a file a frame
  options.Keep = 2;
  TCaptureRecorder recorder(options);
  std::string error;
  ASSERT_TRUE(recorder.Open(error)) << error;
  recorder.Begin(kLinkTypeEthernet, 262144, "");
  for (int i = 0; i < 2; ++i)
    record(recorder, {1700000000 + i, 0, 1000, ethernetFrame(1000, uint8_t(i))});
  const std::string first = folder_ + "ring-1.pcap";
  for (int wait = 0; wait < 500 && !std::filesystem::exists(first); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(AsNobody("cd " + folder_ + " && echo mine > mine && mv -f mine ring-1.pcap"));
  record(recorder, {1700000002, 0, 1000, ethernetFrame(1000, 2)});
  ASSERT_TRUE(recorder.Finish()) << recorder.Error();
  EXPECT_EQ(ReadWholeFile(first), "mine\n");
  EXPECT_EQ(recorder.Files(),
            (std::vector<std::string>{folder_ + "ring-2.pcap", folder_ + "ring-3.pcap"}));
}

// A disk that fills: the file is cut back to its last whole record and still
// gets its name, the peers read it to its end without an error, and the
// count said is what it holds. With rotation the earlier files are whole.
TEST_F(CaptureRecorderTest, AFullDiskLeavesWholeRecordsAndSaysHowMany) {
  const struct {
    const char *name;
    int64_t rotateBytes;
  } cases[] = {{"full.pcap", 0}, {"full.pcapng", 0}, {"ring.pcapng", 100000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string disk = folder_ + c.name + ".disk";
    std::filesystem::create_directory(disk);
    TSmallDisk small(disk, "256k");
    if (!small.mounted())
      GTEST_SKIP() << small.error();
    TRecordOptions options;
    options.Path = disk + "/" + c.name;
    options.RotateBytes = c.rotateBytes;
    options.WaitWhenFull = true; // every frame reaches the disk or is counted as lost there
    TCaptureRecorder recorder(options);
    std::string error;
    ASSERT_TRUE(recorder.Open(error)) << error;
    recorder.Begin(kLinkTypeEthernet, 262144, "");
    constexpr int kFrames = 1000; // about a megabyte
    for (int i = 0; i < kFrames; ++i)
      record(recorder, {1700000000 + i, 0, 1000, ethernetFrame(1000, uint8_t(i))});
    EXPECT_FALSE(recorder.Finish());
    EXPECT_NE(recorder.Error().find("No space left on device"), std::string::npos)
        << recorder.Error();
    EXPECT_GT(recorder.Recorded(), 0);
    EXPECT_EQ(recorder.Recorded() + recorder.Dropped(), kFrames);

    int64_t read = 0;
    for (const std::string &file : recorder.Files()) {
      const CommandOutput peer = RunCommand("tcpdump -nn -r '" + file + "' 2>&1 >/dev/null");
      EXPECT_EQ(peer.output.find("truncated"), std::string::npos) << peer.output;
      read += tcpdumpCount(file);
    }
    EXPECT_EQ(read, recorder.Recorded());
    EXPECT_EQ(recorder.Files().size(), size_t(recorder.FilesWritten()));
    for (const std::string &name : FolderNames(disk))
      EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }
}

// The queue's bound holds for the memory it really takes: a million frames
// of one byte, each with its time stamp and lengths, stay within it.
TEST_F(CaptureRecorderTest, TheQueueBoundHoldsForTinyFrames) {
  TRecordOptions options;
  options.Path = folder_ + "tiny.pcapng";
  options.QueueBytes = size_t(1) << 20;
  TCaptureRecorder recorder(options);
  std::string error;
  ASSERT_TRUE(recorder.Open(error)) << error;
  const auto heapInUse = [] {
    const struct mallinfo2 heap = mallinfo2();
    return heap.uordblks + heap.hblkhd;
  };
  const std::vector<uint8_t> byte{0x2a};
  const size_t before = heapInUse();
  constexpr int kFrames = 1000000;
  // Not begun: the writer takes nothing, so all that fits stays queued.
  for (int i = 0; i < kFrames; ++i)
    recorder.Record({1700000000, i, 1, byte});
  const size_t held = heapInUse() - before;
  EXPECT_LE(held, options.QueueBytes);
  EXPECT_GT(recorder.Dropped(), 0);

  recorder.Begin(kLinkTypeEthernet, 262144, "");
  ASSERT_TRUE(recorder.Finish()) << recorder.Error();
  EXPECT_EQ(recorder.Recorded() + recorder.Dropped(), kFrames);
  EXPECT_EQ(tcpdumpCount(options.Path), recorder.Recorded());
}

} // namespace
