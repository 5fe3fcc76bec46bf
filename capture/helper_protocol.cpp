/*
 * Sends and receives the helper's fixed-size messages over a socket, optionally with one
 * descriptor passed as SCM_RIGHTS. SendHelperMessage succeeds only when SendHelperPacket sent the
 * whole THelperMessage. ReceiveHelperMessage waits for readability and reads one packet with any
 * descriptors. It sorts the packet into a message, a close, a peer of another version or garbage,
 * and closes every descriptor it does not return.
 */
#include "capture/helper_protocol.h"

#include "base/wait_readable.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

EHelperMessage HelperMessageKind(const THelperMessage &message) {
  return EHelperMessage(message.Kind);
}

bool SendHelperMessage(int socket, const THelperMessage &message, int passFd) {
  return SendHelperPacket(socket, &message, sizeof message, passFd) == ssize_t(sizeof message);
}

ssize_t SendHelperPacket(int socket, const void *bytes, size_t size, int passFd) {
  iovec part{const_cast<void *>(bytes), size};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  // Control data is attached only when a descriptor goes along, so a plain message carries none.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (passFd >= 0) {
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr *rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &passFd, sizeof passFd);
  }
  ssize_t sent;
  do {
    // With MSG_NOSIGNAL, a closed peer gives EPIPE rather than SIGPIPE.
    sent = sendmsg(socket, &header, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

THelperReceived ReceiveHelperMessage(int socket, int timeoutMs) {
  THelperReceived received;
  const int ready = WaitReadable(socket, timeoutMs);
  if (ready == 0) {
    received.Result = EHelperReceive::TimedOut;
    return received;
  }
  // A failing wait keeps the default Failed result.
  if (ready < 0)
    return received;

  // One byte more than a message: a longer packet shows as truncated.
  alignas(THelperMessage) unsigned char buffer[sizeof(THelperMessage) + 1];
  iovec part{buffer, sizeof buffer};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  // Room for up to four descriptors in one packet.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t n;
  do {
    // MSG_CMSG_CLOEXEC marks received descriptors close-on-exec as they arrive, so none passes
    // into a child this process starts.
    n = recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0)
    return received;

  // Every descriptor that came along is taken, so none leaks when the
  // message itself is refused; only the first is kept.
  for (cmsghdr *c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
      continue;
    // The number of ints in this control message: its length less the bare header.
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      if (received.Fd < 0)
        received.Fd = fd;
      else
        close(fd);
    }
  }
  auto refuse = [&](EHelperReceive why) {
    if (received.Fd >= 0)
      close(received.Fd);
    received.Fd = -1;
    received.Result = why;
    return received;
  };
  // On a SOCK_SEQPACKET socket, a zero-length read means the peer closed.
  if (n == 0)
    return refuse(EHelperReceive::Closed);
  // Magic and version lead every version's messages: they are read first,
  // so a peer of another version is named as such rather than as garbage.
  uint32_t magic = 0;
  uint16_t version = 0;
  if (size_t(n) < sizeof magic + sizeof version)
    return refuse(EHelperReceive::Garbled);
  std::memcpy(&magic, buffer, sizeof magic);
  std::memcpy(&version, buffer + sizeof magic, sizeof version);
  if (magic != kHelperMagic)
    return refuse(EHelperReceive::Garbled);
  if (version != kHelperProtocolVersion) {
    received.PeerVersion = version;
    return refuse(EHelperReceive::OtherVersion);
  }
  // Because of the extra buffer byte, a longer packet reads one byte too many and sets MSG_TRUNC.
  // MSG_CTRUNC means descriptors were cut off.
  if (size_t(n) != sizeof(THelperMessage) || (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)))
    return refuse(EHelperReceive::Garbled);
  std::memcpy(&received.Message, buffer, sizeof received.Message);
  received.PeerVersion = version;
  received.Result = EHelperReceive::Message;
  return received;
}
