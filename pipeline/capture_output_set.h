#pragma once

#include "export/capture_recorder.h"
#include "export/ipfix_exporter.h"

#include <memory>
#include <string>

class TCapturePipeline;

// The recording and the flow export of one capture: opened before the
// capture starts, so that a file or a collector that cannot be used is
// refused before any frame is lost, handed to the pipeline, and taken back
// once the capture stopped.
class TCaptureOutputSet {
public:
  enum class EOutput { None, Recording, Export };

  // Opens the recording when `record` is given and the export when `ipfix`
  // names a collector, set up for a file read when `readingFile` (the
  // recording then waits for the disk, the export paces its messages), and
  // hands them to `pipeline`. On failure nothing stays open: the output that
  // failed, `error` saying why.
  EOutput Open(TCapturePipeline &pipeline, const TRecordOptions *record, TIpfixOptions ipfix,
               bool readingFile, std::string &error);
  // Takes them back from the pipeline; they stay as they are until Close.
  void Detach(TCapturePipeline &pipeline);
  void Close();

  TCaptureRecorder *Recorder() const { return recorder_.get(); }
  TIpfixExporter *Exporter() const { return exporter_.get(); }

private:
  std::unique_ptr<TCaptureRecorder> recorder_;
  std::unique_ptr<TIpfixExporter> exporter_;
};
