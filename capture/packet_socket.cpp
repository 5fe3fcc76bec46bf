#include "capture/packet_socket.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iterator>

namespace {

int fail(int fd, const char *failedCall, int &err, std::string &call) {
  err = errno;
  call = failedCall;
  if (fd >= 0)
    close(fd);
  return -1;
}

} // namespace

int OpenPacketSocket(unsigned ifIndex, uint32_t snapLength, int &err, std::string &call) {
  if (ifIndex == 0) {
    errno = EADDRNOTAVAIL;
    return fail(-1, "bind", err, call);
  }
  // Protocol 0 receives nothing until the bind below, so no datagram of
  // another interface or protocol is queued before the filter is in place.
  const int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return fail(fd, "socket", err, call);

  // Keeps only IPv4 and IPv6 in the kernel, so nothing else fills the
  // receive queue, and only the bytes the engine reads. The ancillary load
  // gives the skb protocol in host byte order.
  sock_filter ipOnly[] = {
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, uint32_t(SKF_AD_OFF + SKF_AD_PROTOCOL)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IP, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IPV6, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, snapLength),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  sock_fprog program{};
  program.len = static_cast<unsigned short>(std::size(ipOnly));
  program.filter = ipOnly;
  if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0)
    return fail(fd, "setsockopt", err, call);

  // ETH_P_ALL rather than ETH_P_IP: Linux hands the packets this host sends
  // only to ETH_P_ALL sockets.
  sockaddr_ll local{};
  local.sll_family = AF_PACKET;
  local.sll_protocol = htons(ETH_P_ALL);
  local.sll_ifindex = static_cast<int>(ifIndex);
  if (bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0)
    return fail(fd, "bind", err, call);
  return fd;
}
