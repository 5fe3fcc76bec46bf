#include "export/ipfix_exporter.h"

#include "capture/pcap_binding.h"

#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

// Data records wait for this many before a message goes out, so a busy
// capture sends full datagrams; a tick sends what waits.
constexpr size_t kBatchRecords = 28;
// Paced: a pause of a millisecond after each this many messages, which a
// collector's default socket buffer (208 KiB) holds.
constexpr int64_t kMessagesPerPause = 64;
// The collector's ICMP errors come back within a round trip: Finish waits
// this long after the last send for those still on their way.
constexpr std::chrono::milliseconds kLateErrorWait{200};

std::chrono::steady_clock::time_point steadyNow() {
  return std::chrono::steady_clock::now();
}

uint64_t wallMilliseconds() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
}

} // namespace

bool SplitHostPort(const std::string &text, std::string &host, uint16_t &port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size())
    return false;
  host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string::npos)
    return false; // an IPv6 address goes in brackets: "::1:4739" is an address too
  const std::string digits = text.substr(colon + 1);
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const int value = std::stoi(digits);
  if (value < 1 || value > 65535 || host.empty())
    return false;
  port = uint16_t(value);
  return true;
}

TIpfixExporter::TIpfixExporter(TIpfixOptions options)
    : options_(std::move(options)), utcOffsetDays_(GetTimeZoneBias() / 1440.0),
      cache_(uint64_t(options_.ActiveTimeoutSeconds) * 1000,
             uint64_t(options_.IdleTimeoutSeconds) * 1000),
      encoder_(options_.ObservationDomain) {}

TIpfixExporter::~TIpfixExporter() {
  if (fd_ >= 0)
    close(fd_);
}

bool TIpfixExporter::Open(std::string &error) {
  std::string host;
  uint16_t port = 0;
  if (!SplitHostPort(options_.Collector, host, port)) {
    error = "the collector is HOST:PORT or [IPv6]:PORT, not \"" + options_.Collector + "\"";
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo *found = nullptr;
  const int status = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (status != 0) {
    error = "cannot find the collector \"" + host + "\": " + gai_strerror(status);
    return false;
  }
  std::string failure;
  int family = AF_UNSPEC;
  for (const addrinfo *at = found; at && fd_ < 0; at = at->ai_next) {
    const int fd = socket(at->ai_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0 && connect(fd, at->ai_addr, at->ai_addrlen) == 0) {
      fd_ = fd;
      family = at->ai_family;
      break;
    }
    failure = std::strerror(errno);
    if (fd >= 0)
      close(fd);
  }
  freeaddrinfo(found);
  if (fd_ < 0) {
    error = "cannot reach the collector " + options_.Collector + ": " + failure;
    return false;
  }
  // Room for the bursts a file read at full speed produces.
  const int buffer = 4 << 20;
  setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  // The ICMP errors the collector's host answers with are queued one by
  // one, so every datagram it refused is counted, not only the last.
  const int on = 1;
  if (family == AF_INET6)
    setsockopt(fd_, SOL_IPV6, IPV6_RECVERR, &on, sizeof on);
  else
    setsockopt(fd_, SOL_IP, IP_RECVERR, &on, sizeof on);
  return true;
}

uint64_t TIpfixExporter::UnixMilliseconds(TDateTime stamp) const {
  const double utcDays = stamp - kUnixEpochDays + utcOffsetDays_;
  return utcDays <= 0 ? 0 : uint64_t(std::llround(utcDays * 86400000.0));
}

void TIpfixExporter::AddPacket(const TPacketInfo &packet) {
  cache_.AddPacket(packet, UnixMilliseconds(packet.CaptureTime), ended_);
  if (ended_.size() >= kBatchRecords)
    send(false);
}

void TIpfixExporter::Tick(bool byTheClock) {
  const uint64_t wall = wallMilliseconds();
  cache_.Expire(byTheClock ? std::max(wall, cache_.LatestMs()) : cache_.LatestMs(), ended_);
  const bool refresh =
      templatesSent_ && wall >= templatesAtMs_ + uint64_t(options_.TemplateRefreshSeconds) * 1000;
  if (!ended_.empty() || refresh)
    send(refresh);
}

void TIpfixExporter::Finish() {
  cache_.Flush(kForcedEnd, ended_);
  send(false);
  waitForLateErrors();
}

void TIpfixExporter::waitForLateErrors() {
  if (fd_ < 0 || !anySent_)
    return;
  const auto deadline = lastSendAt_ + kLateErrorWait;
  for (auto now = steadyNow(); now < deadline; now = steadyNow()) {
    pollfd waiting{fd_, 0, 0}; // an error is reported whatever is asked
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    const int ready = poll(&waiting, 1, int(left.count()));
    if (ready < 0 && errno != EINTR)
      return;
    if (ready > 0)
      drainErrors();
  }
  drainErrors();
}

void TIpfixExporter::drainErrors() {
  for (;;) {
    char control[512];
    char quoted[64]; // the start of the datagram the error is about; not needed
    iovec part{quoted, sizeof quoted};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(fd_, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
      if (errno == EINTR)
        continue;
      return; // EAGAIN: the queue is empty
    }
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (!((c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
            (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR)))
        continue;
      sock_extended_err error{};
      std::memcpy(&error, CMSG_DATA(c), sizeof error);
      // Only an answer from the network is about a datagram that was
      // taken; a local error failed its send, counted there.
      if (error.ee_origin != SO_EE_ORIGIN_ICMP && error.ee_origin != SO_EE_ORIGIN_ICMP6)
        continue;
      if (messagesSent_ > 0)
        --messagesSent_;
      if (error.ee_errno == ECONNREFUSED) {
        ++messagesRefused_;
      } else {
        ++messagesNotSent_;
      }
      sendError_ = std::strerror(int(error.ee_errno));
    }
  }
}

bool TIpfixExporter::sendMessage(const std::string &message) {
  ssize_t sent = ::send(fd_, message.data(), message.size(), 0);
  // An earlier datagram's refusal is reported by the next send, which then
  // did not go: this one is tried again.
  if (sent < 0 && errno == ECONNREFUSED)
    sent = ::send(fd_, message.data(), message.size(), 0);
  return sent == ssize_t(message.size());
}

void TIpfixExporter::send(bool withTemplates) {
  if (fd_ < 0)
    return;
  const uint64_t wall = wallMilliseconds();
  withTemplates = withTemplates || !templatesSent_;
  if (ended_.empty() && !withTemplates)
    return;
  for (const std::string &message : encoder_.Encode(ended_, uint32_t(wall / 1000), withTemplates)) {
    if (options_.Paced && ++sinceLastPause_ >= kMessagesPerPause) {
      sinceLastPause_ = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (sendMessage(message)) {
      ++messagesSent_;
      anySent_ = true;
      lastSendAt_ = steadyNow();
    } else {
      ++messagesNotSent_;
      sendError_ = std::strerror(errno);
    }
    // Drained at once: a full error queue would drop the errors after it.
    drainErrors();
  }
  flowsExported_ += int64_t(ended_.size());
  ended_.clear();
  if (withTemplates) {
    templatesSent_ = true;
    templatesAtMs_ = wall;
  }
}
