// vantor-cli capturing live in side A of a veth pair of the test's own while
// copies of a small talker program, under names of their own, talk from
// side A to echo servers in side B: each client is named with its pid in the
// conversation list and the programs list, a connection that lives a few
// milliseconds included; a process of another user is named by its user
// unless the capture helper was given the right to see it.
#include "capture/capture_rights.h"
#include "tests/support/file_helpers.h"
#include "tests/support/netns.h"
#include "tests/support/nobody_folder.h"
#include "tests/support/temp_folder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char *kTcpPort = "7001";
constexpr const char *kQuickPort = "7002";

struct Client {
  int status = -1;
  long pid = 0;
  long elapsedUs = 0;
  std::string output;
};

long numberAfter(const std::string &text, const std::string &label) {
  const size_t at = text.find(label + " ");
  return at == std::string::npos ? 0 : std::stol(text.substr(at + label.size() + 1));
}

class ProgramsLive : public ::testing::Test {
protected:
  void SetUp() override {
    if (!net_.ready())
      GTEST_SKIP() << net_.error();
    if (!getpwnam("daemon"))
      GTEST_SKIP() << "the user daemon is needed";
    if (const std::string why = PrepareFolderForNobody(folder_, settings_); !why.empty())
      GTEST_SKIP() << why;
    copy(VANTOR_CLI_PATH, "vantor-cli");
    copy(VANTOR_HELPER_PATH, kCaptureHelperName);
    for (const char *name : {"vt-server", "vt-tcp", "vt-quick", "vt-udp", "vt-burst", "vt-other"})
      copy(VANTOR_TALKER_PATH, name);
    json_ = settings_ + "/live.json";
    for (const char *port : {kTcpPort, kQuickPort})
      startServer(port);
  }

  void TearDown() override {
    for (QProcess *server : servers_) {
      server->kill();
      server->waitForFinished();
      delete server;
    }
  }

  void copy(const std::string &from, const std::string &name) { CopyProgram(from, folder_, name); }

  void startServer(const char *port) {
    auto *server = new QProcess;
    servers_.push_back(server);
    server->start("ip", {"netns", "exec", QString::fromStdString(net_.b().ns),
                         QString::fromStdString(folder_ + "/vt-server"), "serve", port});
    ASSERT_TRUE(server->waitForStarted());
    ASSERT_TRUE(server->waitForReadyRead(10000)) << "the echo server did not start";
  }

  // As nobody the tool holds no right and uses the helper beside it.
  void startCli(QProcess &process, int seconds, bool asNobody) {
    QStringList args{"netns", "exec", QString::fromStdString(net_.a().ns)};
    if (asNobody)
      args << "setpriv"
           << "--reuid=nobody"
           << "--regid=nogroup"
           << "--clear-groups"
           << "--inh-caps=-all";
    args << QString::fromStdString(folder_ + "/vantor-cli") << "-i"
         << QString::fromStdString(net_.a().dev) << "-e"
         << "raw"
         << "-s" << QString::number(seconds) << "--json" << QString::fromStdString(json_);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(settings_));
    env.remove("APPDATA");
    env.remove("VANTOR_CAPTURE_HELPER");
    process.setProcessEnvironment(env);
    process.setReadChannel(QProcess::StandardError);
    process.start("ip", args);
    ASSERT_TRUE(process.waitForStarted());
    std::string said;
    while (said.find("capturing on") == std::string::npos) {
      ASSERT_TRUE(process.waitForReadyRead(20000)) << "no start: " << said;
      said += process.readAllStandardError().toStdString();
    }
  }

  QJsonObject finishCli(QProcess &process) {
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(ReadWholeFile(json_)), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return doc.object();
  }

  // A copy of the talker named `name` in side A, as `user` when given.
  Client runClient(const std::string &name, const std::string &args, const std::string &user = {}) {
    std::string command;
    if (!user.empty())
      command = "setpriv --reuid=" + user + " --regid=" + user + " --clear-groups ";
    command += folder_ + "/" + name + " " + args;
    const CommandOutput out = TestNetnsPair::exec(net_.a(), command);
    Client client;
    client.status = out.status;
    client.output = out.output;
    client.pid = numberAfter(out.output, "pid");
    client.elapsedUs = numberAfter(out.output, "elapsed_us");
    EXPECT_EQ(client.status, 0) << name << ": " << out.output;
    return client;
  }

  std::string server() const { return net_.b().addrText; }

  // The Program cell of the conversation with this service port and protocol.
  static std::string programOf(const QJsonObject &doc, const char *port, const char *protocol) {
    for (const QJsonValue &value : doc.value("conversations").toArray()) {
      const QJsonObject row = value.toObject();
      if (row.value("Sevice Port").toString() == port &&
          row.value("Package Type").toString() == protocol)
        return row.value("Program").toString().toStdString();
    }
    return "(no such conversation)";
  }

  static QJsonObject programRow(const QJsonObject &doc, const std::string &name) {
    for (const QJsonValue &value : doc.value("programs").toArray())
      if (value.toObject().value("Program").toString().toStdString() == name)
        return value.toObject();
    return {};
  }

  TestNetnsPair net_;
  TempFolder temp_{"programs-live"};
  std::string folder_ = temp_.path();
  std::string settings_ = temp_.path() + "/settings";
  std::string json_;
  std::vector<QProcess *> servers_;
};

