#include "cli/cli_run.h"

#include "base/atomic_file.h"
#include "capture/monitor_pcap.h"
#include "cli/item_printer.h"
#include "cli/top_view.h"
#include "export/ipfix_settings.h"
#include "filters/plugin_modules.h"
#include "packet/text_format.h"
#include "packet/text_separators.h"
#include "pipeline/capture_output_set.h"
#include "pipeline/conversation_bound.h"
#include "pipeline/data_view_document.h"
#include "pipeline/json_writer.h"
#include "pipeline/list_captions.h"
#include "pipeline/list_csv.h"
#include "pipeline/row_order.h"
#include "pipeline/rtf_writer.h"
#include "pipeline/statistics_view.h"
#include "programs/program_table.h"
#include "settings/file_config.h"
#include "settings/interface_texts.h"
#include "settings/settings_folder.h"
#include "stats/traffic_class.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

namespace {

constexpr int kTickMs = 1000;
constexpr int kProgressMs = 200;
constexpr int kProgressWidth = 30;
// How much the capture thread may queue ahead of the writer while reading a
// file: enough for long stretches of work between exchanges, little memory.
constexpr size_t kFileQueueLimit = size_t(32) << 20;

int stopSignalFd = -1;

void onStopSignal(int) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(stopSignalFd, &one, sizeof one);
  // A second ctrl-C while the stop runs ends the program the usual way.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
}

void printError(const std::string &text) {
  std::fprintf(stderr, "vantor-cli: %s\n", text.c_str());
}

int badUsage(const std::string &text) {
  std::fprintf(stderr, "vantor-cli: %s\n%s\n", text.c_str(), CliUsage().c_str());
  return kExitBadUsage;
}

// The captions and summary texts from the language file the window would
// use; read only: the tool leaves the window's files as they are.
TListCaptions listCaptions(const std::string &settingsFolder) {
  TFileConfig settings;
  settings.SetFileName(settingsFolder + "Vantor.ini");
  settings.Load();
  TFileConfig lang;
  lang.SetFileName(ChooseLanguageFile(settings, settingsFolder, SystemLanguageId()));
  lang.Load();
  return ReadListCaptions(lang);
}

// "12 packets were lost: the counts below are low".
std::string lostText(int64_t lost, const TListCaptions &captions) {
  return std::to_string(lost) + " " + captions.PacketsLost;
}

// --max-conversations, else the setting of "Vantor.ini" (read only).
uint32_t maxConversations(const TCliOptions &options, const std::string &settingsFolder) {
  if (options.MaxConversations >= 0)
    return uint32_t(options.MaxConversations);
  TFileConfig settings;
  settings.SetFileName(settingsFolder + "Vantor.ini");
  settings.Load();
  return ReadMaxConversations(settings);
}

void listAdapters(TCapturePipeline &pipeline) {
  std::printf("%s\n", pipeline.EngineStatusText().c_str());
  const std::vector<std::string> names = pipeline.AdapterNames();
  const std::vector<std::string> descriptions = pipeline.AdapterDescriptions();
  for (size_t i = 0; i < names.size(); ++i) {
    std::string line = std::to_string(i + 1) + ". " + names[i];
    if (i < descriptions.size() && !descriptions[i].empty() && descriptions[i] != names[i])
      line += " (" + descriptions[i] + ")";
    std::vector<std::string> addresses, masks;
    pipeline.AdapterAddresses(int32_t(i), addresses, masks);
    for (size_t k = 0; k < addresses.size(); ++k)
      line += " " + addresses[k] + "/" + (k < masks.size() ? masks[k] : std::string()) + ";";
    for (const std::string &address : pipeline.AdapterAddresses6(int32_t(i)))
      line += " " + address + ";";
    std::printf("%s\n", line.c_str());
  }
}

std::optional<int32_t> findFilter(const std::string &name) {
  for (int32_t i = 0; i < IPFilterCount; ++i)
    if (IPFilters[size_t(i)].Name == name)
      return i;
  return std::nullopt;
}

