#include "programs/socket_diag.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kReceiveBuffer = 64 * 1024;

// A condition of the kernel's filter language on a port, the port in the
// second word; a failed condition jumps past the end, which rejects.
void appendPortCondition(std::vector<uint8_t> &code, uint8_t op, uint16_t port, size_t bytesAfter) {
  inet_diag_bc_op words[2]{};
  words[0].code = op;
  words[0].yes = sizeof words;
  words[0].no = uint16_t(sizeof words + bytesAfter + 4);
  words[1].no = port;
  const auto *bytes = reinterpret_cast<const uint8_t *>(words);
  code.insert(code.end(), bytes, bytes + sizeof words);
}

TIp6Address addressOf(uint8_t family, const __be32 words[4]) {
  if (family == AF_INET)
    return MappedAddress(words[0]);
  TIp6Address address;
  std::memcpy(address.data(), words, address.size());
  return address;
}

} // namespace

TSocketDiag::TSocketDiag() : buffer_(kReceiveBuffer) {
  fd_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd_ < 0)
    error_ = std::string("socket diagnostics: ") + std::strerror(errno);
}

TSocketDiag::~TSocketDiag() {
  if (fd_ >= 0)
    close(fd_);
}

bool TSocketDiag::Dump(uint8_t protocol, uint8_t family, std::vector<TSocketEntry> &out) {
  return query(protocol, family, {}, nullptr, out);
}

bool TSocketDiag::LookUp(const TFlowKey &flow, std::vector<TSocketEntry> &out) {
  inet_diag_sockid id{};
  const bool v4 = IsMappedAddress(flow.Local) && IsMappedAddress(flow.Remote);
  // The kernel looks the socket up as it would for a packet that arrives:
  // TCP reads the source as this host's end, UDP (for historical reasons,
  // says the kernel) as the remote end.
  const bool localIsSource = flow.Protocol == IPPROTO_TCP;
  const TIp6Address &source = localIsSource ? flow.Local : flow.Remote;
  const TIp6Address &destination = localIsSource ? flow.Remote : flow.Local;
  const size_t offset = v4 ? 12 : 0;
  std::memcpy(id.idiag_src, source.data() + offset, source.size() - offset);
  std::memcpy(id.idiag_dst, destination.data() + offset, destination.size() - offset);
  id.idiag_sport = htons(localIsSource ? flow.LocalPort : flow.RemotePort);
  id.idiag_dport = htons(localIsSource ? flow.RemotePort : flow.LocalPort);
  id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return query(flow.Protocol, uint8_t(v4 ? AF_INET : AF_INET6), {}, &id, out);
}

bool TSocketDiag::DumpPorts(uint8_t protocol, uint8_t family, uint16_t localPort,
                            uint16_t remotePort, std::vector<TSocketEntry> &out) {
  const size_t conditionSize = 2 * sizeof(inet_diag_bc_op);
  const size_t conditions = remotePort != 0 ? 4 : 2;
  std::vector<uint8_t> code;
  size_t after = conditions * conditionSize;
  const auto add = [&](uint8_t op, uint16_t port) {
    after -= conditionSize;
    appendPortCondition(code, op, port, after);
  };
  add(INET_DIAG_BC_S_GE, localPort);
  add(INET_DIAG_BC_S_LE, localPort);
  if (remotePort != 0) {
    add(INET_DIAG_BC_D_GE, remotePort);
    add(INET_DIAG_BC_D_LE, remotePort);
  }
  return query(protocol, family, code, nullptr, out);
}

