// Capture rights live in the capture helper alone. The tool and the window
// run as the user "nobody" with no capability (setpriv), from a folder that
// user can reach, beside a copy of the helper that holds the file
// capabilities; the traffic comes from a network namespace of the test's own
// into the host end of a veth pair.
#include "capture/capture_rights.h"
#include "capture/helper_protocol.h"
#include "capture/pcap_binding.h"
#include "tests/support/file_helpers.h"
#include "tests/support/netns.h"
#include "tests/support/nobody_folder.h"
#include "tests/support/temp_folder.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <net/if.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// "CapEff" -> "0000000000000000" and so on, from /proc/<pid>/status.
std::map<std::string, std::string> statusOf(pid_t pid) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(ReadWholeFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    fields[line.substr(0, colon)] = value;
  }
  return fields;
}

std::map<std::string, std::string> statusText(const std::string &text) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      fields[line.substr(0, colon)] = value;
    }
  }
  return fields;
}

// The children of `pid` (all its threads'), from /proc.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::istringstream list(ReadWholeFile(task.path().string() + "/children"));
    for (pid_t child; list >> child;)
      children.push_back(child);
  }
  return children;
}

constexpr const char *kNoCapabilities = "0000000000000000";

// The socket inodes among `pid`'s descriptors.
std::set<uint64_t> socketsOf(pid_t pid) {
  std::set<uint64_t> inodes;
  std::error_code error;
  for (const auto &fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = fs::read_symlink(fd.path(), error).string();
    if (!error && target.rfind("socket:[", 0) == 0)
      inodes.insert(std::stoull(target.substr(8)));
  }
  return inodes;
}

// The inodes of the sockets of `pid`'s network namespace that can put a
// frame or a datagram of any source on the wire: packet sockets and raw IP
// sockets. The inode is the last field of /proc/net/packet's lines and the
// tenth of raw and raw6's.
std::set<uint64_t> sendingSocketsOfNamespace(pid_t pid) {
  std::set<uint64_t> inodes;
  const std::string net = "/proc/" + std::to_string(pid) + "/net/";
  for (const auto &[table, field] : {std::pair{"packet", -1}, {"raw", 9}, {"raw6", 9}}) {
    std::istringstream lines(ReadWholeFile(net + table));
    std::string line;
    std::getline(lines, line); // the captions
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::vector<std::string> fields{std::istream_iterator<std::string>(words), {}};
      if (!fields.empty())
        inodes.insert(std::stoull(field < 0 ? fields.back() : fields.at(size_t(field))));
    }
  }
  return inodes;
}

std::set<uint64_t> sendingSockets(pid_t pid) {
  std::set<uint64_t> held;
  const std::set<uint64_t> sending = sendingSocketsOfNamespace(pid);
  for (const uint64_t inode : socketsOf(pid))
    if (sending.count(inode))
      held.insert(inode);
  return held;
}

class Unprivileged : public ::testing::Test {
protected:
  void SetUp() override {
    if (const std::string why = PrepareFolderForNobody(folder_, settings_); !why.empty())
      GTEST_SKIP() << why;
    copy(VANTOR_CLI_PATH, "vantor-cli");
    copy(VANTOR_HELPER_PATH, kCaptureHelperName);
  }

  void copy(const std::string &from, const std::string &name) { CopyProgram(from, folder_, name); }
  std::string helper() const { return folder_ + "/" + kCaptureHelperName; }
  void grantHelperRights() {
    const CommandOutput out = RunCommand("setcap cap_net_raw,cap_net_admin=eip " + helper());
    ASSERT_EQ(out.status, 0) << out.output;
  }

  // `program` (a copy in the folder) with `args`, as nobody with no
  // capability; standard output and error are read separately.
  void startAsNobody(QProcess &process, const std::string &program,
                     const std::vector<std::string> &args,
                     const std::map<QString, QString> &environment = {}) {
    QStringList all{"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--inh-caps=-all",
                    QString::fromStdString(folder_ + "/" + program)};
    for (const std::string &arg : args)
      all << QString::fromStdString(arg);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(settings_));
    env.remove("APPDATA");
    for (const auto &[name, value] : environment)
      env.insert(name, value);
    process.setProcessEnvironment(env);
    process.start("setpriv", all);
    ASSERT_TRUE(process.waitForStarted());
  }

  // Until the tool says it captures; `said` gets what it wrote meanwhile.
  static void waitForStart(QProcess &cli, std::string &said) {
    while (said.find("capturing on") == std::string::npos) {
      ASSERT_TRUE(cli.waitForReadyRead(20000)) << "no start: " << said;
      said += cli.readAllStandardError().toStdString();
    }
  }

  struct Result {
    int status = -1;
    std::string out;
    std::string err;
  };
  static Result finish(QProcess &process, std::string err = {}) {
    Result result;
    EXPECT_TRUE(process.waitForFinished(30000));
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput().toStdString();
    result.err = err + process.readAllStandardError().toStdString();
    return result;
  }

  TempFolder temp_{"privsep"};
  std::string folder_ = temp_.path();
  std::string settings_ = folder_ + "/config";
};

