// vantor-cli as its users run it: on capture files the tests write, with
// exact statistics tables, the items and the RTF view, the refusals and their
// exit statuses, and live captures between two network namespaces, stopped
// by -s, -c or ctrl-C.
#include "capture/pcap_binding.h"
#include "tests/support/datagram_builder.h"
#include "tests/support/file_helpers.h"
#include "tests/support/netns.h"
#include "tests/support/pcap_file.h"
#include "tests/support/pcapng_file.h"
#include "tests/support/planted_by_nobody.h"
#include "tests/support/rtf_reader.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_folder.h"

#include "pipeline/statistics_view.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Mac = std::array<uint8_t, 6>;
constexpr Mac kOurMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr Mac kGatewayMac{0x02, 0x00, 0x00, 0x00, 0x00, 0xFE};
constexpr Mac kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};

QProcessEnvironment cliEnvironment(const std::string &settingsBase) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("APPDATA", QString::fromStdString(settingsBase));
  // Fixed separators and language: the tables below are exact.
  env.insert("LC_ALL", "C");
  env.remove("LANG");
  env.remove("LC_MESSAGES");
  return env;
}

QStringList toArgs(const std::vector<std::string> &args) {
  QStringList list;
  for (const std::string &arg : args)
    list << QString::fromStdString(arg);
  return list;
}

CliResult finish(QProcess &process, int timeoutMs = 30000) {
  CliResult result;
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished();
    ADD_FAILURE() << "vantor-cli did not end in time";
  }
  result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.out = process.readAllStandardOutput().toStdString();
  result.err += process.readAllStandardError().toStdString();
  return result;
}

// `prefix` runs the tool through another program (ip netns exec).
CliResult runCli(const std::string &settingsBase, const std::vector<std::string> &args,
                 const std::vector<std::string> &prefix = {}) {
  QProcess process;
  process.setProcessEnvironment(cliEnvironment(settingsBase));
  std::vector<std::string> all = prefix;
  all.push_back(VANTOR_CLI_PATH);
  all.insert(all.end(), args.begin(), args.end());
  process.start(QString::fromStdString(all.front()),
                toArgs(std::vector<std::string>(all.begin() + 1, all.end())));
  return finish(process);
}

QJsonObject readJson(const std::string &path) {
  QJsonParseError error{};
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray::fromStdString(ReadWholeFile(path)), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
  return doc.object();
}

// A table as rows of "caption=text" joined by "|", in the JSON's order; each
// row holds `allKeys` keys (the lists' later columns beside these).
std::vector<std::string> tableRows(const QJsonArray &rows, const std::vector<const char *> &keys,
                                   size_t allKeys) {
  std::vector<std::string> out;
  for (const QJsonValue &row : rows) {
    std::string line;
    for (const char *key : keys) {
      if (!line.empty())
        line += "|";
      line += row.toObject().value(key).toString().toStdString();
    }
    EXPECT_EQ(size_t(row.toObject().size()), allKeys) << "no other keys";
    out.push_back(line);
  }
  return out;
}

const std::vector<const char *> kTrafficKeys{"Source IP",     "Dest IP",       "Package Type",
                                             "Sevice Port",   "Service Name",  "Send Bytes",
                                             "Receive Bytes", "Send Packages", "Receive Packages"};
const std::vector<const char *> kServiceKeys{"Service",       "Send Bytes",       "Receive Bytes",
                                             "Send Packages", "Receive Packages", "Hosts"};

std::vector<uint8_t> datagram(uint8_t protocol, std::vector<uint8_t> src, std::vector<uint8_t> dst,
                              uint16_t srcPort, uint16_t dstPort, size_t payload,
                              uint8_t icmpType = 8) {
  // Letters only, so the view's text and the printed lines hold the same characters.
  std::vector<uint8_t> letters(payload);
  for (size_t i = 0; i < payload; ++i)
    letters[i] = uint8_t('A' + i % 26);
  return Ipv4Datagram(protocol, std::move(src), std::move(dst), srcPort, dstPort,
                      std::move(letters), 0x18, icmpType);
}

class CliOnFiles : public ::testing::Test {
protected:
  void SetUp() override {
    if (!LoadPacketDll())
      GTEST_SKIP() << "libpcap is not installed";
    settings_ = base_ + "Vantor/";
    std::filesystem::create_directories(settings_);
    // This host (kOurMac, 10.0.0.1) talks to a web server, a name server and
    // is pinged by a neighbour; one ARP frame besides.
    const std::vector<uint8_t> us{10, 0, 0, 1};
    records_ = {
        // 14 + 40 + 10 = 64 bytes sent to the web server
        {1700000000, 0,
         EthernetFrame(kGatewayMac, kOurMac, 0x0800,
                       datagram(6, us, {93, 184, 216, 34}, 40000, 80, 10))},
        // 14 + 28 + 20 = 62 bytes sent to the name server
        {1700000000, 10,
         EthernetFrame(kGatewayMac, kOurMac, 0x0800,
                       datagram(17, us, {8, 8, 8, 8}, 40001, 53, 20))},
        // an ARP request: 60 bytes, not IPv4
        {1700000000, 20, EthernetFrame(kBroadcast, kGatewayMac, 0x0806, Filled(46))},
        // 14 + 40 + 100 = 154 bytes received from the web server
        {1700000000, 30,
         EthernetFrame(kOurMac, kGatewayMac, 0x0800,
                       datagram(6, {93, 184, 216, 34}, us, 80, 40000, 100))},
        // 14 + 28 + 56 = 98 bytes: a neighbour's echo request
        {1700000000, 40,
         EthernetFrame(kOurMac, kGatewayMac, 0x0800, datagram(1, {10, 0, 0, 7}, us, 0, 0, 56, 8))},
    };
    capture_ = base_ + "traffic.pcap";
    ASSERT_TRUE(WritePcapFile(capture_, 1, records_));
  }
  CliResult run(const std::vector<std::string> &args) { return runCli(base_, args); }