bool TSocketDiag::query(uint8_t protocol, uint8_t family, std::span<const uint8_t> bytecode,
                        const inet_diag_sockid *exact, std::vector<TSocketEntry> &out) {
  if (fd_ < 0)
    return false;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
    rtattr attribute;
  } message{};
  const uint32_t sequence = ++sequence_;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = uint16_t(exact ? NLM_F_REQUEST : NLM_F_REQUEST | NLM_F_DUMP);
  message.header.nlmsg_seq = sequence;
  message.request.sdiag_family = family;
  message.request.sdiag_protocol = protocol;
  message.request.idiag_states = ~0u;
  if (exact)
    message.request.id = *exact;
  message.attribute.rta_type = INET_DIAG_REQ_BYTECODE;
  message.attribute.rta_len = uint16_t(RTA_LENGTH(bytecode.size()));
  const size_t headerSize = NLMSG_LENGTH(sizeof message.request);
  message.header.nlmsg_len =
      uint32_t(bytecode.empty() ? headerSize : headerSize + RTA_ALIGN(message.attribute.rta_len));

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  iovec parts[3] = {
      {&message, headerSize},
      {&message.attribute, sizeof message.attribute},
      {const_cast<uint8_t *>(bytecode.data()), bytecode.size()},
  };
  msghdr send{};
  send.msg_name = &kernel;
  send.msg_namelen = sizeof kernel;
  send.msg_iov = parts;
  send.msg_iovlen = bytecode.empty() ? 1 : 3;
  if (sendmsg(fd_, &send, 0) < 0) {
    error_ = std::string("socket diagnostics request: ") + std::strerror(errno);
    return false;
  }

  for (;;) {
    const ssize_t got = recv(fd_, buffer_.data(), buffer_.size(), 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      error_ = std::string("socket diagnostics reply: ") + std::strerror(errno);
      return false;
    }
    size_t left = size_t(got);
    for (auto *header = reinterpret_cast<nlmsghdr *>(buffer_.data()); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_seq != sequence)
        continue; // a late part of an abandoned answer
      if (header->nlmsg_type == NLMSG_DONE)
        return true;
      if (header->nlmsg_type == NLMSG_ERROR) {
        const auto *failure = static_cast<const nlmsgerr *>(NLMSG_DATA(header));
        // A look-up that finds nothing is answered with ENOENT.
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof *failure) || failure->error == 0 ||
            (exact && failure->error == -ENOENT))
          return true;
        error_ = std::string("socket diagnostics: ") + std::strerror(-failure->error);
        return false;
      }
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
      const auto *socket = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
      TSocketEntry &entry = out.emplace_back();
      entry.Key.Local = addressOf(socket->idiag_family, socket->id.idiag_src);
      entry.Key.Remote = addressOf(socket->idiag_family, socket->id.idiag_dst);
      entry.Key.LocalPort = ntohs(socket->id.idiag_sport);
      entry.Key.RemotePort = ntohs(socket->id.idiag_dport);
      entry.Key.Protocol = protocol;
      entry.State = socket->idiag_state;
      entry.Inode = socket->idiag_inode;
      entry.Uid = socket->idiag_uid;
      if (exact)
        return true; // the one answer, without an end message
    }
  }
}

const TSocketEntry *MatchSocket(std::span<const TSocketEntry> sockets, const TFlowKey &flow) {
  const TSocketEntry *fallback = nullptr;
  const TSocketEntry *closed = nullptr;
  for (const TSocketEntry &socket : sockets) {
    const TFlowKey &key = socket.Key;
    if (key.Protocol != flow.Protocol || key.LocalPort != flow.LocalPort)
      continue;
    if (key == flow) {
      if (socket.Inode != 0)
        return &socket;
      // No file holds it: a connection not yet accepted (its listener's
      // process will take it), or one closed and waiting out its last
      // segments (TIME_WAIT and the like).
      if (socket.State != kTcpSynRecvState && socket.State != kTcpEstablishedState)
        closed = &socket;
      continue;
    }
    // An IPv4 socket bound to any address takes IPv4 flows only; an IPv6
    // one bound to :: takes both (unless IPV6_V6ONLY, which is rare).
    const bool localFits = key.Local == flow.Local || key.Local == TIp6Address{} ||
                           (IsAnyAddress(key.Local) && IsMappedAddress(flow.Local));
    const bool unconnected = key.RemotePort == 0 && IsAnyAddress(key.Remote);
    const bool accepting = flow.Protocol == IPPROTO_TCP && socket.State == kTcpListenState;
    const bool receiving = flow.Protocol == IPPROTO_UDP && unconnected;
    // A socket bound to the flow's own address wins over one bound to any.
    if (localFits && (accepting || receiving) && (!fallback || key.Local == flow.Local))
      fallback = &socket;
  }
  return fallback ? fallback : closed;
}