// The statistics as JSON, written out in pieces as they are made: a table of
// a million conversations makes hundreds of megabytes of text. The lists'
// texts are made here, once, from the view the ticks kept (numbers only).
void writeStatisticsJson(TCapturePipeline &pipeline, const TStatisticsView &view,
                         const TListCaptions &captions, const TFileWriter &write) {
  constexpr size_t kPieceBytes = size_t(1) << 20;
  TJsonWriter json;
  bool written = true;
  const auto flush = [&](size_t atLeast) {
    if (written && json.Text().size() >= atLeast)
      written = write(json.TakeText());
  };
  const int32_t conversations = view.TrafficCount();
  json.BeginObject();
  json.Key("summary");
  json.BeginArray();
  // The lists' page shows no summary before the first conversation; then its
  // lines, the rates the last.
  if (conversations > 0) {
    std::string_view summary = view.Summary();
    for (size_t lineEnd; (lineEnd = summary.find("\r\n")) != std::string_view::npos;
         summary.remove_prefix(lineEnd + 2))
      json.String(std::string(summary.substr(0, lineEnd)));
    json.String(std::string(summary));
  }
  json.EndArray();
  const auto rows = [&](const char *key, int32_t count, const std::vector<std::string> &captions,
                        const std::function<std::string(int32_t, int32_t)> &cell) {
    json.Key(key);
    AppendListRows(json, captions, count, cell, [&] {
      flush(kPieceBytes);
      return written;
    });
  };
  rows("conversations", conversations, captions.Traffic,
       [&](int32_t row, int32_t column) { return view.TrafficText(row, column); });
  rows("services", view.ServiceCount(), captions.Service,
       [&](int32_t row, int32_t column) { return view.ServiceText(row, column); });
  rows("programs", view.ProgramCount(), captions.Programs,
       [&](int32_t row, int32_t column) { return view.ProgramText(row, column); });
  json.Key("counters");
  json.BeginObject();
  json.Key("TotSendBytes");
  json.Number(pipeline.TotSendBytes());
  json.Key("TotRecvBytes");
  json.Number(pipeline.TotRecvBytes());
  json.Key("TotSendPackets");
  json.Number(pipeline.TotSendPackets());
  json.Key("TotRecvPackets");
  json.Number(pipeline.TotRecvPackets());
  {
    // The TCP and UDP bytes, and those a program was found for.
    std::lock_guard lock(pipeline.StatsLock);
    json.Key("FlowBytes");
    json.Number(pipeline.Programs()->FlowBytes());
    json.Key("AttributedBytes");
    json.Number(pipeline.Programs()->AttributedBytes());
  }
  json.Key("KernelDrops");
  json.Number(pipeline.KernelDrops());
  json.EndObject();
  json.EndObject();
  flush(0);
  if (written)
    write("\n");
}

// "-" is standard output; anything else is written as WriteFileAtomically
// writes it (a device or FIFO in place).
bool writeOutput(const std::string &path, const std::function<void(const TFileWriter &)> &produce,
                 const char *what) {
  if (path == "-") {
    bool written = true;
    produce([&](std::string_view piece) {
      written = written && std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size();
      return written;
    });
    if (std::fflush(stdout) == 0 && written)
      return true;
    printError(std::string("cannot write the ") + what +
               " to standard output: " + std::strerror(errno));
    return false;
  }
  std::string error;
  if (WriteFileAtomically(path, produce, error))
    return true;
  printError(std::string("cannot write the ") + what + " file \"" + path + "\": " + error);
  return false;
}