  TempFolder temp_{"cli"};
  std::string base_ = temp_.path() + "/";
  std::string settings_;
  std::string capture_;
  std::vector<PcapRecord> records_;
};

// The service rows of the fixture's file, in the order their first
// conversation appeared; a bound on conversations leaves them as they are.
const std::vector<std::string> kServicesOfTheFile{
    "TOTALS|126|252|2|2|3",
    "http|64|154|1|1|1",
    "dns|62|0|1|0|1",
    "echo|0|98|0|1|1",
};

TEST_F(CliOnFiles, JsonHoldsTheListsTheWindowWouldShow) {
  const std::string json = base_ + "stats.json";
  const CliResult r = run({"-r", capture_, "--mac", "02-00-00-00-00-01", "--json", json});
  ASSERT_EQ(r.status, 0) << r.err;
  const QJsonObject doc = readJson(json);

  const QJsonArray summary = doc.value("summary").toArray();
  ASSERT_EQ(summary.size(), 3);
  EXPECT_EQ(summary[0].toString().toStdString(), "Bytes Sent 126, Received 252");
  EXPECT_EQ(summary[1].toString().toStdString(), "Package Sent 2, Received 2");
  // The file's packets span less than a second: that second's rates.
  EXPECT_EQ(summary[2].toString().toStdString(),
            "Send Rate 126/s, Receive Rate 252/s, 4 packets/s, Avg 10s 378/s, Avg 40s 378/s");
  const QJsonObject web = doc.value("conversations").toArray()[2].toObject();
  EXPECT_EQ(web.value("Send Rate").toString().toStdString(), "64/s");
  EXPECT_EQ(web.value("Receive Rate").toString().toStdString(), "154/s");
  EXPECT_EQ(web.value("Avg 10s").toString().toStdString(), "218/s");
  EXPECT_FALSE(web.value("First Seen").toString().isEmpty());

  // Key order: local address, then the remote address's octets.
  EXPECT_EQ(tableRows(doc.value("conversations").toArray(), kTrafficKeys, kTrafficColumnCount),
            (std::vector<std::string>{
                "10.0.0.1|8.8.8.8|UDP|53|dns|62|0|1|0",
                "10.0.0.1|10.0.0.7|ICMP|8|echo|0|98|0|1",
                "10.0.0.1|93.184.216.34|TCP|80|http|64|154|1|1",
            }));
  // Services in the order their first conversation appeared.
  EXPECT_EQ(tableRows(doc.value("services").toArray(), kServiceKeys, kServiceColumnCount),
            kServicesOfTheFile);
  const QJsonObject counters = doc.value("counters").toObject();
  EXPECT_EQ(counters.value("TotSendBytes").toInteger(), 126);
  EXPECT_EQ(counters.value("TotRecvBytes").toInteger(), 252);
  EXPECT_EQ(counters.value("TotSendPackets").toInteger(), 2);
  EXPECT_EQ(counters.value("TotRecvPackets").toInteger(), 2);
}

// A file whose packets span 3.4 s: the rates are those of its last whole
// second (from 2 to 3 s after the first packet), in the summary, the JSON's
// rows and the CSV; the averages divide everything by the 3.4 s.
TEST_F(CliOnFiles, RatesAreTheLastWholeSecondsAndTheAveragesAsTheyStand) {
  const std::vector<uint8_t> us{10, 0, 0, 1}, web{93, 184, 216, 34};
  // TCP frames of 14 + 40 + payload bytes, at microseconds from the start.
  const auto frame = [&](uint32_t micros, bool sent, size_t bytes) {
    const uint32_t at = 1700000000 + micros / 1000000;
    return PcapRecord{at, micros % 1000000,
                      sent ? EthernetFrame(kGatewayMac, kOurMac, 0x0800,
                                           datagram(6, us, web, 40000, 443, bytes - 54))
                           : EthernetFrame(kOurMac, kGatewayMac, 0x0800,
                                           datagram(6, web, us, 443, 40000, bytes - 54))};
  };
  const std::vector<PcapRecord> records{
      frame(0, true, 1000),       frame(500000, true, 1000),   // second 0
      frame(1200000, true, 2000),                              // second 1
      frame(2100000, true, 500),  frame(2500000, false, 3000), // second 2
      frame(2900000, true, 500),  frame(3400000, true, 100),   // second 2; 3 is not whole
  };
  const std::string file = base_ + "seconds.pcap";
  ASSERT_TRUE(WritePcapFile(file, 1, records));
  const std::string json = base_ + "stats.json", csv = base_ + "conversations.csv";
  const CliResult r = run({"-r", file, "--mac", "02-00-00-00-00-01", "--json", json, "--csv", csv});
  ASSERT_EQ(r.status, 0) << r.err;

  // Second 2: 1,000 bytes sent, 3,000 received, in 3 packets; all 8,100
  // bytes over 3.4 s for both averages.
  const double average = 8100 / 3.4;
  const std::string send = RateText(1000), receive = RateText(3000);
  const QJsonObject doc = readJson(json);
  const QJsonArray summary = doc.value("summary").toArray();
  ASSERT_EQ(summary.size(), 3);
  EXPECT_EQ(summary[2].toString().toStdString(), "Send Rate " + send + ", Receive Rate " + receive +
                                                     ", 3 packets/s, Avg 10s " + RateText(average) +
                                                     ", Avg 40s " + RateText(average));
  const QJsonArray rows = doc.value("conversations").toArray();
  ASSERT_EQ(rows.size(), 1);
  const QJsonObject row = rows[0].toObject();
  EXPECT_EQ(row.value("Send Rate").toString().toStdString(), send);
  EXPECT_EQ(row.value("Receive Rate").toString().toStdString(), receive);
  EXPECT_EQ(row.value("Avg 10s").toString().toStdString(), RateText(average));
  EXPECT_EQ(row.value("Avg 40s").toString().toStdString(), RateText(average));
  const std::string table = ReadWholeFile(csv);
  EXPECT_NE(table.find("," + send + "," + receive + "," + RateText(average) + "," +
                       RateText(average) + ","),
            std::string::npos)
      << table;
}

