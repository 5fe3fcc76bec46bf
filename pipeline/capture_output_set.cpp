/*
 * Owns the recording and flow export of one capture. Open builds both outputs and gives the
 * pipeline raw pointers to them. Close destroys them without telling the pipeline, so Detach comes
 * first while the pipeline may still use them.
 */
#include "pipeline/capture_output_set.h"

#include "pipeline/capture_pipeline.h"

TCaptureOutputSet::EOutput TCaptureOutputSet::Open(TCapturePipeline &pipeline,
                                                   const TRecordOptions *record,
                                                   TIpfixOptions ipfix, bool readingFile,
                                                   std::string &error) {
  // Drops whatever an earlier Open left, so each call starts empty.
  Close();
  if (record) {
    TRecordOptions options = *record;
    // A file is read as fast as the disk takes the copy: nothing is left out.
    options.WaitWhenFull = readingFile;
    recorder_ = std::make_unique<TCaptureRecorder>(options);
    if (!recorder_->Open(error)) {
      Close();
      return EOutput::Recording;
    }
  }
  if (!ipfix.Collector.empty()) {
    ipfix.Paced = readingFile;
    exporter_ = std::make_unique<TIpfixExporter>(ipfix);
    if (!exporter_->Open(error)) {
      // Close here also destroys the recording opened above, so a failed export leaves nothing
      // open.
      Close();
      return EOutput::Export;
    }
  }
  // Reached only when every requested output opened; an output that was not asked for is passed as
  // null.
  pipeline.SetRecorder(recorder_.get());
  pipeline.SetFlowExporter(exporter_.get());
  return EOutput::None;
}

void TCaptureOutputSet::Detach(TCapturePipeline &pipeline) {
  pipeline.SetRecorder(nullptr);
  pipeline.SetFlowExporter(nullptr);
}

void TCaptureOutputSet::Close() {
  exporter_.reset();
  recorder_.reset();
}
