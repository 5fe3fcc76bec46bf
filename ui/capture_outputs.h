#pragma once

#include "pipeline/capture_output_set.h"
#include "settings/file_config.h"

#include <string>

class TCapturePipeline;

// What the window's captures write besides the lists: the recording (the
// "Record to file" check button, to the file of the setting RecordFile) and
// the flow export (the setting IpfixCollector, with the other Ipfix
// settings of "Vantor.ini").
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
  // The file the last capture recorded; empty when it recorded nothing.
  const std::string &LastRecording() const { return lastRecording_; }

private:
  TBaseConfig &settings_;
  TBaseConfig &lang_;
  TCaptureOutputSet outputs_;
  std::string collector_;
  std::string lastRecording_;
};