// The conversation list as CSV holds the JSON's rows under the same
// captions, in the same order.
TEST_F(CliOnFiles, CsvHoldsTheConversationListOfTheJson) {
  const std::string json = base_ + "stats.json";
  const std::string csv = base_ + "conversations.csv";
  const CliResult r =
      run({"-r", capture_, "--mac", "02-00-00-00-00-01", "--json", json, "--csv", csv});
  ASSERT_EQ(r.status, 0) << r.err;
  const QJsonArray rows = readJson(json).value("conversations").toArray();
  ASSERT_FALSE(rows.isEmpty());
  std::vector<std::string> expected;
  std::string header;
  for (const char *key : kTrafficKeys)
    header += std::string(header.empty() ? "" : ",") + key;
  for (const QJsonValue &row : rows) {
    std::string line;
    for (const char *key : kTrafficKeys)
      line +=
          std::string(line.empty() ? "" : ",") + row.toObject().value(key).toString().toStdString();
    expected.push_back(line);
  }
  const std::string text = ReadWholeFile(csv);
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  ASSERT_EQ(lines.size(), expected.size() + 1);
  EXPECT_EQ(lines[0].substr(0, header.size()), header) << "the list's captions, in its order";
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(lines[i + 1].substr(0, expected[i].size()), expected[i]);
}

