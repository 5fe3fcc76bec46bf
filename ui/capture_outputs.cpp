#include "ui/capture_outputs.h"

#include "export/capture_recorder.h"
#include "export/ipfix_settings.h"
#include "packet/text_format.h"
#include "pipeline/capture_pipeline.h"
#include "settings/interface_texts.h"

namespace {

std::string countOf(int64_t count) {
  return GroupDigits(std::to_string(count));
}

} // namespace

TCaptureOutputs::TCaptureOutputs(TBaseConfig &settings, TBaseConfig &lang)
    : settings_(settings), lang_(lang) {}

TCaptureOutputs::~TCaptureOutputs() = default;

std::string TCaptureOutputs::Begin(TCapturePipeline &pipeline, bool record, bool readingFile) {
  recorder_.reset();
  exporter_.reset();
  if (record) {
    TRecordOptions options;
    options.Path = settings_.ReadString("RecordFile", "");
    options.WaitWhenFull = readingFile;
    recorder_ = std::make_unique<TCaptureRecorder>(options);
    std::string error;
    if (!recorder_->Open(error)) {
      recorder_.reset();
      return "Record to file: " + error;
    }
  }
  TIpfixOptions ipfix = ReadIpfixSettings(settings_);
  if (!ipfix.Collector.empty()) {
    exporter_ = std::make_unique<TIpfixExporter>(ipfix);
    std::string error;
    if (!exporter_->Open(error)) {
      exporter_.reset();
      recorder_.reset();
      return "IpfixCollector: " + error;
    }
    collector_ = ipfix.Collector;
  }
  pipeline.SetRecorder(recorder_.get());
  pipeline.SetFlowExporter(exporter_.get());
  return {};
}

std::string TCaptureOutputs::End(TCapturePipeline &pipeline) {
  pipeline.SetRecorder(nullptr);
  pipeline.SetFlowExporter(nullptr);
  std::string said;
  if (recorder_) {
    const bool finished = recorder_->Finish();
    const std::vector<std::string> files = recorder_->Files();
    lastRecording_ = files.empty() ? std::string() : files.back();
    said =
        countOf(recorder_->Recorded()) + " " + ReadText(lang_, kStrRecorded) + " " + lastRecording_;
    if (recorder_->Dropped() > 0)
      said += "; " + countOf(recorder_->Dropped()) + " " + ReadText(lang_, kStrNotRecorded);
    if (!finished)
      said += " (" + recorder_->Error() + ")";
    recorder_.reset();
  }
  if (exporter_) {
    if (!said.empty())
      said += "; ";
    said += countOf(exporter_->FlowsExported()) + " " + ReadText(lang_, kStrFlowsExported) + " " +
            collector_;
    if (exporter_->MessagesNotSent() > 0)
      said += " (" + exporter_->SendError() + ")";
    exporter_.reset();
  }
  return said;
}
