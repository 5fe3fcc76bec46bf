#pragma once

#include "pipeline/capture_output_set.h"
#include "settings/file_config.h"

#include <string>

class TCapturePipeline;

// What the window's captures write besides the lists: the recording (the
// "Record to file" check button: each capture to a file of its own in the
// folder of the setting RecordFolder) and the flow export (the setting
// IpfixCollector, with the other Ipfix settings of "Vantor.ini").
class TCaptureOutputs {
public:
  TCaptureOutputs(TBaseConfig &settings, TBaseConfig &lang);
  ~TCaptureOutputs();

  // Before a capture starts: opens the recording when `record` and the
  // export when a collector is set, and hands them to the pipeline. Empty,
  // or why the capture should not start.
  std::string Begin(TCapturePipeline &pipeline, bool record, bool readingFile);
  // Once the capture stopped: closes them. What they did, for the status
  // bar (empty when neither ran).
  std::string End(TCapturePipeline &pipeline);
  // The file the last capture recorded; empty when it recorded nothing
  // (or has not ended yet).
  const std::string &LastRecording() const { return lastRecording_; }

  // Where captures are recorded: the setting RecordFolder, else the
  // "recordings" folder of the user's data folder.
  static std::string RecordingFolder(TBaseConfig &settings);

private:
  TBaseConfig &settings_;
  TBaseConfig &lang_;
  TCaptureOutputSet outputs_;
  std::string collector_;
  std::string lastRecording_;
};