// Over a bound of two, the name server's conversation (idle since its one
// packet, where the web server's answered) goes into the "(others)" row of
// its service; the totals and the service rows stay as they were. The bound
// comes from Vantor.ini, or from the option, which wins.
TEST_F(CliOnFiles, PastTheBoundTheIdlestConversationGoesIntoItsServicesOthersRow) {
  std::ofstream(settings_ + "Vantor.ini", std::ios::binary) << "MaxConversations=2\r\n";
  const std::string json = base_ + "stats.json";
  for (const std::vector<std::string> &bound :
       {std::vector<std::string>{}, std::vector<std::string>{"--max-conversations", "2"}}) {
    std::vector<std::string> args{"-r", capture_, "--mac", "02-00-00-00-00-01", "--json", json};
    args.insert(args.end(), bound.begin(), bound.end());
    const CliResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const QJsonObject doc = readJson(json);
    EXPECT_EQ(tableRows(doc.value("conversations").toArray(), kTrafficKeys, kTrafficColumnCount),
              (std::vector<std::string>{
                  "(others)|(others)|UDP|53|dns|62|0|1|0",
                  "10.0.0.1|10.0.0.7|ICMP|8|echo|0|98|0|1",
                  "10.0.0.1|93.184.216.34|TCP|80|http|64|154|1|1",
              }));
    EXPECT_EQ(tableRows(doc.value("services").toArray(), kServiceKeys, kServiceColumnCount),
              kServicesOfTheFile);
    const QJsonArray summary = doc.value("summary").toArray();
    ASSERT_EQ(summary.size(), 4);
    EXPECT_EQ(summary[0].toString().toStdString(), "Bytes Sent 126, Received 252");
    EXPECT_EQ(summary[3].toString().toStdString(),
              "Conversations folded into (others) rows: 1 (MaxConversations 2)");
  }
  // The option's 0 is the default bound, which three conversations are under.
  const CliResult r = run(
      {"-r", capture_, "--mac", "02-00-00-00-00-01", "--json", json, "--max-conversations", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readJson(json).value("summary").toArray().size(), 3);
}

TEST_F(CliOnFiles, OptionsChangeWhatIsCounted) {
  struct Case {
    const char *what;
    std::vector<std::string> args;
    int sendPackets, recvPackets, recvBytes, conversations;
  };
  const Case cases[] = {
      // A file has no adapter: without --mac every frame counts as received.
      // The web server and the name server then look like local addresses.
      {"no hardware address", {}, 0, 4, 126 + 252, 4},
      {"non-IP frames kept", {"--mac", "02-00-00-00-00-01", "--keep-non-ip"}, 2, 3, 252 + 60, 3},
      {"first two packets", {"--mac", "02-00-00-00-00-01", "-c", "2"}, 2, 0, 0, 2},
      {"a capture filter: TCP only", {"--mac", "02-00-00-00-00-01", "-F", "tcp"}, 1, 1, 154, 1},
      {"a capture filter on an address",
       {"--mac", "02-00-00-00-00-01", "-F", "host 8.8.8.8 or icmp"},
       1,
       1,
       98,
       2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string json = base_ + "stats.json";
    std::vector<std::string> args{"-r", capture_, "--json", json};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const QJsonObject doc = readJson(json);
    const QJsonObject counters = doc.value("counters").toObject();
    EXPECT_EQ(counters.value("TotSendPackets").toInteger(), c.sendPackets);
    EXPECT_EQ(counters.value("TotRecvPackets").toInteger(), c.recvPackets);
    EXPECT_EQ(counters.value("TotRecvBytes").toInteger(), c.recvBytes);
    EXPECT_EQ(doc.value("conversations").toArray().size(), c.conversations);
  }
}

// A pcapng file may name its adapter's address: its frames then count as
// sent without --mac. Where nothing names it, the tool says once how to.
TEST_F(CliOnFiles, TheAdapterAddressComesFromThePcapngFileOrIsAskedFor) {
  const std::string named = base_ + "named.pcapng", unnamed = base_ + "unnamed.pcapng";
  ASSERT_TRUE(WritePcapngFile(named, {{1, kOurMac}}, records_));
  ASSERT_TRUE(WritePcapngFile(unnamed, {{1, std::nullopt}}, records_));
  struct Case {
    const char *what;
    std::vector<std::string> args;
    int sendPackets, recvPackets, sendBytes;
    bool hint;
  };
  const Case cases[] = {
      {"pcapng naming the adapter", {"-r", named}, 2, 2, 64 + 62, false},
      {"pcapng naming none", {"-r", unnamed}, 0, 4, 0, true},
      {"classic pcap", {"-r", capture_}, 0, 4, 0, true},
      {"classic pcap with --mac",
       {"-r", capture_, "--mac", "02-00-00-00-00-01"},
       2,
       2,
       64 + 62,
       false},
      // The gateway's frames are the web reply and the echo request.
      {"--mac before the file's",
       {"-r", named, "--mac", "02-00-00-00-00-fe"},
       2,
       2,
       154 + 98,
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string json = base_ + "stats.json";
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--json", json});
    const CliResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const QJsonObject counters = readJson(json).value("counters").toObject();
    EXPECT_EQ(counters.value("TotSendPackets").toInteger(), c.sendPackets);
    EXPECT_EQ(counters.value("TotRecvPackets").toInteger(), c.recvPackets);
    EXPECT_EQ(counters.value("TotSendBytes").toInteger(), c.sendBytes);
    const std::string hint = "without --mac nothing counts as sent";
    size_t hints = 0;
    for (size_t at = r.err.find(hint); at != std::string::npos; at = r.err.find(hint, at + 1))
      ++hints;
    EXPECT_EQ(hints, c.hint ? 1u : 0u) << r.err;
    if (!c.hint) {
      EXPECT_EQ(r.err.find("--mac"), std::string::npos) << r.err;
    }
  }
}

TEST_F(CliOnFiles, ItemsAreLinesOnStandardOutputAndTheViewIsSavedAsRtf) {
  const std::string rtf = base_ + "view.rtf";
  const CliResult r = run({"-r", capture_, "--mac", "02-00-00-00-00-01", "--items", "--rtf", rtf});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << "line breaks are line feeds";
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no terminal styles into a pipe";
  // One announcement per IPv4 packet, each followed by the header handler's line.
  size_t announcements = 0;
  for (size_t at = r.out.find(" Package Got\n"); at != std::string::npos;
       at = r.out.find(" Package Got\n", at + 1))
    ++announcements;
  EXPECT_EQ(announcements, 4u);
  EXPECT_NE(r.out.find("TCP  PackLen=154 93.184.216.34:80 -> 10.0.0.1:40000"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("000016-51 52 53 54 55 56 57 58 59 5A 41 42 43 44 45 46 |QRSTUVWXYZABCDEF"),
            std::string::npos)
      << "the hex dump of the payload";

  const TRtfDocument doc = ReadRtf(ReadWholeFile(rtf));
  ASSERT_TRUE(doc.Ok) << doc.Error;
  std::string text;
  for (const TRtfLine &line : doc.Lines)
    text += line.Text + "\n";
  EXPECT_EQ(text, r.out) << "the saved view holds what was printed";
  bool sawGreyAnnouncement = false;
  for (const TRtfLine &line : doc.Lines)
    if (line.Text.find("Package Got") != std::string::npos)
      sawGreyAnnouncement = sawGreyAnnouncement || line.Colour == 12632256;
  EXPECT_TRUE(sawGreyAnnouncement);
}

// "-" is standard output for the view as for the statistics; a device or a
// link to one is written where it is, never replaced by a file.
TEST_F(CliOnFiles, OutputsGoToStandardOutputOrInPlaceWithoutReplacingDevices) {
  const CliResult rtf = run({"-r", capture_, "--rtf", "-"});
  ASSERT_EQ(rtf.status, 0) << rtf.err;
  const TRtfDocument doc = ReadRtf(rtf.out);
  ASSERT_TRUE(doc.Ok) << doc.Error;
  EXPECT_FALSE(doc.Lines.empty());

  std::filesystem::create_symlink("/dev/null", base_ + "to-null.json");
  for (const std::string &target : {std::string("/dev/null"), base_ + "to-null.json"}) {
    SCOPED_TRACE(target);
    const CliResult r = run({"-r", capture_, "--json", target, "--rtf", target});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null")) << "/dev/null was replaced";
  EXPECT_TRUE(std::filesystem::is_symlink(base_ + "to-null.json"));

  const CliResult empty = run({"-r", capture_, "--rtf", ""});
  EXPECT_EQ(empty.status, 2);
  EXPECT_NE(empty.err.find("--rtf needs a file name"), std::string::npos) << empty.err;
}

// A capture that counts no conversation (only IGMP here) still shows what
// the handlers wrote, on standard output and in the view.
TEST_F(CliOnFiles, ItemsOfACaptureWithoutConversationsAreAllWritten) {
  const std::vector<uint8_t> us{10, 0, 0, 1};
  const std::vector<PcapRecord> igmp = {
      {1700000000, 0,
       EthernetFrame(kOurMac, kGatewayMac, 0x0800, datagram(2, {10, 0, 0, 9}, us, 0, 0, 8))},
      {1700000000, 10,
       EthernetFrame(kOurMac, kGatewayMac, 0x0800, datagram(2, {10, 0, 0, 9}, us, 0, 0, 8))},
  };
  const std::string file = base_ + "igmp.pcap";
  ASSERT_TRUE(WritePcapFile(file, 1, igmp));
  const std::string rtf = base_ + "igmp.rtf";
  const CliResult r = run({"-r", file, "--items", "--rtf", rtf});
  ASSERT_EQ(r.status, 0) << r.err;
  size_t announcements = 0;
  for (size_t at = r.out.find(" Package Got\n"); at != std::string::npos;
       at = r.out.find(" Package Got\n", at + 1))
    ++announcements;
  EXPECT_EQ(announcements, 2u) << r.out;
  const TRtfDocument doc = ReadRtf(ReadWholeFile(rtf));
  ASSERT_TRUE(doc.Ok) << doc.Error;
  EXPECT_GE(doc.Lines.size(), 4u);
}

TEST_F(CliOnFiles, FiltersComeFromTheSettingsFolder) {
  // A filter that passes nothing: no protocol in its list.
  std::string nothing = "version1\r\nNothing\r\n0\r\n";
  for (int i = 0; i < 40; ++i)
    nothing += "255\r\n";
  nothing += "\r\n\r\n0\r\n0\r\n0\r\n0\r\n0\r\n";
  {
    std::ofstream file(settings_ + "Nothing.flt", std::ios::binary);
    file << nothing;
  }
  const CliResult list = run({"--list-filters"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "All Data\nNothing\n");

  const std::string json = base_ + "stats.json";
  const CliResult r = run(
      {"-r", capture_, "--mac", "02-00-00-00-00-01", "-f", "Nothing", "--items", "--json", json});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "") << "nothing passes";
  EXPECT_EQ(readJson(json).value("conversations").toArray().size(), 3) << "still counted";
}

TEST_F(CliOnFiles, RefusalsSayWhyAndExitWithTheirStatus) {
  struct Case {
    const char *what;
    std::vector<std::string> args;
    int status;
    const char *message;
  };
  const Case cases[] = {
      {"bad argument", {"--frobnicate"}, 2, "usage: vantor-cli"},
      {"unknown filter", {"-r", capture_, "-f", "Missing"}, 2, "no filter is named \"Missing\""},
      {"unknown adapter", {"-i", "no-such-adapter0"}, 2, "no adapter is named"},
      {"missing file", {"-r", base_ + "absent.pcap"}, 1, "Cannot Open File"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const CliResult r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_F(CliOnFiles, ADamagedFileEndsWithItsErrorAfterWhatCouldBeRead) {
  // The last record claims more bytes than the file holds.
  std::string bytes = ReadWholeFile(capture_);
  bytes.resize(bytes.size() - 20);
  {
    std::ofstream file(capture_, std::ios::binary | std::ios::trunc);
    file << bytes;
  }
  const std::string json = base_ + "stats.json";
  const CliResult r = run({"-r", capture_, "--mac", "02-00-00-00-00-01", "--json", json});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("truncated"), std::string::npos) << r.err;
  EXPECT_EQ(readJson(json).value("counters").toObject().value("TotSendPackets").toInteger(), 2)
      << "what was read before the damage is kept";
}

// Links another user planted in a folder anyone may write into (as /tmp)
// turn no output of root's against a file of root's: each is refused with
// the link named and exit 1, and the file stays as it was.
TEST_F(CliOnFiles, NoOutputFollowsALinkOfAnotherUser) {
  if (const std::string why = CannotActAsNobody(); !why.empty())
    GTEST_SKIP() << why;
  const TRootsFile roots("cli");
  ASSERT_TRUE(ShareLikeTmp(temp_.path()));
  const std::vector<std::pair<std::string, std::string>> outputs{
      {"-w", "out.pcap"}, {"--json", "out.json"}, {"--csv", "out.csv"}, {"--rtf", "out.rtf"}};
  for (const auto &[option, name] : outputs) {
    SCOPED_TRACE(option);
    ASSERT_TRUE(AsNobody("ln -s " + roots.path() + " " + base_ + name));
    const CliResult r = run({"-r", capture_, option, base_ + name});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the link \"" + base_ + name + "\" belongs to another user"),
              std::string::npos)
        << r.err;
  }
  EXPECT_TRUE(roots.Untouched());

  // Standard output is the tool's own, whoever owns the FIFO it goes to.
  ASSERT_TRUE(AsNobody("mkfifo " + base_ + "nobody.fifo"));
  const std::string received = base_ + "received";
  const CommandOutput own =
      RunCommand("cat " + base_ + "nobody.fifo > " + received + " & " + VANTOR_CLI_PATH + " -r " +
                 capture_ + " -w /dev/stdout 2>&1 > " + base_ + "nobody.fifo; echo $?; wait");
  EXPECT_EQ(own.status, 0);
  EXPECT_NE(own.output.find("recorded 5 frames"), std::string::npos) << own.output;
  EXPECT_EQ(own.output.substr(own.output.size() - 2), "0\n") << own.output; // its exit status
  EXPECT_GT(std::filesystem::file_size(received), 0u) << "the recording reached the reader";
}

// On a full disk the recording keeps what fits, cut after its last whole
// frame and under its own name; the tool says why, counts what the file
// holds and exits 1.
TEST_F(CliOnFiles, AFullDiskKeepsTheWholeFramesAndCountsThem) {
  if (RunCommand("command -v tcpdump").status != 0)
    GTEST_SKIP() << "tcpdump reads the recording back";
  const std::string disk = base_ + "disk";
  std::filesystem::create_directory(disk);
  TSmallDisk small(disk, "64k");
  if (!small.mounted())
    GTEST_SKIP() << small.error();
  const PcapRecord big{1700000000, 0,
                       EthernetFrame(kOurMac, kGatewayMac, 0x0800,
                                     datagram(17, {10, 0, 0, 1}, {10, 0, 0, 2}, 4000, 53, 1000))};
  const std::string many = base_ + "many.pcap";
  ASSERT_TRUE(WritePcapFile(many, 1, std::vector<PcapRecord>(200, big))); // about 200 KB
  const std::string recording = disk + "/full.pcap";
  const CliResult r = run({"-r", many, "-w", recording});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  const size_t said = r.err.find("recorded ");
  ASSERT_NE(said, std::string::npos) << r.err;
  const int recorded = std::stoi(r.err.substr(said + 9));
  EXPECT_GT(recorded, 0);
  const CommandOutput peer = RunCommand("tcpdump -nn -r '" + recording + "' 2>&1 >/dev/null");
  EXPECT_EQ(peer.output.find("truncated"), std::string::npos) << peer.output;
  EXPECT_EQ(std::stoi(RunCommand("tcpdump -nn -r '" + recording + "' 2>/dev/null | wc -l").output),
            recorded);
  EXPECT_FALSE(std::filesystem::exists(recording + ".part"));
}

// ------------------------------------------------------------- live captures

class CliLive : public ::testing::TestWithParam<const char *> {
protected:
  void SetUp() override {
    if (!net_.ready())
      GTEST_SKIP() << net_.error();
    if (std::string(GetParam()) == "driver" && !LoadPacketDll())
      GTEST_SKIP() << "libpcap is not installed";
    json_ = base_ + "live.json";
  }

  // Starts the tool inside side A on its veth end.
  void start(QProcess &process, const std::vector<std::string> &extra) {
    process.setProcessEnvironment(cliEnvironment(base_));
    std::vector<std::string> args{"netns",      "exec", net_.a().ns, VANTOR_CLI_PATH, "-i",
                                  net_.a().dev, "-e",   GetParam(),  "--json",        json_};
    args.insert(args.end(), extra.begin(), extra.end());
    process.setReadChannel(QProcess::StandardError);
    process.start("ip", toArgs(args));
    ASSERT_TRUE(process.waitForStarted());
    // The tool says so on its error stream once the capture is open.
    std::string said;
    while (said.find("capturing on") == std::string::npos) {
      ASSERT_TRUE(process.waitForReadyRead(20000)) << "no start: " << said;
      said += process.readAllStandardError().toStdString();
    }
  }

  void ping(int count) {
    const CommandOutput out = TestNetnsPair::exec(
        net_.b(), "ping -c " + std::to_string(count) + " -i 0.2 -W 1 " + net_.a().addrText);
    ASSERT_EQ(out.status, 0) << out.output;
  }

  // Packets of the ICMP rows between the two sides: {sent, received}.
  std::pair<int, int> icmpPackets() {
    const QJsonObject doc = readJson(json_);
    int sent = 0, received = 0;
    for (const QJsonValue &value : doc.value("conversations").toArray()) {
      const QJsonObject row = value.toObject();
      if (row.value("Package Type").toString() != "ICMP")
        continue;
      EXPECT_EQ(row.value("Source IP").toString().toStdString(), net_.a().addrText);
      EXPECT_EQ(row.value("Dest IP").toString().toStdString(), net_.b().addrText);
      sent += row.value("Send Packages").toString().toInt();
      received += row.value("Receive Packages").toString().toInt();
    }
    return {sent, received};
  }

  TestNetnsPair net_;
  TempFolder temp_{"cli-live"};
  std::string base_ = temp_.path() + "/";
  std::string json_;
};

TEST_P(CliLive, CountsAPingAndStopsAfterItsSeconds) {
  QProcess process;
  start(process, {"-s", "3"});
  ping(3);
  const CliResult r = finish(process);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(icmpPackets(), std::make_pair(3, 3)) << "three requests in, three replies out";
}

TEST_P(CliLive, StopsAtItsPacketCount) {
  QProcess process;
  start(process, {"-c", "2"});
  ping(4);
  const CliResult r = finish(process);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto [sent, received] = icmpPackets();
  EXPECT_EQ(sent + received, 2);
  const QJsonObject counters = readJson(json_).value("counters").toObject();
  EXPECT_EQ(counters.value("TotSendPackets").toInteger() +
                counters.value("TotRecvPackets").toInteger(),
            2);
}

// ctrl-C, and a hang-up (a dropped ssh session): a stop like the button's.
TEST_P(CliLive, CtrlCStopsLikeTheStopButton) {
  for (const int stopSignal : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(stopSignal);
    QProcess process;
    start(process, {});
    ping(2);
    ASSERT_EQ(kill(pid_t(process.processId()), stopSignal), 0);
    const CliResult r = finish(process, 10000);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(icmpPackets(), std::make_pair(2, 2)) << "the last tick showed everything";
  }
}

// While the tool cannot read (stopped here), a flood fills the kernel's
// buffer: what the kernel dropped is said at the end on standard error and
// kept in the JSON.
TEST_P(CliLive, PacketsTheKernelDroppedAreSaidAtTheEnd) {
  QProcess process;
  // A recording keeps whole datagrams, so the buffer fills sooner.
  start(process, {"-w", "/dev/null"});
  const pid_t pid = pid_t(process.processId());
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  const CommandOutput flood =
      TestNetnsPair::exec(net_.b(), "ping -f -q -c 20000 -s 1400 -W 1 " + net_.a().addrText);
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  ASSERT_EQ(flood.status, 0) << flood.output;
  ASSERT_EQ(kill(pid, SIGINT), 0);
  const CliResult r = finish(process, 20000);
  ASSERT_EQ(r.status, 0) << r.err;
  const int64_t drops =
      readJson(json_).value("counters").toObject().value("KernelDrops").toInteger();
  ASSERT_GT(drops, 0);
  EXPECT_NE(r.err.find(std::to_string(drops) + " packets were lost: the counts below are low"),
            std::string::npos)
      << r.err;
}

// The adapter is deleted under a running capture: both engines end it and
// say why, instead of waiting on forever.
TEST_P(CliLive, AnAdapterThatGoesAwayEndsTheCaptureWithTheReason) {
  QProcess process;
  start(process, {});
  const CommandOutput deleted = TestNetnsPair::exec(net_.a(), "ip link del " + net_.a().dev);
  ASSERT_EQ(deleted.status, 0) << deleted.output;
  const CliResult r = finish(process, 10000);
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string reason = std::string(GetParam()) == "raw" ? "in function recvfrom"
                                                              : "Read Error: pcap_dispatch failed";
  EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
}

// Every frame a capture keeps goes to the file -w names, in either format,
// with the engine's link type: tcpdump and tshark read back as many frames
// as the tool says it recorded, the pings among them whole.
TEST_P(CliLive, RecordsEveryFrameToAFileThePeersRead) {
  if (RunCommand("command -v tshark && command -v capinfos").status != 0)
    GTEST_SKIP() << "tshark reads the files back";
  const bool raw = std::string(GetParam()) == "raw";
  for (const char *name : {"live.pcapng", "live.pcap"}) {
    SCOPED_TRACE(name);
    const std::string file = base_ + name;
    QProcess process;
    start(process, {"-w", file, "-s", "3"});
    ping(5);
    const CliResult r = finish(process);
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t said = r.err.find("recorded ");
    ASSERT_NE(said, std::string::npos) << r.err;
    const int recorded = std::stoi(r.err.substr(said + 9));
    EXPECT_NE(r.err.find("frames to " + file), std::string::npos) << r.err;

    const auto lines = [](const std::string &command) {
      const CommandOutput out = RunCommand(command + " 2>/dev/null | grep -c '^[0-9]'");
      return std::stoi(out.output);
    };
    EXPECT_EQ(lines("tcpdump -nn -tt -r '" + file + "'"), recorded);
    EXPECT_EQ(lines("tshark -r '" + file + "' -T fields -e frame.number"), recorded);
    // Five requests and five replies of 56 bytes of data: 84 bytes as IP
    // datagrams, 98 as Ethernet frames.
    const CommandOutput pings = RunCommand(
        "tshark -r '" + file + "' -Y icmp -T fields -e frame.len 2>/dev/null | grep '^[0-9]'");
    EXPECT_EQ(pings.output, raw ? "84\n84\n84\n84\n84\n84\n84\n84\n84\n84\n"
                                : "98\n98\n98\n98\n98\n98\n98\n98\n98\n98\n");
    const CommandOutput encapsulation = RunCommand("capinfos -E '" + file + "'");
    EXPECT_NE(encapsulation.output.find(raw ? "Raw IP" : "Ethernet"), std::string::npos)
        << encapsulation.output;
  }
}

// A capture filter leaves out, before anything counts them, the frames it
// does not keep: of datagrams to two ports and a ping, only those to port
// 53 are counted. An expression libpcap cannot compile ends the start with
// its text.
TEST_P(CliLive, ACaptureFilterKeepsOnlyWhatItNames) {
  const CliResult bad =
      runCli(base_, {"-i", net_.a().dev, "-e", GetParam(), "-F", "udp port", "-s", "1"},
             {"ip", "netns", "exec", net_.a().ns});
  EXPECT_EQ(bad.status, 1) << bad.err;
  EXPECT_NE(bad.err.find("Capture filter \"udp port\": can't parse filter expression"),
            std::string::npos)
      << bad.err;

  QProcess process;
  start(process, {"-F", "udp port 53", "-s", "3"});
  const std::string send = "bash -c 'for i in 1 2 3 4 5; do echo query >/dev/udp/" +
                           net_.a().addrText + "/53; echo other >/dev/udp/" + net_.a().addrText +
                           "/54; done'";
  ASSERT_EQ(TestNetnsPair::exec(net_.b(), send).status, 0);
  ping(2);
  const CliResult r = finish(process);
  ASSERT_EQ(r.status, 0) << r.err;
  const QJsonObject doc = readJson(json_);
  const QJsonObject counters = doc.value("counters").toObject();
  EXPECT_EQ(counters.value("TotRecvPackets").toInteger(), 5);
  EXPECT_EQ(counters.value("TotSendPackets").toInteger(), 0);
  const QJsonArray rows = doc.value("conversations").toArray();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].toObject().value("Sevice Port").toString(), "53");
  EXPECT_EQ(rows[0].toObject().value("Receive Packages").toString(), "5");
}

INSTANTIATE_TEST_SUITE_P(Engines, CliLive, ::testing::Values("driver", "raw"));

} // namespace

namespace {

// The tool on a pseudo-terminal of 80 x 24: what it drew so far, and its end.
class TerminalRun {
public:
  TerminalRun(const std::string &settingsBase, const std::vector<std::string> &args) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("APPDATA", settingsBase.c_str(), 1);
      setenv("TERM", "xterm", 1);
      std::vector<char *> argv{const_cast<char *>(VANTOR_CLI_PATH)};
      for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
      argv.push_back(nullptr);
      execv(VANTOR_CLI_PATH, argv.data());
      _exit(127);
    }
  }
  ~TerminalRun() {
    if (pid_ > 0 && status_ < -1) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0)
      close(master_);
  }
  bool started() const { return pid_ > 0; }
  // Reads the screen's bytes until they hold `text`, for at most `seconds`.
  bool waitFor(const std::string &text, int seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (screen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline)
        return false;
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 100) > 0) {
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0)
          return screen_.find(text) != std::string::npos;
        screen_.append(buffer, size_t(n));
      }
    }
    return true;
  }
  void type(const std::string &keys) { (void)!write(master_, keys.data(), keys.size()); }
  // The exit status, once it ended within `seconds`; -1 otherwise.
  int waitForEnd(int seconds = 10) {
    for (int i = 0; i < seconds * 10; ++i) {
      waitFor("\x01never", 0); // keeps the terminal drained
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }
  const std::string &screen() const { return screen_; }

private:
  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = -2;
  std::string screen_;
};

