// What the command line accepts, and the clear refusals of what it cannot take.
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// One accepted command line: a label for failure traces, the arguments with no program name in
// front, and a check on the parsed result.
struct Accepted {
  const char *what;
  Args args;
  // Checks only the fields its case concerns and leaves the rest unchecked.
  std::function<bool(const TCliOptions &)> holds;
};

TEST(CliOptions, AcceptsEveryOptionInItsForms) {
  // Each case parses into fresh options, so absent options show their defaults. MaxConversations
  // stays -1 unless given, and an explicit 0 is kept as 0.
  const Accepted cases[] = {
      {"nothing: capture on the first adapter",
       {},
       [](const TCliOptions &o) {
         // With no arguments, the limits stay at zero, promiscuous mode and ignoring non-IP frames
         // are on, and the filter name is "All Data".
         return o.Adapter.empty() && o.CaptureFile.empty() && o.FilterName == "All Data" &&
                o.Engine == EEngineChoice::Automatic && o.Promiscuous && o.IgnoreNonIP &&
                !o.Items && o.PacketCount == 0 && o.Seconds == 0;
       }},
      {"listings",
       {"-L", "--list-filters"},
       [](const TCliOptions &o) { return o.ListAdapters && o.ListFilters; }},
      {"adapter, engine, filter, limits",
       {"-i", "eth1", "-e", "raw", "-f", "My Filter", "-c", "10", "-s", "5"},
       [](const TCliOptions &o) {
         // Each option here takes its value from the next argument.
         return o.Adapter == "eth1" && o.Engine == EEngineChoice::Raw &&
                o.FilterName == "My Filter" && o.PacketCount == 10 && o.Seconds == 5;
       }},
      {"attached values",
       {"-c5", "--interface=eth2", "--engine=driver", "--json=-"},
       [](const TCliOptions &o) {
         // Values may be attached, as "-c5" or "--name=value", and "-" as a file name stands for
         // standard output.
         return o.PacketCount == 5 && o.Adapter == "eth2" && o.Engine == EEngineChoice::Driver &&
                o.JsonFile == "-";
       }},
      {"file with its hardware address",
       {"-r", "in.pcap", "--mac", "02:00:5e:10:00:0A"},
       [](const TCliOptions &o) {
         // Hex digits may be in either case and are stored as six bytes. The refusals show that
         // hyphen separators are accepted as well, and that --mac needs -r.
         return o.CaptureFile == "in.pcap" && o.HaveMac &&
                o.Mac == std::array<uint8_t, 6>{0x02, 0x00, 0x5E, 0x10, 0x00, 0x0A};
       }},
      {"check buttons off, outputs",
       {"--no-promiscuous", "--keep-non-ip", "--items", "--rtf", "v.rtf"},
       [](const TCliOptions &o) {
         // These flags turn off options that are on by default.
         return !o.Promiscuous && !o.IgnoreNonIP && o.Items && o.RtfFile == "v.rtf";
       }},
      {"recording, rotated",
       {"-w", "rec.pcap", "--rotate", "100", "--keep=5"},
       [](const TCliOptions &o) {
         // --rotate and --keep both depend on -w, and --keep also needs --rotate.
         return o.RecordFile == "rec.pcap" && o.RotateMegabytes == 100 && o.KeepFiles == 5;
       }},
      {"recording to standard output beside a JSON file",
       {"-w-", "--json", "s.json"},
       [](const TCliOptions &o) { return o.RecordFile == "-" && o.JsonFile == "s.json"; }},
      {"capture filter",
       {"-F", "udp port 53"},
       [](const TCliOptions &o) { return o.CaptureFilter == "udp port 53"; }},
      {"help", {"-h"}, [](const TCliOptions &o) { return o.Help; }},
      {"the bound as Vantor.ini says",
       {},
       [](const TCliOptions &o) { return o.MaxConversations == -1; }},
      {"a bound on conversations",
       {"--max-conversations", "100000"},
       [](const TCliOptions &o) { return o.MaxConversations == 100000; }},
      {"the default bound, whatever Vantor.ini says",
       {"--max-conversations=0"},
       [](const TCliOptions &o) { return o.MaxConversations == 0; }},
  };
  for (const Accepted &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh object for each case, so nothing from an earlier case carries over.
    TCliOptions options;
    std::string error;
    // ASSERT stops at the first command line that fails to parse and prints the parser's reason.
    ASSERT_TRUE(ParseCliOptions(c.args, options, error)) << error;
    EXPECT_TRUE(c.holds(options));
  }
}

TEST(CliOptions, RefusesWhatItCannotTakeWithTheReason) {
  // Each expected message is matched as a substring, so the parser may add context around it. The
  // cases cover missing values, zero values, non-numbers, overflow, options that need others, and
  // several outputs sharing standard output.
  const std::pair<Args, const char *> cases[] = {
      {{"--bogus"}, "unknown option \"--bogus\""},
      {{"stray"}, "unexpected argument \"stray\""},
      {{"-i"}, "-i needs a value"},
      {{"--json"}, "--json needs a value"},
      {{"-e", "pcap"}, "the engine is \"driver\" or \"raw\""},
      {{"-c", "0"}, "-c needs a positive number"},
      {{"-c", "ten"}, "-c needs a positive number"},
      {{"-s", "-3"}, "-s needs a positive number"},
      {{"-s", "99999999999"}, "-s needs a positive number"},
      {{"--mac", "02-00-00-00-00"}, "--mac needs a hardware address"},
      {{"--mac", "02-00-00-00-00-0G"}, "--mac needs a hardware address"},
      {{"-r", "f.pcap", "-i", "eth0"}, "-i and -r cannot go together"},
      {{"-r", "f.pcap", "-e", "raw"}, "cannot go with -e raw"},
      {{"--mac", "02-00-00-00-00-01"}, "--mac applies to a file"},
      {{"--items", "--json", "-"}, "would all write to standard output"},
      {{"--rtf", "-", "--json", "-"}, "would all write to standard output"},
      {{"--rtf="}, "--rtf needs a file name, or - for standard output"},
      {{"--json", ""}, "--json needs a file name, or - for standard output"},
      {{"-w", "-", "--items"}, "would all write to standard output"},
      {{"-w", ""}, "-w needs a file name"},
      {{"-F", ""}, "-F needs a filter expression"},
      {{"--rotate", "10"}, "--rotate and --keep apply to the file -w records to"},
      {{"-w", "-", "--rotate", "10"}, "standard output cannot be rotated"},
      {{"-w", "r.pcap", "--keep", "3"}, "--keep applies to the files --rotate starts"},
      {{"-w", "r.pcap", "--rotate", "0"}, "--rotate needs a positive number"},
      {{"--max-conversations", "-1"}, "--max-conversations needs a number, 0 for the default"},
      {{"--max-conversations", "many"}, "--max-conversations needs a number"},
  };
  for (const auto &[args, expected] : cases) {
    // Traces by the first argument, so every case must have at least one.
    SCOPED_TRACE(args.front());
    TCliOptions options;
    std::string error;
    // The parse result is checked before the message, and a refused line must still leave a
    // message that contains the expected text.
    EXPECT_FALSE(ParseCliOptions(args, options, error));
    EXPECT_NE(error.find(expected), std::string::npos) << error;
  }
}

} // namespace
