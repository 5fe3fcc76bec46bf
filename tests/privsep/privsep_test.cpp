// Capture rights live in the capture helper alone. The tool and the window
// run as the user "nobody" with no capability (setpriv), from a folder that
// user can reach, beside a copy of the helper that holds the file
// capabilities; the traffic comes from a network namespace of the test's own
// into the host end of a veth pair.
#include "capture/capture_rights.h"
#include "capture/pcap_binding.h"
#include "tests/support/file_helpers.h"
#include "tests/support/netns.h"
#include "tests/support/nobody_folder.h"
#include "tests/support/temp_folder.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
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
  while (said.find("capturing on") == std::string::npos) {
    ASSERT_TRUE(cli.waitForReadyRead(20000)) << "no start: " << said;
    said += cli.readAllStandardError().toStdString();
  }
  const pid_t pid = pid_t(cli.processId());
  const auto tool = statusOf(pid);
  EXPECT_EQ(tool.at("Uid").substr(0, tool.at("Uid").find('\t')), "65534");
  EXPECT_EQ(tool.at("CapPrm"), kNoCapabilities);
  EXPECT_EQ(tool.at("CapEff"), kNoCapabilities);
  const std::vector<pid_t> helpers = childrenOf(pid);
  if (std::string(GetParam()) == "driver") {
    // The helper streams the adapter's records: it runs, holding nothing.
    ASSERT_EQ(helpers.size(), 1u);
    const auto helper = statusOf(helpers[0]);
    EXPECT_EQ(helper.at("CapEff"), kNoCapabilities);
    EXPECT_EQ(helper.at("CapPrm"), kNoCapabilities);
    EXPECT_EQ(helper.at("NoNewPrivs"), "1");
  } else {
    // The raw engine's socket was handed over: the helper is gone.
    EXPECT_TRUE(helpers.empty());
  }

  const CommandOutput ping =
      TestNetnsPair::exec(net_.b(), "ping -c 3 -i 0.2 -W 1 " + net_.a().addrText);
  ASSERT_EQ(ping.status, 0) << ping.output;
  ASSERT_EQ(kill(pid, SIGINT), 0);
  const Result r = finish(cli, said);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"Package Sent 3, Received 3\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"Dest IP\": \"" + net_.b().addrText + "\""), std::string::npos);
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
  while (said.find("capturing on") == std::string::npos) {
    ASSERT_TRUE(cli.waitForReadyRead(20000)) << "no start: " << said;
    said += cli.readAllStandardError().toStdString();
  }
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