TEST_F(CliOnFiles, TopShowsTheConversationsOnATerminalAndQuitsOnQ) {
  TerminalRun top(base_, {"-r", capture_, "--mac", "02-00-00-00-00-01", "--top"});
  ASSERT_TRUE(top.started());
  // The file is read at once; the view stays until q.
  EXPECT_TRUE(top.waitFor("(ended)")) << top.screen();
  EXPECT_TRUE(top.waitFor("93.184.216.34")) << top.screen();
  EXPECT_TRUE(top.waitFor("Recv/s")) << top.screen();
  top.type("\t"); // the service list
  EXPECT_TRUE(top.waitFor("TOTALS")) << top.screen();
  top.type("q");
  EXPECT_EQ(top.waitForEnd(), 0) << top.screen();
}

// Port names from the user's own ports.txt are outside text: a terminal
// sequence in one is shown, not obeyed, in --items and --top, and a CSV
// cell a spreadsheet would run as a formula is made text (the JSON keeps it).
TEST_F(CliOnFiles, NamesFromOutsideReachTerminalsWrittenOutAndSpreadsheetsAsText) {
  std::ofstream(settings_ + "ports.txt") << "\x1b[2Jw 80/tcp\n=1+2 53/udp\n";
  const std::string shown = "\\x1b[2jw"; // the header line writes names in lower case

  const CliResult items = run({"-r", capture_, "--mac", "02-00-00-00-00-01", "--items"});
  ASSERT_EQ(items.status, 0) << items.err;
  EXPECT_NE(items.out.find("10.0.0.1:40000 -> 93.184.216.34:80 " + shown), std::string::npos)
      << items.out;
  EXPECT_EQ(items.out.find('\x1b'), std::string::npos) << items.out;

  const std::string csv = base_ + "conversations.csv";
  const std::string json = base_ + "stats.json";
  const CliResult lists =
      run({"-r", capture_, "--mac", "02-00-00-00-00-01", "--csv", csv, "--json", json});
  ASSERT_EQ(lists.status, 0) << lists.err;
  EXPECT_NE(ReadWholeFile(csv).find("\r\n10.0.0.1,8.8.8.8,UDP,53,'=1+2,62,"), std::string::npos)
      << ReadWholeFile(csv);
  EXPECT_EQ(tableRows(readJson(json).value("services").toArray(), {"Service"}, kServiceColumnCount),
            (std::vector<std::string>{"TOTALS", "\x1b[2jw", "=1+2", "echo"}));

  TerminalRun top(base_, {"-r", capture_, "--mac", "02-00-00-00-00-01", "--top"});
  ASSERT_TRUE(top.started());
  EXPECT_TRUE(top.waitFor("(ended)")) << top.screen();
  top.type("\t"); // the service list
  EXPECT_TRUE(top.waitFor(shown)) << top.screen();
  top.type("q");
  EXPECT_EQ(top.waitForEnd(), 0) << top.screen();
}

TEST_F(CliOnFiles, TopWithoutATerminalIsRefused) {
  const CliResult r = run({"-r", capture_, "--mac", "02-00-00-00-00-01", "--top"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--top needs a terminal"), std::string::npos) << r.err;
  const CliResult both = run({"-r", capture_, "--top", "--items"});
  EXPECT_EQ(both.status, 2);
}

} // namespace