// ------------------------------------------------------------- live capture

class UnprivilegedCapture : public Unprivileged,
                            public ::testing::WithParamInterface<const char *> {
protected:
  void SetUp() override {
    Unprivileged::SetUp();
    if (IsSkipped())
      return;
    if (!net_.ready())
      GTEST_SKIP() << net_.error();
    if (std::string(GetParam()) == "driver" && !LoadPacketDll())
      GTEST_SKIP() << "libpcap is not installed";
  }
  TestNetnsPair net_{TestNetnsPair::Layout::HostEnd};
};

TEST_P(UnprivilegedCapture, CountsThePeersTrafficWhileNothingHoldsARight) {
  grantHelperRights();
  QProcess cli;
  cli.setReadChannel(QProcess::StandardError);
  startAsNobody(cli, "vantor-cli", {"-i", net_.a().dev, "-e", GetParam(), "--json", "-"});
  std::string said;
  ASSERT_NO_FATAL_FAILURE(waitForStart(cli, said));
  const pid_t pid = pid_t(cli.processId());
  const auto tool = statusOf(pid);
  EXPECT_EQ(tool.at("Uid").substr(0, tool.at("Uid").find('\t')), "65534");
  EXPECT_EQ(tool.at("CapPrm"), kNoCapabilities);
  EXPECT_EQ(tool.at("CapEff"), kNoCapabilities);
  // Whichever engine, the helper keeps the socket and streams what it
  // reads, holding nothing by now.
  const std::vector<pid_t> helpers = childrenOf(pid);
  ASSERT_EQ(helpers.size(), 1u);
  const auto helper = statusOf(helpers[0]);
  EXPECT_EQ(helper.at("CapEff"), kNoCapabilities);
  EXPECT_EQ(helper.at("CapPrm"), kNoCapabilities);
  EXPECT_EQ(helper.at("NoNewPrivs"), "1");
  // Not one descriptor of the tool's can send a frame; the helper's socket,
  // which could, is seen where it is.
  EXPECT_EQ(sendingSockets(pid), std::set<uint64_t>{});
  EXPECT_NE(sendingSockets(helpers[0]), std::set<uint64_t>{});

  // Datagrams of 1,442 bytes on the wire, of which the helper hands over
  // only the headers (nothing reads the payload): each counts whole.
  const CommandOutput ping =
      TestNetnsPair::exec(net_.b(), "ping -c 3 -i 0.2 -W 1 -s 1400 " + net_.a().addrText);
  ASSERT_EQ(ping.status, 0) << ping.output;
  ASSERT_EQ(kill(pid, SIGINT), 0);
  const Result r = finish(cli, said);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"Package Sent 3, Received 3\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"TotRecvBytes\": 4326"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"TotSendBytes\": 4326"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"Dest IP\": \"" + net_.b().addrText + "\""), std::string::npos);
}

