// What the window's captures write besides the lists: the recording and
// the flow export its settings ask for, refused before a capture starts
// when they cannot be written, and what they did said at the end.
#include "ui/capture_outputs.h"

#include "export/recording_names.h"
#include "filters/ip_filter.h"
#include "pipeline/capture_pipeline.h"
#include "settings/file_config.h"

#include "tests/support/datagram_builder.h"
#include "tests/support/file_helpers.h"
#include "tests/support/netns.h"
#include "tests/support/pcap_file.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <filesystem>

namespace {

// The frames below travel from kGatewayMac to kOurMac, and the same kOurMac is passed as the
// capture's FileMac; both start with 0x02, the locally administered bit, so neither can belong to
// real hardware.
const std::array<uint8_t, 6> kOurMac{0x02, 0, 0, 0, 0, 1};
const std::array<uint8_t, 6> kGatewayMac{0x02, 0, 0, 0, 0, 2};

// Each test gets a fresh temporary folder and a pipeline whose filter subsystem and engines are
// set up in SetUp, before the test body runs.
class CaptureOutputs : public ::testing::Test {
protected:
  void SetUp() override {
    // folder_ ends in "/" because file names are appended to it directly, here and in the tests.
    pipeline_.InitFilterSubsystem(folder_, folder_);
    pipeline_.CreateEngines(EEngineChoice::Automatic, nullptr);
  }
  // temp_ is declared before folder_ so that it is constructed first; folder_'s initializer reads
  // temp_.path().
  TempFolder temp_{"outputs"};
  std::string folder_ = temp_.path() + "/";
  // An empty settings_ asks for neither a recording nor a flow export, which the last part of the
  // first test relies on.
  TFileConfig settings_;
  TFileConfig lang_;
  TCapturePipeline pipeline_;
};

TEST_F(CaptureOutputs, WhatCannotBeWrittenIsRefusedBeforeTheCapture) {
  const std::string aFile = folder_ + "a-file";
  // aFile is an ordinary file, so making a folder at its path fails with "Not a directory", and so
  // does making one below it.
  ASSERT_TRUE(WriteWholeFile(aFile, "x"));
  // Each case holds the settings key, its value, the record flag given to Begin, and the start of
  // the refusal expected; the second case stops at the path because the error text that follows is
  // not checked.
  const std::vector<std::tuple<std::string, std::string, bool, std::string>> cases{
      {"RecordFolder", aFile, true,
       "Record to file: cannot make the folder \"" + aFile + "\": Not a directory"},
      {"RecordFolder", aFile + "/below", true,
       "Record to file: cannot make the folder \"" + aFile + "/below\""},
      {"IpfixCollector", "127.0.0.1", false, "IpfixCollector: the collector is HOST:PORT"},
  };
  for (const auto &[key, value, record, reason] : cases) {
    SCOPED_TRACE(key + "=" + value);
    TFileConfig settings;
    settings.WriteString(key, value);
    TCaptureOutputs outputs(settings, lang_);
    const std::string refused = outputs.Begin(pipeline_, record, false);
    // rfind(reason, 0) is 0 only when refused begins with reason, so any detail appended after it
    // is allowed.
    EXPECT_EQ(refused.rfind(reason, 0), 0u) << refused;
    // After a refused Begin, End has nothing to report.
    EXPECT_EQ(outputs.End(pipeline_), "") << "nothing ran";
  }
  // Neither asked for: nothing to open, nothing to say.
  TCaptureOutputs outputs(settings_, lang_);
  EXPECT_EQ(outputs.Begin(pipeline_, false, false), "");
  EXPECT_EQ(outputs.End(pipeline_), "");
  EXPECT_EQ(outputs.LastRecording(), "");
}

TEST_F(CaptureOutputs, ACaptureIsRecordedAndSaidSo) {
  // Without the driver the capture file cannot be read, so the test is skipped instead of failing.
  if (!pipeline_.DriverAvailable())
    GTEST_SKIP() << "libpcap reads the capture file";
  std::vector<PcapRecord> records;
  for (uint32_t i = 0; i < 5; ++i) {
    records.push_back(
        {1700000000 + i, 0,
         EthernetFrame(kGatewayMac, kOurMac, 0x0800,
                       Ipv4Datagram(17, {10, 0, 0, 1}, {10, 0, 0, 9}, 1025, 53, Filled(20 + i)))});
  }
  const std::string capture = folder_ + "in.pcap";
  ASSERT_TRUE(WritePcapFile(capture, 1, records));
  const std::string recordings = folder_ + "recordings";
  settings_.WriteString("RecordFolder", recordings);

  TCaptureOutputs outputs(settings_, lang_);
  ASSERT_EQ(outputs.Begin(pipeline_, true, true), "");
  TCaptureOptions options;
  options.CaptureFile = capture;
  options.FileMac = kOurMac;
  QEventLoop loop;
  // The loop ends either when the capture finishes or after ten seconds, so a capture that never
  // finishes cannot hang the test.
  QObject::connect(&pipeline_, &TCapturePipeline::CaptureFinished, &loop, &QEventLoop::quit);
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  ASSERT_EQ(pipeline_.StartCapture(options), "");
  loop.exec();
  // StopCapture runs whichever way the loop ended, before End reads what was recorded.
  pipeline_.StopCapture();
  const std::string said = outputs.End(pipeline_);
  const std::string recording = outputs.LastRecording();
  EXPECT_EQ(said, "5 frames recorded to " + recording);
  // capture-YYYY-MM-DD-HHMMSS.pcapng in the folder chosen, made for it.
  EXPECT_EQ(recording.rfind(recordings + "/capture-", 0), 0u) << recording;
  // Every name has the same fixed-width stamp, so its length must be the folder's length plus the
  // 33 characters of any sample name.
  EXPECT_EQ(recording.size(),
            recordings.size() + std::string("/capture-2026-12-14-101502.pcapng").size())
      << recording;
  // tcpdump prints one line per packet it reads, so the line count is the number of frames in the
  // recording.
  const CommandOutput read = RunCommand("tcpdump -r '" + recording + "' 2>/dev/null | wc -l");
  EXPECT_EQ(std::atoi(read.output.c_str()), 5) << read.output;

  // The next capture records to a file of its own, even within the same
  // second; one without a recording leaves none to save.
  ASSERT_EQ(outputs.Begin(pipeline_, true, true), "");
  pipeline_.StopCapture();
  outputs.End(pipeline_);
  EXPECT_NE(outputs.LastRecording(), recording);
  EXPECT_TRUE(std::filesystem::exists(recording));
  ASSERT_EQ(outputs.Begin(pipeline_, false, true), "");
  outputs.End(pipeline_);
  EXPECT_EQ(outputs.LastRecording(), "");
}

// Captures of one second each get a name of their own.
TEST(RecordingNames, ACaptureNeverTakesAnotherCapturesName) {
  TempFolder temp{"names"};
  // One fixed time, so that all three names are asked for within the same second.
  const std::time_t second = 1765700000;
  const std::string first = NewRecordingName(temp.path(), second);
  ASSERT_TRUE(WriteWholeFile(first, "x"));
  const std::string second2 = NewRecordingName(temp.path(), second);
  ASSERT_TRUE(WriteWholeFile(second2, "x"));
  // The folder is given here with a trailing slash; the name must still be the same base with the
  // next number.
  const std::string third = NewRecordingName(temp.path() + "/", second);
  EXPECT_NE(first, second2);
  // first.size() - 7 strips ".pcapng", so the "-2" suffix goes in before the extension.
  EXPECT_EQ(second2, first.substr(0, first.size() - 7) + "-2.pcapng");
  EXPECT_EQ(third, first.substr(0, first.size() - 7) + "-3.pcapng");
}

} // namespace
