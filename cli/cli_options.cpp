/*
 * Turns the program's arguments into a TCliOptions through one table that pairs each option's
 * names with whether it takes a value and an Apply function that checks and stores it.
 * ParseCliOptions starts from the defaults and matches each argument to the first table entry that
 * fits. It takes the value from the same argument or the next one, and applies it. Only after
 * every argument is taken does checkCombination reject options that cannot go together, and the
 * first error ends parsing.
 */
#include "cli/cli_options.h"

#include "base/number_parse.h"
#include "export/ipfix_exporter.h"

#include <functional>
#include <optional>

namespace {

// Apply gets the option's value, which is empty for an option that takes none, and stores it. It
// returns false with `error` set when the value is unacceptable.
struct TCliOption {
  const char *ShortName; // "-i", or null
  const char *LongName;  // "--interface"
  bool TakesValue;
  std::function<bool(TCliOptions &, const std::string &value, std::string &error)> Apply;
};

// Sets one bool member through a member pointer, so repeating a valueless option changes nothing.
bool flag(bool TCliOptions::*field, bool value, TCliOptions &options) {
  options.*field = value;
  return true;
}

// An output's name: a file, or "-" for standard output; never empty.
bool outputName(std::string &target, const char *option, const std::string &value,
                std::string &error) {
  // Only emptiness is checked here, as with "--rtf=". Nothing is opened.
  if (value.empty()) {
    error = std::string(option) + " needs a file name, or - for standard output";
    return false;
  }
  target = value;
  return true;
}

bool positiveNumber(const std::string &name, const std::string &value, int64_t &target,
                    std::string &error) {
  // StrictInteger yields an int32_t, so text that does not parse as one fails like zero or a
  // negative number: "-c 0" and "-c x" both set `error`.
  const std::optional<int32_t> number = StrictInteger(value);
  if (!number || *number <= 0) {
    error = name + " needs a positive number, not \"" + value + "\"";
    return false;
  }
  target = *number;
  return true;
}

const std::vector<TCliOption> &optionTable() {
  // Built on the first call and kept. findOption walks it in this order and returns the first
  // match.
  static const std::vector<TCliOption> table{
      {"-h", "--help", false,
       [](TCliOptions &o, const std::string &, std::string &) {
         return flag(&TCliOptions::Help, true, o);
       }},
      {"-L", "--list-adapters", false,
       [](TCliOptions &o, const std::string &, std::string &) {
         return flag(&TCliOptions::ListAdapters, true, o);
       }},
      {nullptr, "--list-filters", false,
       [](TCliOptions &o, const std::string &, std::string &) {
         return flag(&TCliOptions::ListFilters, true, o);
       }},
      {"-i", "--interface", true,
       [](TCliOptions &o, const std::string &v, std::string &) {
         o.Adapter = v;
         return true;
       }},
      {"-r", "--read", true,
       [](TCliOptions &o, const std::string &v, std::string &) {
         o.CaptureFile = v;
         return true;
       }},
      {"-e", "--engine", true,
       [](TCliOptions &o, const std::string &v, std::string &error) {
         // Only the two exact lowercase words are taken. The Automatic default has no name to ask
         // for.
         if (v == "driver")
           o.Engine = EEngineChoice::Driver;
         else if (v == "raw")
           o.Engine = EEngineChoice::Raw;
         else {
           error = "the engine is \"driver\" or \"raw\", not \"" + v + "\"";
           return false;
         }
         return true;
       }},
      {"-f", "--filter", true,
       [](TCliOptions &o, const std::string &v, std::string &) {
         o.FilterName = v;
         return true;
       }},
      {"-c", "--count", true,
       [](TCliOptions &o, const std::string &v, std::string &error) {
         return positiveNumber("-c", v, o.PacketCount, error);
       }},
      {"-s", "--seconds", true,
       [](TCliOptions &o, const std::string &v, std::string &error) {
         return positiveNumber("-s", v, o.Seconds, error);
       }},
      {nullptr, "--no-promiscuous", false,
       [](TCliOptions &o, const std::string &, std::string &) {
         return flag(&TCliOptions::Promiscuous, false, o);
       }},
      {nullptr, "--keep-non-ip", false,
       [](TCliOptions &o, const std::string &, std::string &) {
         return flag(&TCliOptions::IgnoreNonIP, false, o);
       }},
      {nullptr, "--mac", true,
       [](TCliOptions &o, const std::string &v, std::string &error) {
         // HaveMac lets checkCombination reject --mac without -r. A failed parse can leave Mac
         // partly written, but the whole parse fails then.
         if (!ParseMacText(v, o.Mac)) {
           error = "--mac needs a hardware address such as 02-00-00-00-00-01, not \"" + v + "\"";
           return false;
         }
         o.HaveMac = true;
         return true;
       }},
      {nullptr, "--top", false,
       [](TCliOptions &o, const std::string &, std::string &) {
         return flag(&TCliOptions::Top, true, o);
       }},
      {nullptr, "--items", false,
       [](TCliOptions &o, const std::string &, std::string &) {
         return flag(&TCliOptions::Items, true, o);
       }},
      {nullptr, "--rtf", true,
       [](TCliOptions &o, const std::string &v, std::string &error) {
         return outputName(o.RtfFile, "--rtf", v, error);
       }},
      {nullptr, "--json", true,
       [](TCliOptions &o, const std::string &v, std::string &error) {
         return outputName(o.JsonFile, "--json", v, error);
       }},
      {nullptr, "--csv", true,
       [](TCliOptions &o, const std::string &v, std::string &error) {
         return outputName(o.CsvFile, "--csv", v, error);
       }},
      {"-F", "--capture-filter", true,
       [](TCliOptions &o, const std::string &v, std::string &error) {
         if (v.empty()) {
           error = "-F needs a filter expression such as \"udp port 53\"";
           return false;
         }
         o.CaptureFilter = v;
         return true;
       }},
      {nullptr, "--ipfix", true,
       [](TCliOptions &o, const std::string &v, std::string &error) {
         std::string host;
         uint16_t port = 0;
         // The host and port are split only to check the form. The whole text is what gets stored.
         if (!SplitHostPort(v, host, port)) {
           error = "--ipfix needs the collector as HOST:PORT or [IPv6]:PORT, not \"" + v + "\"";
           return false;
         }
         o.IpfixCollector = v;
         return true;
       }},
      {"-w", "--write", true,
       [](TCliOptions &o, const std::string &v, std::string &error) {
         return outputName(o.RecordFile, "-w", v, error);
       }},
      {nullptr, "--rotate", true,
       [](TCliOptions &o, const std::string &v, std::string &error) {
         return positiveNumber("--rotate", v, o.RotateMegabytes, error);
       }},
      {nullptr, "--keep", true,
       [](TCliOptions &o, const std::string &v, std::string &error) {
         return positiveNumber("--keep", v, o.KeepFiles, error);
       }},
      {nullptr, "--max-conversations", true,
       [](TCliOptions &o, const std::string &v, std::string &error) {
         // Unlike positiveNumber, this accepts 0, which asks for the default bound. The -1 that
         // means the settings file remains only when the option is absent.
         const std::optional<int32_t> number = StrictInteger(v);
         if (!number || *number < 0) {
           error = "--max-conversations needs a number, 0 for the default, not \"" + v + "\"";
           return false;
         }
         o.MaxConversations = *number;
         return true;
       }},
  };
  return table;
}

// The option an argument names, and where its attached value starts
// ("--json=x", "-c5"); null when none does.
const TCliOption *findOption(const std::string &arg, std::optional<std::string> &attached) {
  // Cleared first so that an argument matched without a value keeps none from an earlier one.
  attached.reset();
  for (const TCliOption &option : optionTable()) {
    const std::string longName = option.LongName;
    if (arg == longName)
      return &option;
    // An attached long value follows '=': "--json=out.json" gives "out.json", and "--json=" gives
    // an empty value for the option's own check to judge.
    if (option.TakesValue && arg.rfind(longName + "=", 0) == 0) {
      attached = arg.substr(longName.size() + 1);
      return &option;
    }
    if (!option.ShortName)
      continue;
    const std::string shortName = option.ShortName;
    if (arg == shortName)
      return &option;
    // Every short name has two characters, so "-c5" gives "5". The size test leaves a bare "-c" to
    // the exact match above. A valueless option never matches with text attached, so "-hx" finds
    // no entry.
    if (option.TakesValue && arg.size() > 2 && arg.rfind(shortName, 0) == 0) {
      attached = arg.substr(2);
      return &option;
    }
  }
  return nullptr;
}

bool checkCombination(const TCliOptions &options, std::string &error) {
  // Only one message is given: the first conflict in this order sets `error`.
  const bool reading = !options.CaptureFile.empty();
  if (reading && !options.Adapter.empty())
    error = "-i and -r cannot go together: capture on an adapter or read a file";
  else if (reading && options.Engine == EEngineChoice::Raw)
    error = "-r reads through the driver engine; it cannot go with -e raw";
  else if (options.HaveMac && !reading)
    error = "--mac applies to a file read with -r; a live capture uses the adapter's address";
  else if (int(options.Items) + int(options.JsonFile == "-") + int(options.RtfFile == "-") +
               int(options.Top) + int(options.RecordFile == "-") + int(options.CsvFile == "-") >
           1)
    error = "--top, --items, --json -, --csv -, --rtf - and -w - would all write to standard "
            "output: use one, and give the others a file name";
  else if ((options.RotateMegabytes > 0 || options.KeepFiles > 0) && options.RecordFile.empty())
    error = "--rotate and --keep apply to the file -w records to";
  else if (options.RotateMegabytes > 0 && options.RecordFile == "-")
    error = "--rotate needs a file name: standard output cannot be rotated";
  else if (options.KeepFiles > 0 && options.RotateMegabytes == 0)
    error = "--keep applies to the files --rotate starts";
  return error.empty();
}

} // namespace