// A recording keeps whole frames through the helper, with either engine: a
// jumbo ping's 8,028-byte datagrams (8,042-byte frames) are in the file
// whole, as tshark reads them back.
TEST_P(UnprivilegedCapture, ARecordingKeepsJumboFramesWhole) {
  if (RunCommand("command -v tshark").status != 0)
    GTEST_SKIP() << "tshark reads the file back";
  grantHelperRights();
  for (const NetnsSide *side : {&net_.a(), &net_.b()}) {
    const CommandOutput mtu =
        TestNetnsPair::exec(*side, "ip link set dev " + side->dev + " mtu 9000");
    ASSERT_EQ(mtu.status, 0) << mtu.output;
  }
  const std::string file = settings_ + "/jumbo.pcapng";
  QProcess cli;
  cli.setReadChannel(QProcess::StandardError);
  startAsNobody(cli, "vantor-cli", {"-i", net_.a().dev, "-e", GetParam(), "-w", file});
  std::string said;
  ASSERT_NO_FATAL_FAILURE(waitForStart(cli, said));
  const CommandOutput ping =
      TestNetnsPair::exec(net_.b(), "ping -c 2 -i 0.2 -W 1 -s 8000 " + net_.a().addrText);
  ASSERT_EQ(ping.status, 0) << ping.output;
  ASSERT_EQ(kill(pid_t(cli.processId()), SIGINT), 0);
  const Result r = finish(cli, said);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string whole = std::string(GetParam()) == "raw" ? "8028" : "8042";
  const std::string line = whole + "\t" + whole + "\n";
  const CommandOutput lengths = RunCommand("tshark -r '" + file +
                                           "' -Y icmp -T fields -e frame.len -e frame.cap_len "
                                           "2>/dev/null | grep '^[0-9]'");
  EXPECT_EQ(lengths.output, line + line + line + line);
}

// Through the helper too, a capture filter leaves out what it does not
// keep (the driver engine's helper hands it to the kernel), and a bad one
// is refused with libpcap's text.
TEST_P(UnprivilegedCapture, ACaptureFilterWorksThroughTheHelper) {
  grantHelperRights();
  QProcess bad;
  startAsNobody(bad, "vantor-cli",
                {"-i", net_.a().dev, "-e", GetParam(), "-F", "udp port", "-s", "1"});
  const Result refused = finish(bad);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Capture filter \"udp port\": can't parse filter expression"),
            std::string::npos)
      << refused.err;

  QProcess cli;
  cli.setReadChannel(QProcess::StandardError);
  startAsNobody(cli, "vantor-cli",
                {"-i", net_.a().dev, "-e", GetParam(), "-F", "icmp", "--json", "-"});
  std::string said;
  ASSERT_NO_FATAL_FAILURE(waitForStart(cli, said));
  const CommandOutput sent = TestNetnsPair::exec(
      net_.b(), "bash -c 'for i in 1 2 3; do echo x >/dev/udp/" + net_.a().addrText +
                    "/54; done; ping -c 2 -i 0.2 -W 1 " + net_.a().addrText + "'");
  ASSERT_EQ(sent.status, 0) << sent.output;
  ASSERT_EQ(kill(pid_t(cli.processId()), SIGINT), 0);
  const Result r = finish(cli, said);
  ASSERT_EQ(r.status, 0) << r.err;
  // The pings both ways, and the three "port unreachable" answers to the
  // datagrams (ICMP too); the datagrams themselves are left out.
  EXPECT_NE(r.out.find("\"Package Sent 5, Received 2\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\"UDP\""), std::string::npos) << "the datagrams were left out";
}

TEST_P(UnprivilegedCapture, AHelperWithoutRightsSaysHowToGrantThem) {
  QProcess cli;
  startAsNobody(cli, "vantor-cli", {"-i", net_.a().dev, "-e", GetParam(), "-s", "1"});
  const Result r = finish(cli);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("sudo setcap cap_net_raw,cap_net_admin=eip " + helper()), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Operation not permitted"), std::string::npos) << r.err;
}