TEST_F(ProgramsLive, TcpUdpAndAConnectionOfMillisecondsAreNamedWithTheirPids) {
  QProcess cli;
  startCli(cli, 4, false);
  const Client tcp = runClient("vt-tcp", "tcp " + server() + " " + kTcpPort + " 20000 100");
  // Its socket lives about 10 ms: the capture's few milliseconds of delay
  // plus the lookup must fit.
  const Client quick = runClient("vt-quick", "tcp " + server() + " " + kQuickPort + " 200 10");
  const Client udp = runClient("vt-udp", "udp " + server() + " " + kTcpPort + " 300 10");
  EXPECT_LT(quick.elapsedUs, 20000) << "the quick connection opens, sends and closes in 20 ms";
  const QJsonObject doc = finishCli(cli);

  struct Expected {
    const Client &client;
    const char *name;
    const char *port;
    const char *protocol;
  };
  for (const Expected &e :
       {Expected{tcp, "vt-tcp", kTcpPort, "TCP"}, Expected{quick, "vt-quick", kQuickPort, "TCP"},
        Expected{udp, "vt-udp", kTcpPort, "UDP"}}) {
    EXPECT_EQ(programOf(doc, e.port, e.protocol),
              std::string(e.name) + " (" + std::to_string(e.client.pid) + ")");
    const QJsonObject row = programRow(doc, e.name);
    ASSERT_FALSE(row.isEmpty()) << e.name << " is in the programs list";
    EXPECT_EQ(row.value("PID").toString().toLong(), e.client.pid);
    EXPECT_EQ(row.value("User").toString(), "root");
    EXPECT_GT(row.value("Send Bytes").toString().toLongLong(), 0) << e.name;
    EXPECT_GT(row.value("Receive Bytes").toString().toLongLong(), 0) << e.name;
    EXPECT_EQ(row.value("Conversations").toString(), "1");
  }
  const QJsonObject counters = doc.value("counters").toObject();
  EXPECT_EQ(counters.value("AttributedBytes").toInteger(), counters.value("FlowBytes").toInteger())
      << "every byte of the three clients is theirs";
}

// Another user's connection is named by that user alone, also when the
// helper holds the opt-in rights to look into every process: a member of
// the capture group learns neither the program, its pid nor its command line.
TEST_F(ProgramsLive, AnotherUsersProcessIsNamedOnlyByItsUser) {
  for (const bool right : {false, true}) {
    SCOPED_TRACE(right ? "the helper may see other users' processes" : "no such right");
    const std::string rights =
        right ? "cap_net_raw,cap_net_admin,cap_sys_ptrace,cap_dac_read_search=eip"
              : "cap_net_raw,cap_net_admin=eip";
    const CommandOutput granted =
        RunCommand("setcap " + rights + " " + folder_ + "/" + kCaptureHelperName);
    ASSERT_EQ(granted.status, 0) << granted.output;
    QProcess cli;
    startCli(cli, 3, true);
    runClient("vt-other", "tcp " + server() + " " + kTcpPort + " 5000 10", "daemon");
    const QJsonObject doc = finishCli(cli);
    EXPECT_EQ(programOf(doc, kTcpPort, "TCP"), "user daemon");
    const QJsonObject row = programRow(doc, "user daemon");
    ASSERT_FALSE(row.isEmpty());
    EXPECT_EQ(row.value("User").toString(), "daemon");
    EXPECT_EQ(row.value("PID").toString(), QString());
    EXPECT_EQ(ReadWholeFile(json_).find("vt-other"), std::string::npos);
  }
}

// Twenty connections a second for 30 seconds from one process, each about
// 10 milliseconds long: the share of their bytes attributed to it.
TEST_F(ProgramsLive, TwentyShortConnectionsASecondAreAttributed) {
  QProcess cli;
  startCli(cli, 33, false);
  const Client burst =
      runClient("vt-burst", "burst " + server() + " " + kTcpPort + " 20 30 1000 10");
  const QJsonObject doc = finishCli(cli);
  const QJsonObject counters = doc.value("counters").toObject();
  const double flowBytes = double(counters.value("FlowBytes").toInteger());
  const double attributed = double(counters.value("AttributedBytes").toInteger());
  ASSERT_GT(flowBytes, 600 * 1000.0) << "600 connections of 1,000 bytes each way";
  const double share = attributed / flowBytes;
  std::cout << "attributed " << attributed << " of " << flowBytes << " bytes: " << share * 100
            << " %\n";
  RecordProperty("AttributedShare", std::to_string(share));
  EXPECT_GE(share, 0.99);
  EXPECT_EQ(programRow(doc, "vt-burst").value("Conversations").toString(), "1")
      << "all 600 connections are one conversation";
}

} // namespace