bool ParseMacText(const std::string &text, std::array<uint8_t, 6> &mac) {
  // Six two-digit pairs and five separators make 17 characters.
  if (text.size() != 17)
    return false;
  // The third character fixes the separator, and each later one must match it, so
  // "02-00:00-00-00-01" fails.
  const char separator = text[2];
  if (separator != '-' && separator != ':')
    return false;
  for (size_t i = 0; i < 6; ++i) {
    // Pair i starts at 3*i. For i = 2 its digits are characters 6 and 7, and character 5 must be
    // the separator.
    const size_t at = i * 3;
    if (i > 0 && text[at - 1] != separator)
      return false;
    int value = 0;
    for (size_t k = at; k < at + 2; ++k) {
      const char c = text[k];
      int digit;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
      else
        return false;
      // Two hex digits give 0 to 255. "a5" gives 10*16+5 = 165, which fits the byte.
      value = value * 16 + digit;
    }
    mac[i] = uint8_t(value);
  }
  return true;
}

bool ParseCliOptions(const std::vector<std::string> &args, TCliOptions &options,
                     std::string &error) {
  // Reset to the defaults so nothing carries over from an earlier call. A repeated option
  // overrides: "-c 5 -c 7" stops after 7.
  options = TCliOptions{};
  error.clear();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    std::optional<std::string> value;
    const TCliOption *option = findOption(arg, value);
    if (!option) {
      // An unmatched argument starting with '-' is an unknown option. Anything else is a stray
      // operand, since no option takes operands.
      error = arg.rfind("-", 0) == 0 ? "unknown option \"" + arg + "\""
                                     : "unexpected argument \"" + arg + "\"";
      return false;
    }
    if (option->TakesValue && !value) {
      // The next argument becomes the value whatever it looks like, so "-f -c" names the filter
      // "-c".
      if (i + 1 >= args.size()) {
        error = std::string(option->ShortName ? option->ShortName : option->LongName) +
                " needs a value";
        return false;
      }
      value = args[++i];
    }
    // Valueless options get an empty string, which their Apply ignores.
    if (!option->Apply(options, value.value_or(std::string()), error))
      return false;
  }
  // Conflicts are judged only once every argument is in, so the order of the options does not
  // affect them.
  return checkCombination(options, error);
}