// "[#######.......]  45%  1,234,567 packets" on one terminal line.
class TProgressBar {
public:
  explicit TProgressBar(const TMonitorPcap &monitor, const TCapturePipeline &pipeline)
      : monitor_(monitor), pipeline_(pipeline) {}
  void Show() {
    const int64_t size = monitor_.FileSize();
    const int64_t read = monitor_.FileBytesRead();
    const int percent = size > 0 ? int(std::min<int64_t>(100, read * 100 / size)) : 0;
    const int filled = percent * kProgressWidth / 100;
    std::string bar(size_t(filled), '#');
    bar.append(size_t(kProgressWidth - filled), '.');
    std::fprintf(stderr, "\r[%s] %3d%%  %s packets", bar.c_str(), percent,
                 GroupDigits(std::to_string(pipeline_.PacketsArrived())).c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  void Erase() {
    if (shown_)
      std::fputs("\r\x1b[K", stderr);
    shown_ = false;
  }

private:
  const TMonitorPcap &monitor_;
  const TCapturePipeline &pipeline_;
  bool shown_ = false;
};

} // namespace

int RunCli(const TCliOptions &options) {
  LoadSystemTextSeparators();
  const std::string settingsFolder = SettingsFolder();
  EnsureFolder(settingsFolder);

  TCapturePipeline pipeline;
  pipeline.InitFilterSubsystem(ExecutableFolder(), settingsFolder);
  if (options.ListFilters) {
    for (int32_t i = 0; i < IPFilterCount; ++i)
      std::printf("%s\n", IPFilters[size_t(i)].Name.c_str());
    return kExitOk;
  }
  const std::optional<int32_t> filterIndex = findFilter(options.FilterName);
  if (!filterIndex)
    return badUsage("no filter is named \"" + options.FilterName +
                    "\" (vantor-cli --list-filters lists them)");
  pipeline.SelectFilter(IPFilters[size_t(*filterIndex)]);

  // Nothing here shows host names, so no reverse lookups go out.
  pipeline.CreateEngines(options.Engine, nullptr);
  if (options.Engine == EEngineChoice::Driver && !pipeline.DriverAvailable()) {
    printError("Cannot load libpcap");
    return kExitFailed;
  }
  const bool readingFile = !options.CaptureFile.empty();
  if (readingFile && !pipeline.DriverAvailable()) {
    printError("Cannot load libpcap: reading a capture file needs it");
    return kExitFailed;
  }
  if (const int32_t failure = pipeline.RefreshAdapters(); failure != 0) {
    printError("cannot list the network adapters: " + std::string(std::strerror(failure)));
    return kExitFailed;
  }
  if (options.ListAdapters) {
    listAdapters(pipeline);
    return kExitOk;
  }

  // The full-screen view draws on the terminal and reads its keys there.
  if (options.Top && (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1))
    return badUsage("--top needs a terminal (standard input and output)");

  TCaptureOptions start;
  start.Promiscuous = options.Promiscuous;
  start.IgnoreNonIP = options.IgnoreNonIP;
  start.CaptureFile = options.CaptureFile;
  start.FileMac = options.Mac;
  start.CaptureFilter = options.CaptureFilter;
  // Payload is read only by the filter's handlers, for --items and --rtf,
  // and by a recording.
  start.HeadersOnly = !options.Items && options.RtfFile.empty() && options.RecordFile.empty();
  start.MaxConversations = maxConversations(options, settingsFolder);
  if (!readingFile) {
    const std::vector<std::string> names = pipeline.AdapterNames();
    start.AdapterIndex = pipeline.DefaultAdapterIndex();
    if (!options.Adapter.empty()) {
      const auto found = std::find(names.begin(), names.end(), options.Adapter);
      if (found == names.end())
        return badUsage("no adapter is named \"" + options.Adapter +
                        "\" (vantor-cli -L lists them)");
      start.AdapterIndex = int32_t(found - names.begin());
    }
  }

  const TListCaptions captions = listCaptions(settingsFolder);
  std::unique_ptr<TItemPrinter> printer;
  if (options.Items)
    printer = std::make_unique<TItemPrinter>(STDOUT_FILENO, isatty(STDOUT_FILENO) == 1);
  std::unique_ptr<TDataViewDocument> document;
  if (!options.RtfFile.empty())
    document = std::make_unique<TDataViewDocument>();

  // Nobody reads the filter's items otherwise: they are not made.
  pipeline.SetItemsWanted(printer || document);
  if (printer || document) {
    pipeline.OnFlush = [&printer, &document](const std::vector<std::string> &items) {
      for (const std::string &item : items) {
        if (printer)
          printer->Print(item);
        if (document)
          document->AppendItem(item);
      }
    };
  }
  if (readingFile)
    pipeline.SetQueueLimit(kFileQueueLimit);
  pipeline.SetPacketLimit(options.PacketCount);

  QCoreApplication *app = QCoreApplication::instance();
  QObject::connect(&pipeline, &TCapturePipeline::QueueFull, &pipeline,
                   [&pipeline] { pipeline.Timer1Timer(); });
  bool stopped = false;
  std::function<void()> redrawTop; // set while the terminal view shows
  const auto stop = [&] {
    if (stopped)
      return;
    stopped = true;
    pipeline.StopCapture();
    app->quit();
  };
  // The terminal view stays, showing the end, until the user quits it.
  const auto captureEnded = [&] {
    if (!redrawTop) {
      stop();
      return;
    }
    pipeline.StopCapture();
    redrawTop();
  };
  QObject::connect(&pipeline, &TCapturePipeline::CaptureFinished, &pipeline, captureEnded);

  // The recording and the export are opened before the capture starts.
  TCaptureOutputSet outputs;
  {
    TRecordOptions record;
    record.Path = options.RecordFile;
    record.RotateBytes = options.RotateMegabytes * 1000000;
    record.Keep = int32_t(options.KeepFiles);
    TIpfixOptions ipfix;
    if (!options.IpfixCollector.empty()) {
      TFileConfig settings;
      settings.SetFileName(settingsFolder + "Vantor.ini");
      settings.Load();
      ipfix = ReadIpfixSettings(settings);
      ipfix.Collector = options.IpfixCollector;
    }
    std::string outputError;
    const auto failed = outputs.Open(pipeline, options.RecordFile.empty() ? nullptr : &record,
                                     ipfix, readingFile, outputError);
    if (failed != TCaptureOutputSet::EOutput::None) {
      printError((failed == TCaptureOutputSet::EOutput::Recording ? "-w: " : "--ipfix: ") +
                 outputError);
      return kExitFailed;
    }
  }
  TCaptureRecorder *const recorder = outputs.Recorder();
  TIpfixExporter *const exporter = outputs.Exporter();

  const std::string error = pipeline.StartCapture(start);
  if (!error.empty()) {
    printError(error);
    return kExitFailed;
  }
  // Taken over before the start is said: whoever stops the tool on reading
  // it must find the stop in place.
  stopSignalFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::unique_ptr<QSocketNotifier> signalNotifier;
  if (stopSignalFd >= 0) {
    signalNotifier = std::make_unique<QSocketNotifier>(stopSignalFd, QSocketNotifier::Read);
    QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &pipeline, stop);
    signal(SIGINT, onStopSignal);
    signal(SIGTERM, onStopSignal);
    // A closed terminal or a dropped ssh session stops like ctrl-C, so a
    // recording is finished under its name.
    signal(SIGHUP, onStopSignal);
  }
  if (!readingFile)
    printError("capturing on " + pipeline.AdapterNames()[size_t(start.AdapterIndex)] + " (" +
               pipeline.EngineStatusText() + "); ctrl-C stops");
  // Ethernet frames tell their direction only by this host's address.
  if (readingFile && !options.HaveMac && pipeline.Driver()->LinkType() == DLT_EN10MB &&
      !pipeline.Driver()->KnowsAdapterMac())
    printError("without --mac nothing counts as sent (the file names no adapter's address): "
               "give this host's hardware address as --mac 02-00-00-00-00-01");