TEST_P(UnprivilegedCapture, AMissingHelperIsNamedWithThePlacesLookedAt) {
  fs::remove(helper());
  QProcess cli;
  startAsNobody(cli, "vantor-cli", {"-i", net_.a().dev, "-e", GetParam(), "-s", "1"});
  const Result r = finish(cli);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("was not found"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(helper()), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Engines, UnprivilegedCapture, ::testing::Values("driver", "raw"));

std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// ------------------------------------------------- the helper asked directly

// The helper (with its rights) started as nobody by hand, as any member of
// its group could, and spoken to over its own protocol.
class HelperAskedDirectly : public Unprivileged {
protected:
  void SetUp() override {
    Unprivileged::SetUp();
    if (IsSkipped())
      return;
    if (!net_.ready())
      GTEST_SKIP() << net_.error();
    grantHelperRights();
  }
  void TearDown() override {
    if (control_ >= 0)
      close(control_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // As nobody, through `runner` (setpriv, or a tracer that runs it so).
  void start(std::vector<std::string> runner = {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                                "--clear-groups", "--inh-caps=-all"}) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], kHelperSocketFd);
    runner.push_back(helper());
    std::vector<char *> argv;
    for (std::string &word : runner)
      argv.push_back(word.data());
    argv.push_back(nullptr);
    char *envp[] = {nullptr};
    const int err = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    control_ = ends[0];
    ASSERT_EQ(err, 0);
    const THelperReceived hello = ReceiveHelperMessage(control_, 10000);
    ASSERT_EQ(hello.Result, EHelperReceive::Message);
    ASSERT_EQ(HelperMessageKind(hello.Message), EHelperMessage::Hello);
  }

  THelperReceived ask(EHelperMessage kind, const std::string &name, int32_t ifIndex = 0,
                      const std::string &filter = {}) {
    THelperMessage request;
    request.Kind = uint16_t(kind);
    request.IfIndex = ifIndex;
    request.SnapLen = 2000;
    SetHelperText(request.Name, name);
    SetHelperText(request.Text, filter);
    EXPECT_TRUE(SendHelperMessage(control_, request));
    return ReceiveHelperMessage(control_, 10000);
  }

  // The helper's exit status once it ended, within `seconds`; -1 if it runs on.
  int waitForExit(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  TestNetnsPair net_{TestNetnsPair::Layout::HostEnd};
  pid_t pid_ = -1;
  int control_ = -1;
};

// Names libpcap would take for netfilter queues and logs, USB, D-Bus or
// every interface at once, and names that are no interface of this
// namespace: each is refused with a reason, and the helper ends.
TEST_F(HelperAskedDirectly, OpensNetworkInterfacesOfItsNamespaceOnly) {
  const struct {
    EHelperMessage kind;
    std::string name;
    int32_t ifIndex;
    const char *said;
  } cases[] = {
      {EHelperMessage::PcapAdapter, "nflog:0", 0, "is not the name of a network interface"},
      {EHelperMessage::PcapAdapter, "nfqueue:0", 0, "is not the name of a network interface"},
      {EHelperMessage::PcapAdapter, "any", 0, "is not a network interface that vantor-capture"},
      {EHelperMessage::PcapAdapter, "usbmon0", 0, "is not a network interface that vantor-capture"},
      {EHelperMessage::PcapAdapter, "dbus-system", 0, "is not a network interface that"},
      {EHelperMessage::PcapAdapter, "../" + net_.a().dev, 0, "is not the name of a network"},
      {EHelperMessage::PcapAdapter, "vt-nowhere0", 0, "there is no network interface"},
      {EHelperMessage::PacketSocket, "", 0, ""},
      {EHelperMessage::PacketSocket, "", 999999, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name + " #" + std::to_string(c.ifIndex));
    start();
    const THelperReceived answer = ask(c.kind, c.name, c.ifIndex);
    ASSERT_EQ(answer.Result, EHelperReceive::Message);
    EXPECT_EQ(HelperMessageKind(answer.Message), EHelperMessage::Failed);
    EXPECT_EQ(answer.Fd, -1);
    EXPECT_NE(HelperText(answer.Message.Text).find(c.said), std::string::npos)
        << HelperText(answer.Message.Text);
    EXPECT_EQ(waitForExit(5), 1);
    close(control_);
    control_ = -1;
  }
}

// "host NAME" makes libpcap look the name up (here in /etc/hosts, never a
// resolver): the helper does so only once it gave up every capability. The
// helper runs traced by strace, which runs it as nobody with its rights.
TEST_F(HelperAskedDirectly, CompilesTheCaptureFilterHoldingNoCapability) {
  if (RunCommand("command -v strace").status != 0)
    GTEST_SKIP() << "strace is missing";
  const int32_t index = int32_t(if_nametoindex(net_.a().dev.c_str()));
  const std::string log = folder_ + "/trace.log";
  for (const EHelperMessage kind : {EHelperMessage::PcapAdapter, EHelperMessage::PacketSocket}) {
    SCOPED_TRACE(kind == EHelperMessage::PcapAdapter ? "driver" : "raw");
    start({"strace", "-f", "-qq", "-o", log, "-e", "trace=capset,openat", "-u", "nobody"});
    const THelperReceived opened = ask(kind, net_.a().dev, index, "host localhost");
    ASSERT_EQ(HelperMessageKind(opened.Message), EHelperMessage::Opened)
        << HelperText(opened.Message.Text);
    close(opened.Fd);
    close(control_);
    control_ = -1;
    EXPECT_EQ(waitForExit(10), 0);
    const std::vector<std::string> calls = linesOf(ReadWholeFile(log));
    const auto at = [&](const char *what) {
      return std::find_if(calls.begin(), calls.end(), [what](const std::string &line) {
        return line.find(what) != std::string::npos;
      });
    };
    const auto dropped = at("effective=0, permitted=0");
    const auto lookedUp = at("\"/etc/hosts\"");
    ASSERT_NE(lookedUp, calls.end()) << "the name was never looked up";
    ASSERT_NE(dropped, calls.end()) << "the capabilities were never given up";
    EXPECT_LT(dropped - calls.begin(), lookedUp - calls.begin()) << *lookedUp;
  }
}

// Opened on an interface nothing crosses, the helper ends when its caller
// says Stop (with its last word) and when the caller goes away, for each
// engine; it hands over a pipe, never a socket.
TEST_F(HelperAskedDirectly, EndsWhenItsCallerStopsOrGoesAway) {
  const int32_t index = int32_t(if_nametoindex(net_.a().dev.c_str()));
  ASSERT_GT(index, 0);
  for (const EHelperMessage kind : {EHelperMessage::PcapAdapter, EHelperMessage::PacketSocket}) {
    for (const bool stop : {true, false}) {
      SCOPED_TRACE(std::string(kind == EHelperMessage::PcapAdapter ? "driver" : "raw") +
                   (stop ? ", stopped" : ", caller gone"));
      start();
      const THelperReceived opened = ask(kind, net_.a().dev, index);
      ASSERT_EQ(HelperMessageKind(opened.Message), EHelperMessage::Opened)
          << HelperText(opened.Message.Text);
      ASSERT_GE(opened.Fd, 0);
      struct stat handed {};
      ASSERT_EQ(fstat(opened.Fd, &handed), 0);
      EXPECT_TRUE(S_ISFIFO(handed.st_mode));
      if (stop) {
        THelperMessage word;
        word.Kind = uint16_t(EHelperMessage::Stop);
        ASSERT_TRUE(SendHelperMessage(control_, word));
        THelperReceived last;
        do
          last = ReceiveHelperMessage(control_, 5000);
        while (last.Result == EHelperReceive::Message &&
               HelperMessageKind(last.Message) == EHelperMessage::Stats);
        EXPECT_EQ(HelperMessageKind(last.Message), EHelperMessage::Ended);
        EXPECT_EQ(HelperText(last.Message.Text), "");
      }
      // The stream stays open on this side: the socket alone tells.
      close(control_);
      control_ = -1;
      EXPECT_EQ(waitForExit(5), 0);
      close(opened.Fd);
    }
  }
}

// ------------------------------------------------------ the window's plug-ins

#ifdef VANTOR_WINDOW_PATH
TEST_F(Unprivileged, AQtPluginNamedByTheUserNeverRunsWithARight) {
  grantHelperRights();
  copy(VANTOR_WINDOW_PATH, "vantor");
  // The plug-in must sit where nobody can read it, like a user's own would.
  const std::string plugins = folder_ + "/qtplugins";
  fs::create_directories(plugins + "/styles");
  fs::copy_file(VANTOR_PROBE_STYLE_PATH,
                plugins + "/styles/" + fs::path(VANTOR_PROBE_STYLE_PATH).filename().string());
  RunCommand("chmod -R a+rX " + plugins);
  const std::string probe = settings_ + "/probe.txt";
  QProcess window;
  startAsNobody(window, "vantor", {},
                {{"QT_QPA_PLATFORM", "offscreen"},
                 {"QT_PLUGIN_PATH", QString::fromStdString(plugins)},
                 {"QT_STYLE_OVERRIDE", "vantorprobe"},
                 {"VANTOR_PROBE_OUT", QString::fromStdString(probe)}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(probe) && std::chrono::steady_clock::now() < deadline &&
         window.state() == QProcess::Running)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the probe's write ends
  window.kill();
  window.waitForFinished(10000);
  ASSERT_TRUE(fs::exists(probe)) << "the plug-in was never loaded: "
                                 << window.readAllStandardError().toStdString();
  const auto loaded = statusText(ReadWholeFile(probe));
  EXPECT_EQ(loaded.at("CapPrm"), kNoCapabilities);
  EXPECT_EQ(loaded.at("CapEff"), kNoCapabilities);
  EXPECT_EQ(RunCommand("getcap " + folder_ + "/vantor").output, "");
}
#endif

} // namespace