std::string CliUsage() {
  return "usage: vantor-cli [-L | --list-filters] [-i NAME | -r FILE [--mac MAC]] "
         "[-e driver|raw] [-F EXPR] [-f FILTER] [-c N] [-s N] [--no-promiscuous] [--keep-non-ip] "
         "[--top | --items] [--rtf FILE|-] [--json FILE|-] [--csv FILE|-] "
         "[-w FILE|- [--rotate MB [--keep N]]] [--ipfix HOST:PORT] [--max-conversations N]";
}

std::string CliHelp() {
  return CliUsage() + R"(

Captures IPv4 and IPv6 traffic like the Vantor window, without one: counts every
conversation and service, runs each packet through a filter, and writes what
the filter's handlers produce.

  -L, --list-adapters   list the adapters with their addresses, and the engine
      --list-filters    list the filters (settings folder and plug-ins)
  -i, --interface NAME  capture on this adapter (default: the first that is
                        up, not loopback, with an IPv4 address, else
                        an IPv6 one)
  -r, --read FILE       read a pcap or pcapng file instead of capturing
      --mac MAC         with -r: the hardware address that counts as this
                        host's (without it, the one a pcapng file names;
                        else every frame counts as received)
  -e, --engine E        "driver" (libpcap) or "raw" (packet socket); default:
                        the driver engine when libpcap loads
  -F, --capture-filter EXPR
                        capture only what this libpcap filter expression keeps
                        (pcap-filter(7), as tcpdump takes it), also from a file
  -f, --filter NAME     the filter to apply (default "All Data")
  -c, --count N         stop after N packets
  -s, --seconds N       stop after N seconds
      --no-promiscuous  do not put the adapter in promiscuous mode
      --keep-non-ip     keep frames other than IPv4 and IPv6 (driver engine)
      --top             a full-screen view of the conversations with their rates,
                        busiest first (< > sort, r reverses, Tab services and
                        programs, q quits)
      --items           write the Data View items to standard output
      --rtf FILE|-      save the Data View as RTF at the end (- standard output)
      --json FILE|-     write the statistics as JSON at the end
      --csv FILE|-      write the conversation list as CSV at the end
  -w, --write FILE|-    record every captured frame to FILE while capturing:
                        pcapng, or classic pcap for a name ending in .pcap
                        (- standard output, pcapng); the raw engine records
                        IP datagrams without a link header
      --rotate MB       with -w: a new file every MB megabytes, named
                        FILE-1, FILE-2, ... before its ending
      --keep N          with --rotate: keep only the last N files
      --ipfix HOST:PORT export the flows to an IPFIX collector over UDP
                        (nfcapd, nfacctd, GoFlow2...); [IPv6]:PORT also
      --max-conversations N
                        keep at most N conversations (0: the default, 2,000,000,
                        or MaxConversations in Vantor.ini); past it the least
                        recently active go into one (others) row per service
                        and the totals stay exact
  -h, --help            this text

Ctrl-C (or a hang-up) stops the capture like the Stop button. Exit status: 0 done, 1 the
capture could not start or failed, 2 bad arguments.
)";
}