  // The lists, kept tick by tick as the window keeps them, only for the JSON
  // and the terminal view (they cost their numbers for every conversation).
  std::unique_ptr<TStatisticsView> view;
  if (!options.JsonFile.empty() || !options.CsvFile.empty() || options.Top) {
    view = std::make_unique<TStatisticsView>();
    view->SetRatesFollowPacketTime(readingFile);
  }
  std::unique_ptr<TTopView> top;
  TRowOrder topOrder;
  QElapsedTimer topClock;
  std::unique_ptr<QSocketNotifier> keys;
  const std::string where =
      readingFile ? options.CaptureFile : pipeline.AdapterNames()[size_t(start.AdapterIndex)];
  const auto refreshView = [&] {
    {
      std::lock_guard lock(pipeline.StatsLock);
      if (TTrafficClass *table = pipeline.Statistics(); view && table) {
        view->Refresh(*table, captions.Summary, captions.Rates);
        view->RefreshPrograms(*pipeline.Programs());
      }
    }
    if (redrawTop)
      redrawTop();
  };
  // A file's rates end their ticks on the whole seconds of its packets, so
  // the last whole second's rate is that second's own.
  if (view && readingFile)
    pipeline.OnPacketSecond = [&](TTrafficClass &table, TDateTime second) {
      view->Refresh(table, captions.Summary, captions.Rates, second);
    };
  if (options.Top) {
    top = std::make_unique<TTopView>();
    TTopView::DefaultSort(topOrder);
    topClock.start();
    redrawTop = [&] {
      // The capture thread refreshes the view too while it reads a file.
      std::lock_guard lock(pipeline.StatsLock);
      topOrder.Update(*view);
      std::string status =
          "vantor-cli --top  " + where + "  " + ElapsedText(topClock.elapsed() / 1000);
      if (!pipeline.Capturing)
        status += "  (ended)";
      if (const int64_t lost = pipeline.PacketsLost(); lost > 0)
        status += "  " + lostText(lost, captions);
      top->Draw(*view, topOrder, status);
    };
    keys = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(keys.get(), &QSocketNotifier::activated, &pipeline, [&] {
      if (!top->HandleKeys(topOrder)) {
        stop(); // q stops a capture still running, and ends the view
        return;
      }
      redrawTop();
    });
    redrawTop();
  }
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &pipeline, [&pipeline, &refreshView] {
    pipeline.Timer1Timer();
    refreshView();
  });
  tick.start(kTickMs);
  if (options.Seconds > 0)
    QTimer::singleShot(std::chrono::seconds(options.Seconds), &pipeline, stop);

  std::unique_ptr<TProgressBar> progress;
  QTimer progressTimer;
  if (readingFile && isatty(STDERR_FILENO) == 1 && !options.Top) {
    progress = std::make_unique<TProgressBar>(*pipeline.Driver(), pipeline);
    QObject::connect(&progressTimer, &QTimer::timeout, &pipeline,
                     [&progress] { progress->Show(); });
    progressTimer.start(kProgressMs);
  }

  app->exec();
  stop(); // the loop may have ended another way
  pipeline.OnPacketSecond = nullptr;
  redrawTop = nullptr;
  keys.reset();
  top.reset(); // the terminal as it was before the view
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  signalNotifier.reset();
  if (stopSignalFd >= 0)
    close(stopSignalFd);
  stopSignalFd = -1;
  progressTimer.stop();
  if (progress)
    progress->Erase();

  int status = kExitOk;
  // Said where the numbers go: whoever reads them must know they are low.
  if (const int64_t lost = pipeline.PacketsLost(); lost > 0)
    printError(lostText(lost, captions));
  if (const std::string engineError = pipeline.EngineError(); !engineError.empty()) {
    printError(engineError);
    status = kExitFailed;
  }
  outputs.Detach(pipeline);
  if (exporter) {
    const int64_t messages =
        exporter->MessagesSent() + exporter->MessagesNotSent() + exporter->MessagesRefused();
    const std::string ofAll = " of " + std::to_string(messages) + " IPFIX messages";
    std::string exported = "exported " + std::to_string(exporter->FlowsExported()) + " flows in " +
                           std::to_string(messages) + " IPFIX messages to " +
                           options.IpfixCollector;
    if (exporter->MessagesNotSent() > 0 || exporter->MessagesRefused() > 0) {
      exported = "could not export all flows to " + options.IpfixCollector + ": ";
      if (exporter->MessagesRefused() > 0)
        exported += "the collector refused " + std::to_string(exporter->MessagesRefused()) + ofAll;
      if (exporter->MessagesRefused() > 0 && exporter->MessagesNotSent() > 0)
        exported += "; ";
      if (exporter->MessagesNotSent() > 0)
        exported += std::to_string(exporter->MessagesNotSent()) + ofAll + " were not sent (" +
                    exporter->SendError() + ")";
      status = kExitFailed;
    }
    printError(exported);
  }
  if (recorder) {
    if (!recorder->Finish()) {
      printError("-w: " + recorder->Error());
      status = kExitFailed;
    }
    // What the queue could not take is said, never silently lost.
    std::string recorded = "recorded " + std::to_string(recorder->Recorded()) + " frames";
    if (recorder->Dropped() > 0) {
      recorded += "; " + std::to_string(recorder->Dropped()) + " frames could not be written";
      status = kExitFailed;
    }
    const std::vector<std::string> files = recorder->Files();
    const int64_t written = recorder->FilesWritten();
    if (written == 1 && !files.empty() && files[0] != "-")
      recorded += " to " + files[0];
    else if (written > 1)
      recorded +=
          " in " + std::to_string(written) + " files" +
          (files.empty()                     ? std::string()
           : size_t(written) == files.size() ? ", " + files.front() + " to " + files.back()
                                             : "; kept the last " + std::to_string(files.size()) +
                                                   ", " + files.front() + " to " + files.back());
    printError(recorded);
  }
  if (printer && !printer->Finish()) {
    printError("cannot write the items: " + std::string(std::strerror(errno)));
    status = kExitFailed;
  }
  if (document &&
      !writeOutput(
          options.RtfFile, [&](const TFileWriter &write) { WriteRtf(*document, write); }, "RTF"))
    status = kExitFailed;
  if (view)
    refreshView(); // what came after the last tick
  if (view && !options.CsvFile.empty() &&
      !writeOutput(
          options.CsvFile,
          [&](const TFileWriter &write) {
            WriteListCsv(
                captions.Traffic, view->TrafficCount(),
                [&](int32_t row, int32_t column) { return view->TrafficText(row, column); }, write);
          },
          "CSV"))
    status = kExitFailed;
  if (view && !options.JsonFile.empty()) {
    if (!writeOutput(
            options.JsonFile,
            [&](const TFileWriter &write) {
              writeStatisticsJson(pipeline, *view, captions, write);
            },
            "JSON"))
      status = kExitFailed;
  }
  return status;
}
