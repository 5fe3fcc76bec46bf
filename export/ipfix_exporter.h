#pragma once

#include "export/flow_cache.h"
#include "export/ipfix_message.h"
#include "packet/packet_info.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct TIpfixOptions {
  std::string Collector; // "HOST:PORT", "[IPv6]:PORT"
  uint32_t ObservationDomain = 0;
  uint32_t ActiveTimeoutSeconds = 60;
  uint32_t IdleTimeoutSeconds = 15;
  uint32_t TemplateRefreshSeconds = 60;
  // Reading a file, flows end far faster than on a link: the messages are
  // paced so that a collector's socket buffer is not overrun.
  bool Paced = false;
};

// Exports the flows of a capture to an IPFIX collector over UDP: each
// packet is counted into its flow, and each flow, once ended, goes out as
// a data record. The templates go with the first data and again every
// TemplateRefreshSeconds (RFC 7011, 8.1). Sending never waits: a datagram
// the socket cannot take now is counted as not sent. A datagram counts as
// sent only when the socket took it and no ICMP error came back for it; one
// the collector's host refused (port unreachable) is counted as refused.
class TIpfixExporter {
public:
  explicit TIpfixExporter(TIpfixOptions options);
  ~TIpfixExporter();
  TIpfixExporter(const TIpfixExporter &) = delete;
  TIpfixExporter &operator=(const TIpfixExporter &) = delete;

  // Resolves the collector and opens the socket. False with `error` set.
  bool Open(std::string &error);
  // A packet of the capture; its time stamp drives the flows' times.
  void AddPacket(const TPacketInfo &packet);
  // Once a tick: ends the flows idle or active too long by now (a live
  // capture, `byTheClock`) or by the latest packet's time (a file), and
  // refreshes the templates when due.
  void Tick(bool byTheClock);
  // Ends every flow still open (forced end) and sends it, then waits a
  // moment for the errors about the last datagrams.
  void Finish();

  int64_t FlowsExported() const { return flowsExported_; }
  // Taken by the socket, and no error came back for it.
  int64_t MessagesSent() const { return messagesSent_; }
  // Not taken, or the network answered with an error other than a refusal.
  int64_t MessagesNotSent() const { return messagesNotSent_; }
  // The collector's host answered that nothing listens on the port.
  int64_t MessagesRefused() const { return messagesRefused_; }
  // The last failure, of a send or reported by the network.
  const std::string &SendError() const { return sendError_; }

  // Unix milliseconds of a packet's time stamp (local days since 1899, the
  // engines' local offset taken when the exporter was made).
  uint64_t UnixMilliseconds(TDateTime stamp) const;

private:
  void send(bool withTemplates);
  bool sendMessage(const std::string &message);
  // Takes the socket's queued ICMP errors and counts their datagrams.
  void drainErrors();
  void waitForLateErrors();

  TIpfixOptions options_;
  double utcOffsetDays_; // added to a local time stamp
  TFlowCache cache_;
  TIpfixEncoder encoder_;
  int fd_ = -1;
  std::vector<TFlowRecord> ended_;
  bool templatesSent_ = false;
  uint64_t templatesAtMs_ = 0; // wall clock of the last templates
  int64_t flowsExported_ = 0;
  int64_t messagesSent_ = 0;
  int64_t messagesNotSent_ = 0;
  int64_t messagesRefused_ = 0;
  bool anySent_ = false;
  std::chrono::steady_clock::time_point lastSendAt_;
  int64_t sinceLastPause_ = 0;
  std::string sendError_;
};

// "host:port", "[v6]:port" or "v6-address:port" split; false for a text
// without a port number 1 to 65535.
bool SplitHostPort(const std::string &text, std::string &host, uint16_t &port);
