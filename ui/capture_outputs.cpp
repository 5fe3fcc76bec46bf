/*
 * Opens and closes the optional outputs of a capture: a recording file and an IPFIX export. Begin
 * reads the settings, chooses a new file name in the recording folder when recording, and opens
 * both outputs on the pipeline. It returns an empty text, or an error prefixed by the output that
 * failed. End detaches the outputs from the pipeline and finishes the recorder. It then builds one
 * summary line of records, drops, exported flows and errors, and closes the set. Begin stores the
 * collector and End stores the last file name, so End belongs after Begin on the same pipeline.
 */
#include "ui/capture_outputs.h"

#include "export/ipfix_settings.h"
#include "export/recording_names.h"
#include "packet/text_format.h"
#include "pipeline/capture_pipeline.h"
#include "settings/interface_texts.h"
#include "settings/settings_folder.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// Turns a count into decimal text with its digits grouped.
std::string countOf(int64_t count) {
  return GroupDigits(std::to_string(count));
}

} // namespace

TCaptureOutputs::TCaptureOutputs(TBaseConfig &settings, TBaseConfig &lang)
    : settings_(settings), lang_(lang) {}

TCaptureOutputs::~TCaptureOutputs() = default;

std::string TCaptureOutputs::RecordingFolder(TBaseConfig &settings) {
  const std::string chosen = settings.ReadString("RecordFolder", "");
  // An empty setting means the recordings folder under the data folder.
  return chosen.empty() ? DataFolder() + "recordings" : chosen;
}

std::string TCaptureOutputs::Begin(TCapturePipeline &pipeline, bool record, bool readingFile) {
  // Cleared first, so a failed or unrecorded begin leaves no earlier file name behind.
  lastRecording_.clear();
  TRecordOptions options;
  if (record) {
    const std::string folder = RecordingFolder(settings_);
    if (!EnsureFolder(folder))
      return "Record to file: cannot make the folder \"" + folder + "\": " + std::strerror(errno);
    options.Path = NewRecordingName(folder, std::time(nullptr));
  }
  const TIpfixOptions ipfix = ReadIpfixSettings(settings_);
  collector_ = ipfix.Collector;
  std::string error;
  // A null options pointer opens the set without a recording. The returned kind names which output
  // failed.
  switch (outputs_.Open(pipeline, record ? &options : nullptr, ipfix, readingFile, error)) {
  case TCaptureOutputSet::EOutput::Recording:
    return "Record to file: " + error;
  case TCaptureOutputSet::EOutput::Export:
    return "IpfixCollector: " + error;
  case TCaptureOutputSet::EOutput::None:
    break;
  }
  return {};
}

std::string TCaptureOutputs::End(TCapturePipeline &pipeline) {
  outputs_.Detach(pipeline);
  std::string said;
  if (TCaptureRecorder *recorder = outputs_.Recorder()) {
    const bool finished = recorder->Finish();
    const std::vector<std::string> files = recorder->Files();
    // The last file the recorder wrote becomes lastRecording_, or an empty string if it wrote
    // none.
    lastRecording_ = files.empty() ? std::string() : files.back();
    said =
        countOf(recorder->Recorded()) + " " + ReadText(lang_, kStrRecorded) + " " + lastRecording_;
    if (recorder->Dropped() > 0)
      said += "; " + countOf(recorder->Dropped()) + " " + ReadText(lang_, kStrNotRecorded);
    if (!finished)
      said += " (" + recorder->Error() + ")";
  }
  if (TIpfixExporter *exporter = outputs_.Exporter()) {
    if (!said.empty())
      said += "; ";
    said += countOf(exporter->FlowsExported()) + " " + ReadText(lang_, kStrFlowsExported) + " " +
            collector_;
    // The send error is appended only when some message went unsent or was refused.
    if (exporter->MessagesNotSent() > 0 || exporter->MessagesRefused() > 0)
      said += " (" + exporter->SendError() + ")";
  }
  // The set is closed only after its counts have been read.
  outputs_.Close();
  return said;
}
